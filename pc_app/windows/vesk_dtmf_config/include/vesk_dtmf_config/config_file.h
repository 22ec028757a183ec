// The configuration file: a first line naming the device model, then
// "param_number;value" lines, "#" comments and empty lines.
#pragma once
#include <cstdint>

#include "dtmf_protocol/config_param.h"

enum { CONFIG_MODEL_ORVEX = 0, CONFIG_MODEL_TALIX = 1 };
enum { CONFIG_READ_ERROR = -1, CONFIG_READ_CANNOT_OPEN = -2 };

// Reads the file into items (room for CONFIG_MAX_PARAMS). Returns the number
// of parameters (model set, except for a file without any line), or
// CONFIG_READ_ERROR with *err_line the offending line (-1: too many
// parameters), or CONFIG_READ_CANNOT_OPEN. Prints and logs nothing.
int32_t config_file_read(const char* path, config_param* items, int32_t* err_line,
                         int32_t* model);

// The parameter-number check: 1 when every number as written lies in 0..999,
// else 0 with *bad_line the line of the first that does not.
int32_t config_check_numbers(const config_param* items, int32_t count, int32_t* bad_line);

// main's configuration step: reads the file and checks the numbers. Returns
// the number of parameters, or -1 after printing the "ERROR: " message and
// logging it ("err ", "ovconfig"); main then ends with exit code 2.
int32_t config_file_load(const char* path, config_param* items, int32_t* model);
