// Faults around a session: the SIP server stopped during the transfer or not
// running at all, a unit that cannot be reached or dies mid-frame, and the
// tool stopped by a signal. Each ends with a clear exit code (or the signal),
// leaves the log whole and its index consistent, and leaks no secret.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_expect.h"
#include "pty_tool.h"
#include "reliability_fixture.h"
#include "testbed/testbed_process.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;
const char* const kFinal = "Session terminated. Return value = ";

Args with(Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

Args session_args(E2eRun& run) {
    return with(run.account_args(), {"unit", run.write("params.cfg", kOrvex).string()});
}

// The log ends with a whole line, and log.idx names one of the two files: the
// one written last.
void expect_log_consistent(const E2eRun& run) {
    fs::path logs = run.dir() / "logs";
    std::string idx = read_text(logs / "log.idx");
    ASSERT_EQ(idx.size(), 4u) << "log.idx must hold 4 bytes";
    uint32_t n = uint8_t(idx[0]) | uint8_t(idx[1]) << 8 | uint8_t(idx[2]) << 16 |
                 uint32_t(uint8_t(idx[3])) << 24;
    ASSERT_LE(n, 1u);
    fs::path current = logs / (n == 0 ? "log000.log" : "log001.log");
    fs::path other = logs / (n == 0 ? "log001.log" : "log000.log");
    ASSERT_TRUE(fs::exists(current));
    if (fs::exists(other)) {
        EXPECT_GE(fs::last_write_time(current), fs::last_write_time(other))
            << "log.idx must name the file written last";
    }
    std::string text = read_text(current);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the log's last line is cut:\n" << text;
    // The session's end leaves an empty line: the last line is the last one
    // with text.
    size_t end = text.find_last_not_of('\n');
    ASSERT_NE(end, std::string::npos);
    size_t start = text.rfind('\n', end);
    std::string last = text.substr(start == std::string::npos ? 0 : start + 1, end - start + 1);
    static const std::regex line(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (info|err ) [^\]]+\] .*\n)");
    EXPECT_TRUE(std::regex_match(last, line)) << "last line: '" << last << "'";
}

struct Case {
    const char* name;
    // Prepares the peers and returns the tool's arguments.
    std::function<Args(E2eRun&)> setup;
    // Acts while the tool runs; may be empty.
    std::function<void(E2eRun&)> during;
    int exit_code;
    std::vector<std::string> console;  // in order
    std::vector<std::string> log;      // in order
    const char* kept;                  // what the unit must keep; nullptr: nothing
    int max_seconds;                   // the tool's run ends within this
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

class Fault : public ::testing::TestWithParam<Case> {};

TEST_P(Fault, EndsCleanly) {
    const Case& c = GetParam();
    E2eRun run;
    Args args = c.setup(run);
    auto started = Clock::now();
    run.start_tool(args);
    if (c.during) c.during(run);
    ToolResult r = run.wait_tool(c.max_seconds + 30);
    auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::string context = r.console + "\n--- log\n" + r.log + "\n--- unit\n" + run.unit_log();
    EXPECT_EQ(r.exit_code, c.exit_code) << context;
    EXPECT_LE(took, c.max_seconds) << context;
    expect_in_order(r.console, c.console, "console");
    expect_in_order(r.log, c.log, "log");
    expect_log_consistent(run);
    run.wait_unit(5000);
    if (c.kept) {
        EXPECT_EQ(run.kept().value_or("<nothing kept>"), c.kept) << context;
    } else {
        EXPECT_FALSE(run.kept().has_value()) << *run.kept();
    }
    expect_no_secrets_anywhere(run, r);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Fault,
    ::testing::Values(
        // The call's media runs directly between the two ends, so the
        // transfer goes on; only the end's BYE and unregistration find no
        // server.
        Case{"SipServerStoppedDuringTransfer",
             [](E2eRun& run) {
                 run.start_unit("sha256", {"--hangup-after-end"});
                 return session_args(run);
             },
             [](E2eRun& run) {
                 ASSERT_TRUE(run.wait_console("Data transfer... "));
                 std::this_thread::sleep_for(std::chrono::seconds(2));
                 run.server().stop();
             },
             0,
             {"Data transfer... ", "\rData transfer complete.\n",
              "\nParameters transfer succeeded.\n"},
             {"Transfer terminated, result = 0", std::string(kFinal) + "0\n"},
             kUsageParams, 150},
        // Nothing answers on the server's port: the 30 s wait for the
        // registration's result runs out.
        Case{"SipServerNotRunning",
             [](E2eRun& run) {
                 int port = free_udp_port(40000, 49999);
                 run.server().stop();
                 return Args{"-s", "127.0.0.1:" + std::to_string(port), "-u", "tool", "-p",
                             "toolpass", "-l", kServicePassword, "unit"};
             },
             {}, 4,
             {"Registering to SIP server... failed", "\nParameters transfer failed.\n"},
             {"Registering to SIP server", std::string(kFinal) + "4\n"}, nullptr, 40},
        // The unit registered and then vanished: the server forwards the
        // INVITE to a port where nothing listens.
        Case{"UnitHostUnreachable",
             [](E2eRun& run) {
                 run.start_unit("sha256");
                 run.signal_unit(SIGKILL);
                 run.wait_unit(5000);
                 return session_args(run);
             },
             {}, 5,
             {"Registering to SIP server... ok.\n", "Calling 'sip:unit@",
              "\nParameters transfer failed.\n"},
             {std::string(kFinal) + "5\n"}, nullptr, 45},
        // The unit dies while the tool sends the password frame: no BYE
        // comes, no answer either, and the link's five transmissions run out.
        Case{"UnitKilledMidFrame",
             [](E2eRun& run) {
                 run.start_unit("sha256");
                 return session_args(run);
             },
             [](E2eRun& run) {
                 ASSERT_TRUE(run.wait_console("Data transfer... "));
                 std::this_thread::sleep_for(std::chrono::seconds(2));
                 run.signal_unit(SIGKILL);
             },
             9,
             {"Data transfer... ", "\nParameters transfer failed.\n"},
             {"Message response timeout!", "Message response timeout!",
              "Message response timeout!", "Message response timeout!",
              "Message response timeout!", "Too many attempts -> stopping",
              std::string(kFinal) + "9\n"},
             nullptr, 150}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool stopped by a signal, on a terminal and without one.
struct SignalCase {
    const char* name;
    bool terminal;
    bool waiting_mode;   // -w: the countdown has the terminal in raw mode
    int sig;
    const char* when;    // console text after which the signal is sent
};

std::ostream& operator<<(std::ostream& o, const SignalCase& c) { return o << c.name; }

class ToolSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ToolSignal, LeavesTerminalAndLogSane) {
    const SignalCase& c = GetParam();
    E2eRun run;
    Args args = run.account_args();
    if (c.waiting_mode) {
        args = with(args, {"-w", "60", "unit"});
    } else {
        run.start_unit("sha256");
        args = session_args(run);
    }
    int status = -1;
    std::string console;
    if (c.terminal) {
        PtyTool tool(args, run.dir());
        ASSERT_TRUE(tool.read_until(c.when, 30000)) << tool.seen();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        tool.signal(c.sig);
        status = tool.wait(15000);
        console = tool.seen();
        EXPECT_TRUE(tool.terminal_restored()) << "the terminal must be left in line mode with echo";
    } else {
        run.start_tool(args);
        ASSERT_TRUE(run.wait_console(c.when, 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        run.signal_tool(c.sig);
        ToolResult r = run.wait_tool(15);
        status = r.exit_code;
        console = r.console;
    }
    EXPECT_NE(status, -1) << "the tool must end on " << c.sig;
    EXPECT_NE(status, 0) << "a stopped session is no success";
    expect_log_consistent(run);
    ToolResult logs;
    logs.console = console;
    logs.log = read_text(run.dir() / "logs" / "log000.log") +
               read_text(run.dir() / "logs" / "log001.log");
    expect_no_secrets_anywhere(run, logs);
    EXPECT_FALSE(run.kept().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ToolSignal,
    ::testing::Values(SignalCase{"SigintDuringCountdown", true, true, SIGINT, "Tout: 59 sec"},
                      SignalCase{"SigtermDuringCountdown", true, true, SIGTERM, "Tout: 59 sec"},
                      SignalCase{"SigintDuringTransfer", true, false, SIGINT, "Data transfer... "},
                      SignalCase{"SigtermDuringTransfer", true, false, SIGTERM,
                                 "Data transfer... "},
                      SignalCase{"SigtermWithoutTerminal", false, false, SIGTERM,
                                 "Data transfer... "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
