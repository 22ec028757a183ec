// Parses arbitrary received messages (at most 37 characters, as the decoder
// hands them over, and longer ones too); the payload must point into the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dtmf_protocol/dtmf_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    uint8_t type = 0, code = 0;
    const char* payload = nullptr;
    dtmf_msg_parse(text.data(), &type, &code, &payload);
    if (payload) {
        size_t len = std::strlen(text.data());
        if (payload < text.data() || payload > text.data() + len) __builtin_trap();
    }
    return 0;
}
