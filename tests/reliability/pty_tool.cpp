/*
 * Runs the tool under a pseudo-terminal: the constructor starts it with forkpty, and every byte
 * read from the master side goes into seen_, which read_until searches and wait keeps filling.
 * Once wait has reaped the child it sets pid_ to -1, so signal and the destructor leave it alone
 * from then on; until then the destructor kills and reaps it. terminal_restored reads the
 * terminal's termios through the master side, meant for use after wait.
 */
#include "pty_tool.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

PtyTool::PtyTool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<std::string> all = {VESK_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    // In the child, a failed chdir or execv ends it with status 127, which wait reports as the
    // exit code.
    if (pid_ == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

PtyTool::~PtyTool() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

bool PtyTool::read_until(const std::string& text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{master_, POLLIN, 0};
        // A poll timeout or interruption only loops back to recheck the time left; a read of zero
        // bytes or an error ends the wait with false.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        seen_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void PtyTool::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void PtyTool::type(const std::string& text) {
    ssize_t n = write(master_, text.data(), text.size());
    (void)n;
}

int PtyTool::wait(int timeout_ms) {
    for (int waited = 0; pid_ > 0; waited += 10) {
        int st = 0;
        // WNOHANG keeps the loop free to drain output; waited grows by 10 per turn whether or not
        // the turn took 10 ms, so the timeout is approximate.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            killed_by_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            // What the tool wrote last may still wait in the terminal.
            char rest[512];
            ssize_t got = 0;
            pollfd q{master_, POLLIN, 0};
            while (poll(&q, 1, 100) > 0 && (got = read(master_, rest, sizeof rest)) > 0)
                seen_.append(rest, static_cast<size_t>(got));
            // A tool stopped by SIGTERM (15) without exiting gives 128 + 15 = 143.
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (waited >= timeout_ms) return -1;
        // Keep the terminal drained so the tool never blocks on output.
        pollfd p{master_, POLLIN, 0};
        char buf[512];
        ssize_t n = 0;
        if (poll(&p, 1, 10) > 0 && (n = read(master_, buf, sizeof buf)) > 0)
            seen_.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool PtyTool::terminal_restored() const {
    termios t{};
    if (tcgetattr(master_, &t) != 0) return false;
    // Both flags must be set; ICANON alone or ECHO alone counts as not restored.
    return (t.c_lflag & (ICANON | ECHO)) == tcflag_t(ICANON | ECHO);
}
