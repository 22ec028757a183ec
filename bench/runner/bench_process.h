// Child processes of the benchmark: started in a folder with their output in
// a file, reaped with their resource use (CPU time, peak resident and
// anonymous memory as the kernel counts them, proportional and private
// memory late in the run).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct bench_usage {
    int status = -1;         // exit code, 128 + signal when killed, -1 not reaped
    double wall_s = 0;       // from the start to the reaping
    double user_s = 0;
    double sys_s = 0;
    long max_rss_kb = 0;     // ru_maxrss at the reaping (kept for reference)
    long hwm_kb = 0;         // peak VmHWM seen while the child ran
    // Peak RssAnon seen while it ran: its heap, stacks and written data,
    // the memory that is the program's own (no shared library's text).
    long anon_kb = 0;
    // The last /proc/PID/smaps_rollup sample, at most kSmapsEveryMs before
    // the exit: memory shared with other processes counted by its share
    // (Pss), and the pages only this process has (Private_Clean + _Dirty).
    long pss_kb = 0;
    long private_kb = 0;
};

// How often a waited-for child's smaps_rollup is read (it walks every
// mapping, so not at each 2 ms poll).
constexpr int kSmapsEveryMs = 250;

struct bench_child {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

// Starts argv (argv[0] searched in PATH) in `cwd` (empty: ours) with standard
// output and error appended to `output`. Throws std::runtime_error on failure.
bench_child bench_spawn(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& output);

// Waits up to `timeout` for the child, polling every 2 ms, and samples its
// memory meanwhile; usage.status stays -1 when it still runs. When `quit` is
// given and turns true, the child gets one SIGTERM and the wait goes on.
bench_usage bench_wait(const bench_child& child, std::chrono::milliseconds timeout,
                       const std::function<bool()>& quit = {});

// SIGTERM, up to 3 s for the exit, then SIGKILL; returns the usage.
bench_usage bench_stop(const bench_child& child);

// From /proc/PID/status of a running process, in KB: its resident set
// (VmRSS), the peak of it (VmHWM) and its anonymous part (RssAnon); zeros
// when unknown.
struct bench_status {
    long rss_kb = 0;
    long hwm_kb = 0;
    long anon_kb = 0;
};
bench_status bench_status_kb(pid_t pid);
// The same figures from the text of a status file.
bench_status bench_status_of(const std::string& status_text);

struct bench_smaps {
    long pss_kb = 0;
    long private_kb = 0;
};
// Proportional and private memory of a running process; zeros when unknown.
bench_smaps bench_smaps_kb(pid_t pid);

// Whole text of a file ("" when unreadable); writes a file, true on success.
std::string bench_read(const std::string& path);
bool bench_write(const std::string& path, const std::string& text);

// Empties the folder of one run (or makes it), open to every user: a ready
// file left by an earlier run would be taken for the new one.
void bench_fresh_dir(const std::string& path);

// Waits up to `timeout` for a file to exist.
bool bench_wait_file(const std::string& path, std::chrono::milliseconds timeout);
