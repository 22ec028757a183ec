// The tool on a terminal: ESC ends the wait for the unit's call, and the
// terminal is left as it was found.
#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// Reads what the terminal shows until `text` appears or timeout_ms passes.
bool read_until(int fd, std::string* seen, const std::string& text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen->find(text) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen->append(buf, static_cast<size_t>(n));
    }
    return true;
}

TEST(ToolConsole, EscEndsTheCountdownAndRestoresTheTerminal) {
    E2eRun run;
    std::vector<std::string> args = {VESK_TOOL_PATH};
    for (const auto& a : run.account_args()) args.push_back(a);
    for (const char* a : {"-w", "60", "unit"}) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(run.dir().c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(read_until(master, &seen, "Tout: 59 sec", 20000)) << seen;
    ASSERT_EQ(write(master, "x", 1), 1);  // another key: read and discarded
    ASSERT_TRUE(read_until(master, &seen, "Tout: 58 sec", 3000)) << seen;
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_TRUE(read_until(master, &seen, "Parameters transfer failed.", 10000)) << seen;

    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10) << seen;
    EXPECT_NE(seen.find("Waiting time for incoming call has expired."), std::string::npos);
    EXPECT_EQ(seen.find("Tout: 56 sec"), std::string::npos) << "ESC must end the wait";

    termios after{};
    tcgetattr(master, &after);
    // A new terminal starts in line mode with echo; the tool switched both
    // off for the countdown and must have switched them back.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO))
        << "the terminal must be restored";
    close(master);
}

}  // namespace
