#include <cstring>

#include "dtmf_protocol/dtmf_msg.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the decimal digits at the start of a field of at most two
// characters; reading stops at the first non-digit.
uint8_t field_value(const char* p, size_t width) {
    uint8_t v = 0;
    for (size_t i = 0; i < width && is_digit(p[i]); ++i) v = static_cast<uint8_t>(v * 10 + (p[i] - '0'));
    return v;
}

}  // namespace

int dtmf_msg_parse(const char* text, uint8_t* type, uint8_t* code, const char** payload) {
    size_t len = strnlen(text, DTMF_MSG_MAX + 1);
    if (len < 2) return 0;
    if (payload) *payload = nullptr;
    *type = field_value(text, 2);
    size_t code_width = len >= 4 ? 2 : len - 2;

    switch (*type) {
    case 1:
        if (len != 3 || (text[2] != '0' && text[2] != '1')) return 0;
        *code = static_cast<uint8_t>(text[2] - '0');
        return 1;
    case 2:
        if (len != 3 && len != 4) return 0;
        *code = field_value(text + 2, code_width);
        return *code != 0;
    case 3:
        return len == 2;
    case 4:
    case 6:
        if (len < 4 || (*type == 4 && len > DTMF_MSG_MAX)) return 0;
        *code = field_value(text + 2, 2);
        if (payload) *payload = text + 4;
        return *code != 0;
    case 5:
        if (len != 3 || !is_digit(text[2])) return 0;
        *code = static_cast<uint8_t>(text[2] - '0');
        return 1;
    case 8:
    case 9:
        *code = 0;
        if (payload) *payload = text + 2;
        return 1;
    default:
        return 0;
    }
}
