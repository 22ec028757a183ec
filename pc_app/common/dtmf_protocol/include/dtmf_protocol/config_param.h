// One parameter of the configuration file, as the tool reads it and the
// protocol sends it. Shared by the configuration reader (tool) and the
// parameter messages (protocol), so it lives at the lower of the two layers.
#pragma once
#include <cstdint>

enum { CONFIG_MAX_PARAMS = 100, CONFIG_VALUE_MAX = 30 };

struct config_param {
    uint16_t number;    // 0 to 999 once the file has passed all checks
    char value[34];     // 0 to 30 characters of "0123456789*#" and a NUL
    int32_t line;       // line of the file, counted from 1
    // The number as written (clamped to 32 bits), kept for the range check
    // that runs after the whole file has been read.
    int32_t number_as_written;
};
