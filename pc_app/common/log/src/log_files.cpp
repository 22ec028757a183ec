// The log's files: the set-up, the paths of the index and log files, and
// the opening of the current file or the change to the next one. The files
// hold the transferred parameters and the unit's answers, so they and the
// folder are the user's only (0600, 0700).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log_internal.h"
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

std::string log_dir_path(const char* dir) {
    std::string p(dir);
    if (!p.empty() && p.back() == '\\') p.pop_back();
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

char* log_join_path(const char* dir, const char* name) {
    std::string folder = log_dir_path(dir);
    size_t len = folder.size() + 1 + std::strlen(name);
    char* out = static_cast<char*>(std::malloc(len + 1));
    if (!out) return nullptr;
    std::memcpy(out, folder.data(), folder.size());
    out[folder.size()] = '/';
    std::memcpy(out + folder.size() + 1, name, std::strlen(name) + 1);
    return out;
}

char* log_file_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "log%03d.log", n);
    return log_join_path(log_instance->config->dir, name);
}

void log_write_index() {
    char* path = log_join_path(log_instance->config->dir, "log.idx");
    if (!path) return;
    if (FILE* f = platform_fopen_private(path, "wb")) {
        uint32_t v = static_cast<uint32_t>(log_instance->index);
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f);
        std::fclose(f);
    }
    std::free(path);
}

// Opens the current file, or changes to the next one when the current one is
// already full or its number is out of range. Measures the real size on disk.
void log_open_file() {
    log_state* s = log_instance;
    const log_config* c = s->config;
    FILE* opened = nullptr;
    bool change = true;

    // A negative number can only come from a damaged "log.idx": it is out of
    // range like a too large one, and the change below takes file 0.
    if (s->index >= 0 && s->index < c->max_files) {
        char* path = log_file_name(s->index);
        if (!path) {
            s->file = nullptr;  // no path: no file, nothing logged from here on
            return;
        }
        FILE* probe = std::fopen(path, "rb");
        if (!probe) {
            s->size = 0;
            log_write_index();
            opened = platform_fopen_private(path, "a");
            change = false;
        } else {
            long size = -1;
            if (std::fseek(probe, 0, SEEK_END) == 0) size = std::ftell(probe);
            std::fclose(probe);
            if (size >= 0 && size < c->max_size) {
                s->size = static_cast<int32_t>(size);
                log_write_index();
                opened = platform_fopen_private(path, "a");
                change = false;
            }
        }
        std::free(path);
    }

    if (change) {
        s->size = 0;
        // The sum is taken in 64 bits so that an index near INT32_MAX read
        // from a damaged "log.idx" cannot overflow.
        int64_t next = s->index < 0 ? 0 : int64_t(s->index) + 1;
        s->index = next < c->max_files ? static_cast<int32_t>(next) : 0;
        log_write_index();
        char* path = log_file_name(s->index);
        if (path) {
            opened = platform_fopen_private(path, "w");  // the old contents are lost
            std::free(path);
        }
    }
    s->file = opened;
}
