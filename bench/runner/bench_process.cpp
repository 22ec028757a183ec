/*
 * Starts benchmark children and measures them. bench_spawn launches one with input from /dev/null
 * and both output streams appended to one file. bench_wait then polls it every 2 ms with a
 * non-blocking wait4, reading /proc status on each pass and smaps_rollup every kSmapsEveryMs, so
 * the memory figures outlive the exit. bench_stop escalates from SIGTERM to SIGKILL through two
 * such waits, and the remaining functions are file helpers.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// SIGKILL (9) reads as 137; a stopped or otherwise unfinished status gives -1.
int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

double seconds_of(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// The value in KB of a "Key:   N kB" line of a /proc file, 0 when absent.
long proc_kb(const std::string& text, const char* key) {
    // The leading newline keeps a key from matching the tail of a longer one, such as Pss: inside
    // SwapPss:, and the prefix test covers the first line. atol skips the spaces after the key and
    // stops at the unit, so "VmRSS:\t  1234 kB" gives 1234.
    size_t p = text.find(std::string("\n") + key);
    if (p == std::string::npos) {
        if (text.rfind(key, 0) != 0) return 0;
        p = 0;
    } else {
        ++p;
    }
    return std::atol(text.c_str() + p + std::strlen(key));
}

}  // namespace

bench_child bench_spawn(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& output) {
    // posix_spawnp wants mutable, null-ended char pointers, so argv is copied into strings that
    // stay alive until the call returns.
    std::vector<std::string> store(argv);
    std::vector<char*> ptrs;
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Actions run in the child in the order added: descriptor 2 becomes a copy of 1 only after 1
    // is opened, so both streams share one append-mode file.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Added last, so a relative output path is opened from this process's folder, not from cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    bench_child child;
    child.started = std::chrono::steady_clock::now();
    int rc = posix_spawnp(&child.pid, ptrs[0], &fa, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return child;
}

bench_usage bench_wait(const bench_child& child, std::chrono::milliseconds timeout,
                       const std::function<bool()>& quit) {
    bench_usage u;
    bool quit_sent = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto next_smaps = std::chrono::steady_clock::now();
    for (;;) {
        // Sampled before the reaping test: after the exit the memory is gone.
        bench_status st = bench_status_kb(child.pid);
        u.hwm_kb = std::max(u.hwm_kb, st.hwm_kb);
        u.anon_kb = std::max(u.anon_kb, st.anon_kb);
        if (std::chrono::steady_clock::now() >= next_smaps) {
            bench_smaps m = bench_smaps_kb(child.pid);
            // A process already gone gives zeros; keeping only positive samples stops them from
            // erasing the last real one.
            if (m.pss_kb > 0) {
                u.pss_kb = m.pss_kb;
                u.private_kb = m.private_kb;
            }
            next_smaps += std::chrono::milliseconds(kSmapsEveryMs);
        }
        int ws = 0;
        rusage ru{};
        pid_t r = wait4(child.pid, &ws, WNOHANG, &ru);
        if (r == child.pid) {
            u.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                     child.started).count();
            u.status = status_of(ws);
            u.user_s = seconds_of(ru.ru_utime);
            u.sys_s = seconds_of(ru.ru_stime);
            u.max_rss_kb = ru.ru_maxrss;
            return u;
        }
        // Other failures, such as ECHILD, return with status -1.
        if (r < 0 && errno != EINTR) return u;
        if (quit && !quit_sent && quit()) {
            kill(child.pid, SIGTERM);
            quit_sent = true;
        }
        // On timeout the child keeps running unreaped; the caller must wait again or call
        // bench_stop.
        if (std::chrono::steady_clock::now() >= deadline) return u;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bench_usage bench_stop(const bench_child& child) {
    kill(child.pid, SIGTERM);
    // status >= 0 means the child was reaped within 3 s. The wait after SIGKILL starts a fresh
    // bench_usage, so its memory peaks cover only that wait.
    bench_usage u = bench_wait(child, std::chrono::seconds(3));
    if (u.status >= 0) return u;
    kill(child.pid, SIGKILL);
    return bench_wait(child, std::chrono::seconds(3));
}

bench_status bench_status_kb(pid_t pid) {
    return bench_status_of(bench_read("/proc/" + std::to_string(pid) + "/status"));
}

bench_status bench_status_of(const std::string& t) {
    bench_status s;
    s.rss_kb = proc_kb(t, "VmRSS:");
    s.hwm_kb = proc_kb(t, "VmHWM:");
    s.anon_kb = proc_kb(t, "RssAnon:");
    return s;
}

bench_smaps bench_smaps_kb(pid_t pid) {
    std::string t = bench_read("/proc/" + std::to_string(pid) + "/smaps_rollup");
    bench_smaps m;
    m.pss_kb = proc_kb(t, "Pss:");
    m.private_kb = proc_kb(t, "Private_Clean:") + proc_kb(t, "Private_Dirty:");
    return m;
}

std::string bench_read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool bench_write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f.flush());
}

void bench_fresh_dir(const std::string& path) {
    namespace fs = std::filesystem;
    // Removal drops any file left by an earlier run. These overloads throw filesystem_error on
    // failure, and adding every permission bit ignores the umask.
    fs::remove_all(path);
    fs::create_directories(path);
    fs::permissions(path, fs::perms::all, fs::perm_options::add);
}

bool bench_wait_file(const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A file already present returns true even with a zero timeout.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
