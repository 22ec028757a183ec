// Line handling of the configuration reader.
#pragma once
#include <cstddef>
#include <cstdio>

#include "dtmf_protocol/config_param.h"

enum { CONFIG_LINE_MAX = 98 };  // characters before the line break

enum config_line_status {
    CONFIG_LINE_NONE,      // end of file, nothing read
    CONFIG_LINE_OK,
    CONFIG_LINE_TOO_LONG,
};

// Reads one line of at most CONFIG_LINE_MAX characters into buf (room for
// CONFIG_LINE_MAX + 2) without its line break; LF and CR LF both end a line.
// *len counts the characters kept, NUL bytes included.
config_line_status config_line_read(FILE* f, char* buf, size_t* len);

// Removes white space at both ends; returns the new start, *len adjusted.
char* config_line_trim(char* line, size_t* len);

// Parses a trimmed "number;value" line into *out (line number not set).
// 1 when valid, else 0.
int config_line_parse_param(const char* line, size_t len, config_param* out);
