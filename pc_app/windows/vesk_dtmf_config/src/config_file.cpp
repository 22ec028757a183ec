// The configuration reader: the model line, "number;value" lines, comments
// and empty lines, read into config_param records; then main's parameter-
// number check with its messages.
#include "vesk_dtmf_config/config_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "log/log.h"
#include "number_parse/number_parse.h"

namespace {

constexpr size_t kLineMax = 98;  // characters before the line break

enum class line_status {
    none,      // end of file, nothing read
    ok,
    too_long,
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_value_char(char c) { return c != '\0' && std::strchr("0123456789*#", c) != nullptr; }

// Reads one line of at most kLineMax characters into buf (room for
// kLineMax + 2) without its line break; LF and CR LF both end a line.
// *len counts the characters kept, NUL bytes included.
line_status read_line(FILE* f, char* buf, size_t* len) {
    size_t n = 0;
    for (;;) {
        int c = std::getc(f);
        if (c == EOF) {
            if (n == 0) return line_status::none;
            break;
        }
        if (c == '\n') break;
        if (c == '\r') {
            int next = std::getc(f);
            if (next == '\n') break;  // CR LF is one line break
            if (next != EOF) std::ungetc(next, f);
        }
        if (n == kLineMax) return line_status::too_long;
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    *len = n;
    return line_status::ok;
}

// Removes white space at both ends; returns the new start, *len adjusted.
char* trim(char* line, size_t* len) {
    size_t start = 0, end = *len;
    while (start < end && is_space(line[start])) ++start;
    while (end > start && is_space(line[end - 1])) --end;
    line[end] = '\0';
    *len = end - start;
    return line + start;
}

// Parses a trimmed "number;value" line into *out (line number not set).
// 1 when valid, else 0.
int parse_param(const char* line, size_t len, config_param* out) {
    const char* semi = static_cast<const char*>(std::memchr(line, ';', len));
    if (!semi) return 0;

    char number[kLineMax + 1];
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

// 1 when path can be read as a file: a folder opens on some systems but is
// no configuration file.
bool is_readable_file(const char* path) {
    std::error_code ec;
    return !std::filesystem::is_directory(path, ec);
}

int32_t read_lines(FILE* f, config_param* items, int32_t* err_line, int32_t* model) {
    char buf[kLineMax + 2];
    int32_t count = 0;
    for (int32_t number = 1;; ++number) {
        size_t len = 0;
        line_status st = read_line(f, buf, &len);
        if (st == line_status::none) return count;
        if (st == line_status::too_long) {
            *err_line = number;
            return CONFIG_READ_ERROR;
        }
        char* line = trim(buf, &len);
        bool has_nul = std::memchr(line, '\0', len) != nullptr;

        if (number == 1) {
            if (!has_nul && std::strcmp(line, "OrvexConfig") == 0) {
                *model = CONFIG_MODEL_ORVEX;
            } else if (!has_nul && std::strcmp(line, "TalixConfig") == 0) {
                *model = CONFIG_MODEL_TALIX;
            } else {
                *err_line = 1;
                return CONFIG_READ_ERROR;
            }
            continue;
        }
        if (len == 0 || line[0] == '#') continue;
        if (count == CONFIG_MAX_PARAMS) {
            *err_line = -1;
            return CONFIG_READ_ERROR;
        }
        config_param& p = items[count];
        if (!parse_param(line, len, &p)) {
            *err_line = number;
            return CONFIG_READ_ERROR;
        }
        p.line = number;
        ++count;
    }
}

}  // namespace

int32_t config_file_read(const char* path, config_param* items, int32_t* err_line,
                         int32_t* model) {
    if (!is_readable_file(path)) return CONFIG_READ_CANNOT_OPEN;
    FILE* f = std::fopen(path, "r");
    if (!f) return CONFIG_READ_CANNOT_OPEN;
    int32_t result = read_lines(f, items, err_line, model);
    std::fclose(f);
    return result;
}

int32_t config_check_numbers(const config_param* items, int32_t count, int32_t* bad_line) {
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].number_as_written < 0 || items[i].number_as_written > 999) {
            *bad_line = items[i].line;
            return 0;
        }
    }
    return 1;
}

int32_t config_file_load(const char* path, config_param* items, int32_t* model) {
    int32_t err_line = 0;
    int32_t count = config_file_read(path, items, &err_line, model);
    if (count == CONFIG_READ_CANNOT_OPEN) {
        std::printf("ERROR: Cannot open config file\n");
        log_err(LOG_MODULE_OVCONFIG, "Cannot open config file");
        return -1;
    }
    if (count == CONFIG_READ_ERROR && err_line == -1) {
        std::printf("ERROR: Too many parameters in file\n");
        log_err(LOG_MODULE_OVCONFIG, "Too many parameters in config file");
        return -1;
    }
    if (count == CONFIG_READ_ERROR) {
        std::printf("ERROR: Config file error on line %d\n", err_line);
        log_err(LOG_MODULE_OVCONFIG, "Config file error on line %d", err_line);
        return -1;
    }
    int32_t bad_line = 0;
    if (count > 0 && !config_check_numbers(items, count, &bad_line)) {
        std::printf("ERROR: Invalid parameter number (> 999) on line %d\n", bad_line);
        log_err(LOG_MODULE_OVCONFIG, "Invalid parameter number (> 999) on line %d", bad_line);
        return -1;
    }
    return count;
}
