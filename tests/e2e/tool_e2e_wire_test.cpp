// Whole sessions of the tool on the wire (tshark on the SIP server's port):
// every request and response the tool sends names it in exactly one
// User-Agent header and in no Server header, and the call ends (BYE or
// CANCEL) before the line is unregistered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/tshark_capture.h"
#include "testbed/sipp_runner.h"

namespace {

const char* const kToolAgent = "Vesk Config Tool (v2.8.5.33.25)";
const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The unit, started anew (its ready file from an earlier start removed).
void restart_unit(E2eRun& run, const std::vector<std::string>& extra) {
    std::error_code ec;
    std::filesystem::remove(run.dir() / "unit.ready", ec);
    run.start_unit("sha256", extra);
}

struct Case {
    const char* name;
    std::function<std::vector<std::string>(E2eRun&)> args;  // the unit started as needed
    std::function<void(E2eRun&)> during;                    // while the tool runs
    int exit_code;
    std::vector<std::string> tool_sends;  // methods and status codes
    const char* call_end;                 // the request that ends the call
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

class ToolWire : public ::testing::TestWithParam<Case> {};

TEST_P(ToolWire, OneUserAgentAndTheCallEndsBeforeTheLine) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    const Case& c = GetParam();
    E2eRun run;
    Capture cap("udp port " + std::to_string(run.server().port()),
                (run.dir() / "sip.pcap").string());
    ASSERT_TRUE(cap.ready());
    run.start_tool(c.args(run));
    if (c.during) c.during(run);
    ToolResult r = run.wait_tool();
    run.wait_unit();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last answers
    cap.stop();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console << "\n--- log\n" << r.log;
    EXPECT_EQ(r.errors, "");

    std::vector<SipPacket> msgs = cap.sip();
    int tool = 0;
    for (const SipPacket& m : msgs)
        if (m.method == "REGISTER" && m.from_user == "tool" && !tool) tool = m.src_port;
    ASSERT_GT(tool, 0) << "no REGISTER of the tool";
    std::ostringstream seen;
    std::set<std::string> sent;
    int call_end = 0, unreg = 0;
    for (const SipPacket& m : msgs) {
        if (m.src_port != tool) continue;
        seen << m.what() << ": User-Agent x" << m.user_agents.size() << ", Server x"
             << m.servers.size() << "\n";
        EXPECT_EQ(m.user_agents, std::vector<std::string>{kToolAgent}) << m.what();
        EXPECT_TRUE(m.servers.empty()) << m.what() << " has a Server header";
        sent.insert(m.method.empty() ? std::to_string(m.status) : m.method);
        if (m.method == c.call_end && !call_end) call_end = m.frame;
        if (m.method == "REGISTER" && m.expires == 0 && !unreg) unreg = m.frame;
    }
    for (const std::string& s : c.tool_sends)
        EXPECT_TRUE(sent.count(s)) << "the tool sent no " << s << "\n" << seen.str();
    EXPECT_GT(call_end, 0) << seen.str();
    EXPECT_GT(unreg, call_end) << c.call_end << " before the un-REGISTER\n" << seen.str();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ToolWire,
    ::testing::Values(
        Case{"CallingTheUnit",
             [](E2eRun& run) {
                 run.start_unit("sha256");
                 return with(run.account_args(), {"unit", run.write("p.cfg", kOrvex).string()});
             },
             nullptr, 0, {"REGISTER", "INVITE", "ACK", "BYE"}, "BYE"},
        // 30 s of ringing, then the tool gives up: CANCEL, and the ACK of
        // the 487 that the server relays.
        Case{"CallingAUnitThatNeverAnswers",
             [](E2eRun& run) {
                 run.start_unit("sha256", {"--no-answer"});
                 return with(run.account_args(), {"unit"});
             },
             nullptr, 5, {"REGISTER", "INVITE", "CANCEL", "ACK"}, "CANCEL"},
        // A call from another number (603), the unit's call (100, 180, 200)
        // and, during the transfer, a second call (486).
        Case{"WaitingForTheUnit",
             [](E2eRun& run) {
                 return with(run.account_args(),
                             {"-w", "40", "unit", run.write("p.cfg", kOrvex).string()});
             },
             [](E2eRun& run) {
                 ASSERT_TRUE(run.wait_console("Tout:"));
                 std::string tool_uri = "sip:tool@" + run.server().address();
                 restart_unit(run, {"--call", tool_uri, "--from-user", "4711"});
                 run.wait_unit(15000);
                 restart_unit(run, {"--call", tool_uri});
                 ASSERT_TRUE(run.wait_console("Data transfer... ", 60000));
                 SippRunner second;
                 second.start("uac_second_invite.xml", run.server().address(), {"-s", "tool"});
                 EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.errors();
             },
             0, {"REGISTER", "100", "180", "200", "486", "603", "BYE"}, "BYE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
