// Child processes of the test bed: run a helper to its end, or start one in
// the background and reap it later. Children inherit no descriptor but
// standard input (/dev/null), output and error.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    int status;       // exit code, 128 + signal number when killed
    std::string out;  // standard output
};

// Runs argv[0] (searched in PATH) with extra "NAME=value" environment entries;
// its standard error goes to ours.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});

// Starts argv[0] in the background with standard output and error appended to
// `output`; returns its pid. Throws std::runtime_error when fork fails.
pid_t spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& output);

// Waits up to `timeout` for `pid` to end; its status as in ProcessResult, or
// -1 while it still runs.
int wait_process(pid_t pid, std::chrono::milliseconds timeout);

// A UDP port on 127.0.0.1 in [first, last] that nothing is bound to now (and
// likewise the `span` - 1 ports above it); throws when none is found.
int free_udp_port(int first, int last, int span = 1);

// True while something is bound to UDP port `port` (read from /proc/net/udp).
bool udp_port_bound(int port);
