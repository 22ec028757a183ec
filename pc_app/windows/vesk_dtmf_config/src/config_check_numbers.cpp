#include "vesk_dtmf_config/config_file.h"

int32_t config_check_numbers(const config_param* items, int32_t count, int32_t* bad_line) {
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].number_as_written < 0 || items[i].number_as_written > 999) {
            *bad_line = items[i].line;
            return 0;
        }
    }
    return 1;
}
