// Protocol messages: the parser of the unit's messages, the formats of the
// tool's own and the batch rule that packs parameters into 08 messages.
#include "dtmf_protocol/dtmf_msg.h"

#include <cstdio>
#include <cstring>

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

void dtmf_msg_format_command(char* msg, int code) {
    std::snprintf(msg, DTMF_MSG_BUF, "%02d%02d", DTMF_MSG_COMMAND, code);
}

void dtmf_msg_format_command_text(char* msg, int code, const char* arg) {
    std::snprintf(msg, DTMF_MSG_BUF, "%02d%02d%s", DTMF_MSG_COMMAND, code, arg);
}

void dtmf_msg_format_command_digit(char* msg, int code, int digit) {
    std::snprintf(msg, DTMF_MSG_BUF, "%02d%02d%d", DTMF_MSG_COMMAND, code, digit);
}

void dtmf_msg_format_type(char* msg, int type) {
    std::snprintf(msg, DTMF_MSG_BUF, "%02d", type);
}

int32_t dtmf_msg_build_batch(char* msg, const config_param* params, int32_t count) {
    dtmf_msg_format_type(msg, DTMF_MSG_PARAMS);
    size_t len = 2;
    int32_t taken = 0;
    for (; taken < count; ++taken) {
        const config_param& p = params[taken];
        char number[8];
        int digits = std::snprintf(number, sizeof number, "%d", p.number);
        size_t value_len = strnlen(p.value, CONFIG_VALUE_MAX);
        size_t need = size_t(digits) + 1 + value_len + (taken > 0 ? 1 : 0);
        if (DTMF_MSG_MAX - len < need) break;
        if (taken > 0) msg[len++] = 'A';
        std::memcpy(msg + len, number, size_t(digits));
        len += size_t(digits);
        msg[len++] = 'A';
        std::memcpy(msg + len, p.value, value_len);
        len += value_len;
        msg[len] = '\0';
    }
    return taken;
}
