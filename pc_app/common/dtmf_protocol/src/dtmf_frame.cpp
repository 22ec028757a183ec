// DTMF frame codec: the value of one character, the encoder and the decoder.
#include "dtmf_protocol/dtmf_frame.h"

#include <cstring>

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_marker(char c) { return c == 'B' || c == 'b'; }

// A character that may stand between the 'C' and the 'D' of a frame.
bool is_body_char(char c) {
    return (c >= '0' && c <= '9') || c == 'A' || c == 'a' || is_marker(c) || c == '*' || c == '#';
}

}  // namespace

uint8_t dtmf_digit_value(char c) {
    c = upper(c);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    switch (c) {
    case 'A': return 10;
    case '*': return 14;
    case '#': return 15;
    default: return 0;
    }
}

void dtmf_frame_encode(const char* message, char* frame) {
    size_t n = strnlen(message, DTMF_FRAME_MAX_MESSAGE);
    uint16_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + dtmf_digit_value(message[i]));

    frame[0] = 'C';
    std::memcpy(frame + 1, message, n);
    frame[n + 1] = static_cast<char>('0' + (sum + n) % 10);
    frame[n + 2] = 'D';
    frame[n + 3] = '\0';

    // Repeat rule: a character equal to the one now standing before it
    // becomes the marker, from the second message character to the check digit.
    for (size_t i = 2; i <= n + 1; ++i) {
        if (upper(frame[i]) == upper(frame[i - 1])) frame[i] = 'B';
    }
}

int dtmf_frame_decode(char* out, const char* frame) {
    size_t len = strnlen(frame, DTMF_FRAME_MAX + 1);
    if (len < DTMF_FRAME_MIN || len > DTMF_FRAME_MAX) return 0;
    if (upper(frame[0]) != 'C' || upper(frame[len - 1]) != 'D') return 0;
    for (size_t i = 1; i + 1 < len; ++i) {
        if (!is_body_char(frame[i])) return 0;
    }

    char check = frame[len - 2];
    if (is_marker(check)) check = frame[len - 3];
    unsigned expected = dtmf_digit_value(check);

    size_t m = len - 3;
    std::memmove(out, frame + 1, m);  // out may overlap frame
    out[m] = '\0';
    for (size_t i = 1; i < m; ++i) {
        if (is_marker(out[i])) out[i] = out[i - 1];
    }

    uint16_t sum = 0;
    for (size_t i = 0; i < m; ++i) sum = static_cast<uint16_t>(sum + dtmf_digit_value(out[i]));
    return (sum + m) % 10 == expected ? 1 : 0;
}
