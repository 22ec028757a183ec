// The system's one log: time-stamped lines tagged with a level and a module,
// written into two files used in turn, with an index file that remembers the
// current one. Safe to call from any thread once log_init has run; before
// that, and after a log file failed to open, logging does nothing.
#pragma once

#include <cstdint>

struct log_config {
    int32_t max_files;  // log files used in turn, numbered 0 .. max_files - 1
    int32_t max_size;   // bytes in the current file above which the next is taken
    char dir[1000];     // folder of the log files, with its trailing backslash
};

extern const char* const log_level_names[6];
extern const char* const log_module_names[11];

enum {
    LOG_LEVEL_INFO = 1,
    LOG_LEVEL_ERR = 3,
};

enum {
    LOG_MODULE_PJSIP_PHONE = 8,
    LOG_MODULE_OVCONFIG = 9,
    LOG_MODULE_OSTREL_SERVER = 10,
};

// Sets up the logger and opens the current file. Run once, before any other
// thread logs.
void log_init(const log_config* settings);

// Writes one line: prefix, the formatted message and "\n". Bytes of the
// message outside printable ASCII are written as "\xHH", except its trailing
// "\n"s. Silent on failure.
void log_printf(const char* level, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The two levels the system writes, for the module of index module
// (LOG_MODULE_*): log_printf with "info" or "err " and that module's name.
void log_info(int module, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_err(int module, const char* format, ...) __attribute__((format(printf, 2, 3)));
