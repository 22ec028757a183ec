// Decodes arbitrary bytes as a received frame, in place and into a separate
// buffer, and checks that a valid frame re-encodes to a valid frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dtmf_protocol/dtmf_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> frame(data, data + size);
    frame.push_back('\0');

    char out[DTMF_FRAME_BUF - 3];  // the decoder's documented minimum of 38 bytes
    int ok = dtmf_frame_decode(out, frame.data());

    std::vector<char> in_place = frame;
    if (in_place.size() < DTMF_FRAME_BUF) in_place.resize(DTMF_FRAME_BUF, '\0');
    int ok2 = dtmf_frame_decode(in_place.data(), in_place.data());
    if (ok != ok2) __builtin_trap();
    if (ok) {
        if (std::strcmp(out, in_place.data()) != 0) __builtin_trap();
        char again[DTMF_FRAME_BUF];
        dtmf_frame_encode(out, again);
        char back[DTMF_FRAME_BUF];
        if (!dtmf_frame_decode(back, again)) __builtin_trap();
    }
    return 0;
}
