#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config_line.h"
#include "vesk_dtmf_config/config_file.h"

namespace {

// 1 when path can be read as a file: a folder opens on some systems but is
// no configuration file.
bool is_readable_file(const char* path) {
    std::error_code ec;
    return !std::filesystem::is_directory(path, ec);
}

int32_t read_lines(FILE* f, config_param* items, int32_t* err_line, int32_t* model) {
    char buf[CONFIG_LINE_MAX + 2];
    int32_t count = 0;
    for (int32_t number = 1;; ++number) {
        size_t len = 0;
        config_line_status st = config_line_read(f, buf, &len);
        if (st == CONFIG_LINE_NONE) return count;
        if (st == CONFIG_LINE_TOO_LONG) {
            *err_line = number;
            return CONFIG_READ_ERROR;
        }
        char* line = config_line_trim(buf, &len);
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
        if (!config_line_parse_param(line, len, &p)) {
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
