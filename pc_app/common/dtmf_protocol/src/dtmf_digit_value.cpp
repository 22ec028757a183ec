#include "dtmf_protocol/dtmf_frame.h"

uint8_t dtmf_digit_value(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    switch (c) {
    case 'A': return 10;
    case '*': return 14;
    case '#': return 15;
    default: return 0;
    }
}
