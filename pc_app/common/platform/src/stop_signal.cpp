#include "platform/stop_signal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/console.h"
#include "stop_signal_internal.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, which may run on any thread: lock-free atomics
// only, so the handler stays async-signal-safe.
std::atomic<int> g_signal{0};
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void on_stop_signal(int sig) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, sig)) {
        // A second stop: end now. The signal is blocked while this handler
        // runs, so the raised one ends the process as soon as it returns.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(g_pipe_write.load(), &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

int platform_stop_fd() { return g_pipe_read.load(); }

int platform_stop_poll(int fd, uint32_t timeout_ms) {
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (g_signal.load() != 0) return 2;
        // The time left to the nanosecond: a whole-millisecond time-out
        // rounded down would end the wait early and add a poll of 0.
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - clock::now());
        if (left.count() < 0) left = std::chrono::nanoseconds(0);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        pollfd p[2] = {{platform_stop_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        int n = ppoll(p, 2, &ts, nullptr);
        if (n < 0 && errno != EINTR) return 0;
        if (n > 0 && (p[0].revents & POLLIN)) return 2;
        if (n > 0 && (p[1].revents & POLLIN)) return 1;
        if (n == 0 && clock::now() >= end) return 0;
    }
}

int platform_stop_install() {
    if (g_pipe_read.load() >= 0) return 0;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    g_pipe_write.store(fds[1]);
    g_pipe_read.store(fds[0]);
    for (int sig : kStopSignals) {
        struct sigaction sa{};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // other threads' calls go on undisturbed
        if (sigaction(sig, &sa, nullptr) != 0) return -1;
    }
    return 0;
}

int platform_stop_signal() { return g_signal.load(); }

int platform_stop_sleep_ms(uint32_t ms) { return platform_stop_poll(-1, ms) == 2 ? 1 : 0; }

void platform_stop_exit() {
    int sig = g_signal.load();
    if (sig == 0) return;
    std::fflush(stdout);
    platform_console_restore();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}
