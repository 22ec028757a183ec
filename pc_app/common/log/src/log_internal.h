// The logger's record and the steps of the set-up and of a change of file,
// shared by the log writer's own files and its tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "log/log.h"

struct log_state {
    log_config* config;
    int32_t size;       // bytes counted in the current file
    int32_t index;      // number of the current file, as kept in "log.idx"
    FILE* file;         // current log file, or nullptr when its opening failed
    std::mutex lock;    // serialises writing lines and changing files
};

// The one logger; nullptr until log_init has run.
extern log_state* log_instance;

// Internal steps of log_init and log_printf.
void log_open_file();
char* log_file_name(int n);  // path of log file n; the caller free()s it
void log_write_index();

// Maps the folder text of the settings to a path of this platform.
// "logs\" names the folder logs under the current directory: a trailing
// backslash is dropped and any other backslash becomes "/".
std::string log_dir_path(const char* dir);

// The folder's path, "/" and the file name, as new heap text (free()), or
// nullptr when the heap cannot supply it.
char* log_join_path(const char* dir, const char* name);

// Copies len bytes of text into out, at most room bytes: printable ASCII as
// it is, every other byte as "\xHH" (never cut in half), and the text's
// trailing "\n"s as they are. Returns the bytes written.
size_t log_escape(const char* text, size_t len, char* out, size_t room);
