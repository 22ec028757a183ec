#include <cstring>

#include "dtmf_frame_internal.h"
#include "dtmf_protocol/dtmf_frame.h"

namespace {

bool is_body_char(char c) {
    return (c >= '0' && c <= '9') || c == 'A' || c == 'a' || dtmf_is_marker(c) || c == '*' ||
           c == '#';
}

}  // namespace

int dtmf_frame_decode(char* out, const char* frame) {
    size_t len = strnlen(frame, DTMF_FRAME_MAX + 1);
    if (len < DTMF_FRAME_MIN || len > DTMF_FRAME_MAX) return 0;
    if (dtmf_upper(frame[0]) != 'C' || dtmf_upper(frame[len - 1]) != 'D') return 0;
    for (size_t i = 1; i + 1 < len; ++i) {
        if (!is_body_char(frame[i])) return 0;
    }

    char check = frame[len - 2];
    if (dtmf_is_marker(check)) check = frame[len - 3];
    unsigned expected = dtmf_digit_value(check);

    size_t m = len - 3;
    std::memmove(out, frame + 1, m);  // out may overlap frame
    out[m] = '\0';
    for (size_t i = 1; i < m; ++i) {
        if (dtmf_is_marker(out[i])) out[i] = out[i - 1];
    }

    uint16_t sum = 0;
    for (size_t i = 0; i < m; ++i) sum = static_cast<uint16_t>(sum + dtmf_digit_value(out[i]));
    return (sum + m) % 10 == expected ? 1 : 0;
}
