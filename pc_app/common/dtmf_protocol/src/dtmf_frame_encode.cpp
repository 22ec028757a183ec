#include <cstring>

#include "dtmf_frame_internal.h"
#include "dtmf_protocol/dtmf_frame.h"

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
        if (dtmf_upper(frame[i]) == dtmf_upper(frame[i - 1])) frame[i] = 'B';
    }
}
