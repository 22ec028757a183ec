#include <cstdio>

#include "log/log.h"
#include "vesk_dtmf_config/config_file.h"

namespace {

const char* err() { return log_level_names[LOG_LEVEL_ERR]; }
const char* ovconfig() { return log_module_names[LOG_MODULE_OVCONFIG]; }

}  // namespace

int32_t config_file_load(const char* path, config_param* items, int32_t* model) {
    int32_t err_line = 0;
    int32_t count = config_file_read(path, items, &err_line, model);
    if (count == CONFIG_READ_CANNOT_OPEN) {
        std::printf("ERROR: Cannot open config file\n");
        log_printf(err(), ovconfig(), "Cannot open config file");
        return -1;
    }
    if (count == CONFIG_READ_ERROR && err_line == -1) {
        std::printf("ERROR: Too many parameters in file\n");
        log_printf(err(), ovconfig(), "Too many parameters in config file");
        return -1;
    }
    if (count == CONFIG_READ_ERROR) {
        std::printf("ERROR: Config file error on line %d\n", err_line);
        log_printf(err(), ovconfig(), "Config file error on line %d", err_line);
        return -1;
    }
    int32_t bad_line = 0;
    if (count > 0 && !config_check_numbers(items, count, &bad_line)) {
        std::printf("ERROR: Invalid parameter number (> 999) on line %d\n", bad_line);
        log_printf(err(), ovconfig(), "Invalid parameter number (> 999) on line %d", bad_line);
        return -1;
    }
    return count;
}
