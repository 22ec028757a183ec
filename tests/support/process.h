// Child processes for whole-program tests: start one with its arguments in a
// working directory, its standard output (and error) captured to files,
// standard input from /dev/null; wait for it with a time-out; stop it.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill_and_wait(); }

    // Starts argv[0] with argv; stdout goes to out_path, stderr to err_path.
    void start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::filesystem::path& out_path, const std::filesystem::path& err_path) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    // Waits at most timeout_ms; the exit code, 128 + signal, or -1 on time-out.
    int wait(int timeout_ms) {
        if (pid_ <= 0) return exit_code_;
        for (int waited = 0;; waited += 10) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                killed_by_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
                return exit_code_;
            }
            if (waited >= timeout_ms) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    bool running() const { return pid_ > 0; }
    // The signal that ended the process, 0 when it exited (or still runs).
    int killed_by() const { return killed_by_; }
    pid_t pid() const { return pid_; }

    void kill_and_wait() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (wait(3000) == -1) {
            ::kill(pid_, SIGKILL);
            wait(3000);
        }
    }

  private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
    int killed_by_ = 0;
};
