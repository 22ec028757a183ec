#include <cstring>

#include "dtmf_protocol/dtmf_link.h"
#include "dtmf_protocol/dtmf_msg.h"

namespace {

constexpr size_t kPrefix = 4;  // "0690" / "0699" after the 'C'

}  // namespace

void dtmf_link_trace_frame(const char* frame, char* out) {
    size_t len = strnlen(frame, DTMF_FRAME_MAX);
    std::memcpy(out, frame, len);
    out[len] = '\0';
    if (len < kPrefix + 3) return;  // 'C', the prefix, check digit, 'D'

    // The first message characters with the repeat markers expanded.
    char prefix[kPrefix + 1];
    for (size_t i = 0; i < kPrefix; ++i) {
        char c = frame[i + 1];
        prefix[i] = (i > 0 && (c == 'B' || c == 'b')) ? prefix[i - 1] : c;
    }
    prefix[kPrefix] = '\0';
    if (std::strcmp(prefix, "0690") != 0 && std::strcmp(prefix, "0699") != 0) return;
    for (size_t i = kPrefix + 1; i + 1 < len; ++i) out[i] = '*';
}
