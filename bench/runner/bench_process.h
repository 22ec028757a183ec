// Child processes of the benchmark: started in a folder with their output in
// a file, reaped with their resource use (CPU time, peak resident memory).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct bench_usage {
    int status = -1;         // exit code, 128 + signal when killed, -1 not reaped
    double wall_s = 0;       // from the start to the reaping
    double user_s = 0;
    double sys_s = 0;
    long max_rss_kb = 0;     // peak resident set size
};

struct bench_child {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

// Starts argv (argv[0] searched in PATH) in `cwd` (empty: ours) with standard
// output and error appended to `output`. Throws std::runtime_error on failure.
bench_child bench_spawn(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& output);

// Waits up to `timeout` for the child; usage.status stays -1 when it still runs.
bench_usage bench_wait(const bench_child& child, std::chrono::milliseconds timeout);

// SIGTERM, up to 3 s for the exit, then SIGKILL; returns the usage.
bench_usage bench_stop(const bench_child& child);

// Resident set size of a running process in KB (VmRSS), 0 when unknown.
long bench_rss_kb(pid_t pid);

// Whole text of a file ("" when unreadable); writes a file, true on success.
std::string bench_read(const std::string& path);
bool bench_write(const std::string& path, const std::string& text);

// Waits up to `timeout` for a file to exist.
bool bench_wait_file(const std::string& path, std::chrono::milliseconds timeout);
