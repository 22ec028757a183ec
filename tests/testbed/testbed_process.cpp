#include "testbed_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct Argv {
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    explicit Argv(const std::vector<std::string>& items) : store(items) {
        for (auto& s : store) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

// Prepared before fork: the child only calls async-signal-safe functions.
[[noreturn]] void exec_child(int out_fd, int err_fd, char* const* argv, char* const* envp) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    close_range(3, ~0U, 0);
    execvpe(argv[0], argv, envp);
    _exit(127);
}

int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

bool bind_free(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env) {
    Argv args(argv);
    std::vector<std::string> env_items;
    for (char** e = environ; *e; ++e) env_items.emplace_back(*e);
    env_items.insert(env_items.end(), extra_env.begin(), extra_env.end());
    Argv env(env_items);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) exec_child(fds[1], 2, args.ptrs.data(), env.ptrs.data());
    close(fds[1]);
    ProcessResult result{-1, {}};
    char buf[512];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = status_of(wstatus);
    return result;
}

pid_t spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    Argv args(argv);
    int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out_fd < 0) throw std::runtime_error("cannot open " + output.string());
    pid_t pid = fork();
    if (pid == 0) exec_child(out_fd, out_fd, args.ptrs.data(), environ);
    close(out_fd);
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

int wait_process(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int wstatus = 0;
        pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) return status_of(wstatus);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int free_udp_port(int first, int last, int span) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(first, last - span + 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = pick(rng);
        bool free = true;
        for (int i = 0; i < span && free; ++i) free = !udp_port_bound(port + i) && bind_free(port + i);
        if (free) return port;
    }
    throw std::runtime_error("no free UDP port found");
}

bool udp_port_bound(int port) {
    char key[16];
    std::snprintf(key, sizeof key, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream f(table);
        std::string line;
        while (std::getline(f, line)) {
            // "  sl  local_address rem_address ...": the local port ends the 2nd field.
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            auto local = line.find_first_not_of(' ', colon + 1);
            auto end = line.find(' ', local);
            if (local == std::string::npos || end == std::string::npos) continue;
            if (line.compare(end - 5, 6, key) == 0) return true;
        }
    }
    return false;
}
