// The system's one log: time-stamped lines tagged with a level and a module,
// written into two files used in turn, with an index file that remembers the
// current one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

struct log_config {
    int32_t max_files;  // log files used in turn, numbered 0 .. max_files - 1
    int32_t max_size;   // bytes in the current file above which the next is taken
    char dir[1000];     // folder of the log files, with its trailing backslash
};

struct log_state {
    log_config* config;
    int32_t size;       // bytes counted in the current file
    int32_t index;      // number of the current file, as kept in "log.idx"
    FILE* file;         // current log file, or nullptr when its opening failed
    std::mutex lock;    // serialises writing lines and changing files
};

// The one logger; nullptr until log_init has run.
extern log_state* log_instance;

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

// Writes one line: prefix, the formatted message and "\n". Silent on failure.
void log_printf(const char* level, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Internal steps of the two above.
void log_open_file();
char* log_file_name(int n);  // path of log file n; the caller free()s it
void log_write_index();
