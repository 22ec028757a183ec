#include "log/log.h"

const char* const log_level_names[6] = {"dbg ", "info", "warn", "err ", "ERR!", "----"};

const char* const log_module_names[11] = {
    "Data protocol", "Internal",  "Unused-03",   "Unused-04", "Unused-05",    "Unused-06",
    "Unused-07",     "Unused-08", "pjSIP phone", "ovconfig",  "Ostrel server",
};
