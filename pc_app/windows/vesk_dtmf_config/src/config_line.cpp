#include "config_line.h"

#include <cstring>

#include "dtmf_protocol/number_parse.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_value_char(char c) { return c != '\0' && std::strchr("0123456789*#", c) != nullptr; }

}  // namespace

config_line_status config_line_read(FILE* f, char* buf, size_t* len) {
    size_t n = 0;
    for (;;) {
        int c = std::getc(f);
        if (c == EOF) {
            if (n == 0) return CONFIG_LINE_NONE;
            break;
        }
        if (c == '\n') break;
        if (c == '\r') {
            int next = std::getc(f);
            if (next == '\n') break;  // CR LF is one line break
            if (next != EOF) std::ungetc(next, f);
        }
        if (n == CONFIG_LINE_MAX) return CONFIG_LINE_TOO_LONG;
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    *len = n;
    return CONFIG_LINE_OK;
}

char* config_line_trim(char* line, size_t* len) {
    size_t start = 0, end = *len;
    while (start < end && is_space(line[start])) ++start;
    while (end > start && is_space(line[end - 1])) --end;
    line[end] = '\0';
    *len = end - start;
    return line + start;
}

int config_line_parse_param(const char* line, size_t len, config_param* out) {
    const char* semi = static_cast<const char*>(std::memchr(line, ';', len));
    if (!semi) return 0;

    char number[CONFIG_LINE_MAX + 1];
    size_t number_len = size_t(semi - line);
    std::memcpy(number, line, number_len);
    number[number_len] = '\0';
    int32_t written = 0;
    // A NUL byte in the number ends the conversion early, so it is refused.
    if (std::memchr(number, '\0', number_len) || !number_parse_i32_whole(number, &written)) {
        return 0;
    }

    const char* value = semi + 1;
    size_t value_len = len - number_len - 1;
    for (size_t i = 0; i < value_len; ++i) {
        if (!is_value_char(value[i])) return 0;
    }
    if (value_len > CONFIG_VALUE_MAX) return 0;

    out->number_as_written = written;
    out->number = static_cast<uint16_t>(written);
    std::memcpy(out->value, value, value_len);
    out->value[value_len] = '\0';
    return 1;
}
