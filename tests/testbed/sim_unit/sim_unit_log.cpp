#include "sim_unit_log.h"

#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace {

std::mutex log_lock;
FILE* log_file = nullptr;  // nullptr: standard error

}  // namespace

bool sim_unit_log_open(const std::string& path) {
    std::lock_guard<std::mutex> g(log_lock);
    if (path.empty()) return true;
    log_file = std::fopen(path.c_str(), "a");
    return log_file != nullptr;
}

void sim_unit_log(const std::string& line) {
    uint32_t ms = platform_monotonic_ms();
    std::lock_guard<std::mutex> g(log_lock);
    FILE* out = log_file ? log_file : stderr;
    std::fprintf(out, "[sim_unit %6u.%03u] %s\n", ms / 1000, ms % 1000, line.c_str());
    std::fflush(out);
}

void sim_unit_log_close() {
    std::lock_guard<std::mutex> g(log_lock);
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
}
