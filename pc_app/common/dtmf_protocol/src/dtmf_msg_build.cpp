#include <cstdio>
#include <cstring>

#include "dtmf_protocol/dtmf_msg.h"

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
