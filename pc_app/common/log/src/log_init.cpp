#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/log.h"
#include "log_path.h"
#include "platform/fs.h"

log_state* log_instance = nullptr;

void log_init(const log_config* settings) {
    auto* config = new (std::nothrow) log_config();
    auto* state = new (std::nothrow) log_state();
    if (!config || !state) {
        // No records: nothing is logged and the tool works on.
        delete config;
        delete state;
        return;
    }
    config->max_files = settings->max_files;
    config->max_size = settings->max_size;
    std::snprintf(config->dir, sizeof config->dir, "%s", settings->dir);
    state->config = config;
    state->size = 0;
    state->index = 0;
    state->file = nullptr;
    log_instance = state;

    // An existing folder is the normal case; the result is not looked at.
    platform_create_directory(log_dir_path(config->dir).c_str());

    char* idx_path = log_join_path(config->dir, "log.idx");
    if (idx_path) {
        if (FILE* f = std::fopen(idx_path, "rb")) {
            unsigned char b[4];
            if (std::fread(b, 1, 4, f) == 4) {
                uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                             uint32_t(b[3]) << 24;
                state->index = static_cast<int32_t>(v);
            }
            std::fclose(f);
        }
        std::free(idx_path);
    }
    log_open_file();
}
