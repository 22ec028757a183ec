// DTMF frame codec: 'C', the message with repeated characters replaced by the
// repeat marker 'B', a decimal check digit, 'D'. Stateless; no allocation.
#pragma once
#include <cstdint>

enum {
    DTMF_FRAME_MAX_MESSAGE = 37,  // message characters in one frame
    DTMF_FRAME_MAX = 40,          // characters of the longest frame
    DTMF_FRAME_BUF = 41,          // a frame buffer with its NUL
    DTMF_FRAME_MIN = 5,
};

// Value of one character for the check digit: '0'-'9' 0-9, 'A' 10, '*' 14,
// '#' 15, anything else 0. Lower-case letters count as upper-case.
uint8_t dtmf_digit_value(char c);

// Encodes a NUL-terminated message of at most 37 characters into frame
// (41 bytes). Characters are not checked; the caller enforces the length.
void dtmf_frame_encode(const char* message, char* frame);

// 1 when frame is a valid frame, with its message in out (at least 38 bytes),
// else 0. out may be the same buffer as frame. When only the check digit is
// wrong, out still holds the decoded text; otherwise out is not written.
int dtmf_frame_decode(char* out, const char* frame);
