// Raw console input on a POSIX terminal. The terminal is switched to
// non-canonical, no-echo mode on first use and switched back at exit, on
// platform_console_restore() and on SIGINT, SIGTERM, SIGHUP and SIGQUIT; on a
// signal the disposition found at set-up is put back and the signal raised
// again, so it reaches that handling next.
#include "platform/console.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::mutex g_lock;                // guards set-up and restore outside signals
termios g_saved{};                // the terminal as we found it
std::atomic<bool> g_raw{false};   // raw mode is on
bool g_tried = false;             // set-up attempted (tty or not)
struct sigaction g_old_actions[sizeof(kSignals) / sizeof(kSignals[0])];

void restore_terminal_signal_safe() {
    if (g_raw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void on_signal(int sig) {
    restore_terminal_signal_safe();
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] == sig) sigaction(sig, &g_old_actions[i], nullptr);
    }
    raise(sig);  // the earlier disposition now ends (or handles) it
}

void restore_at_exit() { platform_console_restore(); }

// Switches to raw mode once, when standard input is a terminal.
bool ensure_raw() {
    if (g_raw.load()) return true;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_tried) return g_raw.load();
    g_tried = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
    termios raw = g_saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        struct sigaction sa{};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, &g_old_actions[i]);
    }
    std::atexit(restore_at_exit);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    g_raw.store(true);
    return true;
}

bool input_ready() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

int platform_console_kbhit() {
    if (!ensure_raw()) return 0;
    return input_ready() ? 1 : 0;
}

int platform_console_getch() {
    if (!ensure_raw() || !input_ready()) return -1;
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

void platform_console_restore() {
    std::lock_guard<std::mutex> g(g_lock);
    restore_terminal_signal_safe();
}
