// Faults around a session: the SIP server stopped during the transfer or not
// running at all, a unit that cannot be reached or dies mid-frame, and the
// tool stopped by a signal. Each ends with a clear exit code (or the signal),
// leaves the log whole and its index consistent, and leaks no secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_expect.h"
#include "pty_tool.h"
#include "reliability_fixture.h"
#include "testbed/sipp_runner.h"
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

// The tool stopped by a signal from any phase, on a terminal (Ctrl-C typed
// or a signal sent) and without one: it hangs up or cancels the call,
// unregisters, writes its final lines and then ends as killed by the signal.
struct SignalBed {
    E2eRun run;
    SippRunner registrar;
};

struct SignalCase {
    const char* name;
    // Prepares the peers and returns the tool's arguments.
    std::function<Args(SignalBed&)> setup;
    const char* when;   // console text after which the signal goes
    int delay_ms;       // pause after it
    int sig;
    bool terminal;      // on a pseudo-terminal
    bool ctrl_c;        // the terminal's Ctrl-C instead of kill (SIGINT)
    // What the unit's log shows within 2 s of the signal (the BYE or the
    // CANCEL that ends its call); nullptr: no call.
    const char* unit_sees;
    std::vector<std::string> console;  // in order
    std::vector<std::string> log;      // in order
};

std::ostream& operator<<(std::ostream& o, const SignalCase& c) { return o << c.name; }

// Polls read() until it shows text; false after timeout_ms.
bool shows_within(const std::function<std::string()>& read, const std::string& text,
                  int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (read().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return read().find(text) != std::string::npos;
}

Args countdown_args(SignalBed& b) { return with(b.run.account_args(), {"-w", "60", "unit"}); }

Args transfer_args(SignalBed& b) {
    b.run.start_unit("sha256");
    return session_args(b.run);
}

class ToolSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ToolSignal, HangsUpAndEndsKilledBySignal) {
    const SignalCase& c = GetParam();
    SignalBed b;
    E2eRun& run = b.run;
    Args args = c.setup(b);
    std::unique_ptr<PtyTool> pty;
    int status = -1, killed_by = 0;
    std::string console;
    if (c.terminal) {
        pty = std::make_unique<PtyTool>(args, run.dir());
        ASSERT_TRUE(pty->read_until(c.when, 30000)) << pty->seen();
    } else {
        run.start_tool(args);
        ASSERT_TRUE(run.wait_console(c.when, 30000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
    auto signalled = Clock::now();
    if (pty && c.ctrl_c) pty->type("\x03");
    else if (pty) pty->signal(c.sig);
    else run.signal_tool(c.sig);

    if (c.unit_sees) {
        EXPECT_TRUE(shows_within([&run] { return run.unit_log(); }, c.unit_sees, 2000))
            << "the unit must see the BYE or CANCEL within 2 s:\n" << run.unit_log();
    }
    if (pty) {
        status = pty->wait(15000);
        killed_by = pty->killed_by();
        console = pty->seen();
        // The terminal turns each line break into CR LF.
        for (size_t at; (at = console.find("\r\n")) != std::string::npos;) console.erase(at, 1);
        EXPECT_TRUE(pty->terminal_restored()) << "the terminal must be left in line mode with echo";
    } else {
        ToolResult r = run.wait_tool(15);
        status = r.exit_code;
        killed_by = run.tool_killed_by();
        console = r.console;
    }
    auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - signalled).count();
    std::string log = read_text(run.dir() / "logs" / "log000.log") +
                      read_text(run.dir() / "logs" / "log001.log");
    std::string context = console + "\n--- log\n" + log + "\n--- unit\n" + run.unit_log();
    ASSERT_NE(status, -1) << "the tool must end on the signal\n" << context;
    EXPECT_EQ(killed_by, c.sig) << "status " << status << "\n" << context;
    EXPECT_LE(took, 10) << context;
    expect_in_order(console, c.console, "console");
    std::vector<std::string> log_parts = c.log;
    log_parts.push_back("SESSION END");
    expect_in_order(log, log_parts, "log");
    EXPECT_NE(log.find("err  ovconfig] Stopped by signal " + std::to_string(c.sig) + "\n"),
              std::string::npos) << log;
    expect_log_consistent(run);
    if (b.registrar.port() == 0) {  // registered at Kamailio
        EXPECT_EQ(bindings(run, "tool", "toolpass"), 0) << "the tool's registration lingers";
    }
    run.wait_unit(5000);
    EXPECT_FALSE(run.kept().has_value()) << *run.kept();
    ToolResult logs;
    logs.console = console;
    logs.log = log;
    expect_no_secrets_anywhere(run, logs);
}

const std::vector<std::string> kFailedFinal = {"\nParameters transfer failed.\n"};

std::vector<std::string> then_failed(std::vector<std::string> parts) {
    parts.push_back("\nParameters transfer failed.\n");
    return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ToolSignal,
    ::testing::Values(
        // A registrar that never answers: the 30 s wait ends at once.
        SignalCase{"SigtermWhileRegistering",
                   [](SignalBed& b) {
                       b.registrar.start("reg_silent.xml");
                       return Args{"-s", b.registrar.address(), "-u", "tool", "-p", "toolpass",
                                   "-l", kServicePassword, "unit"};
                   },
                   "Registering to SIP server... ", 500, SIGTERM, false, false, nullptr,
                   then_failed({"Registering to SIP server... failed!\n"}),
                   {"Registering to SIP server", "err  ovconfig] failed!",
                    std::string(kFinal) + "4\n"}},
        // The unit still rings: the call is cancelled.
        SignalCase{"SigtermWhileCalling",
                   [](SignalBed& b) {
                       b.run.start_unit("sha256", {"--no-answer"});
                       return with(b.run.account_args(), {"unit"});
                   },
                   "Waiting for remote party... ", 1000, SIGTERM, false, false,
                   "call ended (last status 487)",
                   then_failed({"Waiting for remote party... failed!\n"}),
                   {"Waiting for remote party", "err  ovconfig] failed!", "Call hangup",
                    "unregistered successfully", std::string(kFinal) + "5\n"}},
        SignalCase{"SigtermInCountdown", countdown_args, "Tout: 59 sec", 300, SIGTERM, false,
                   false, nullptr,
                   then_failed({"\rTout: 59 sec   \nWaiting time for incoming call has expired.\n"}),
                   {"Waiting time for incoming call has expired.", "unregistered successfully",
                    std::string(kFinal) + "10\n"}},
        SignalCase{"SighupInCountdown", countdown_args, "Tout: 59 sec", 300, SIGHUP, false,
                   false, nullptr, kFailedFinal, {std::string(kFinal) + "10\n"}},
        SignalCase{"SigtermInTransfer", transfer_args, "Data transfer... ", 1500, SIGTERM, false,
                   false, "call ended", then_failed({"Data transfer... "}),
                   {"Starting M2M session", "Transfer terminated, result = 6", "Call hangup",
                    "unregistered successfully", std::string(kFinal) + "9\n"}},
        // On a terminal: the countdown has it in raw mode, Ctrl-C still stops.
        SignalCase{"CtrlCInCountdown", countdown_args, "Tout: 59 sec", 1500, SIGINT, true, true,
                   nullptr, kFailedFinal, {std::string(kFinal) + "10\n"}},
        SignalCase{"SigtermInCountdownOnTerminal", countdown_args, "Tout: 59 sec", 1500, SIGTERM,
                   true, false, nullptr, kFailedFinal, {std::string(kFinal) + "10\n"}},
        SignalCase{"CtrlCInTransfer", transfer_args, "Data transfer... ", 1500, SIGINT, true,
                   true, "call ended", kFailedFinal,
                   {"Transfer terminated, result = 6", "Call hangup",
                    std::string(kFinal) + "9\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Once started, the tool's command line in the process list holds neither
// password: it overwrote them in its own argument memory.
TEST(ProcessList, ShowsNeitherPassword) {
    E2eRun run;
    run.start_tool(with(run.account_args(), {"-w", "60", "unit"}));
    ASSERT_TRUE(run.wait_console("Tout: 59 sec", 30000));
    std::string cmdline = read_text("/proc/" + std::to_string(run.tool_pid()) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(cmdline.find("toolpass"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(kServicePassword), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(" -p xxxxxxxx -l "), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(" -u tool "), std::string::npos) << "the rest stays readable: " << cmdline;
    run.signal_tool(SIGTERM);
    run.wait_tool(15);
}

}  // namespace
