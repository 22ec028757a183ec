// Strangers on the network while the tool waits for the unit: the unit's own
// number calling the tool directly, not through the server, and a scanner
// that floods INVITEs, asks OPTIONS and STUN and, during the call, sends a
// BYE and a re-INVITE with made-up tags, each from a loopback address of the
// test's own. The tool answers none
// of them and sends them nothing (tshark on both addresses), names each
// once in its log, goes on counting down, and the unit's call through the
// server is answered and the session succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e_expect.h"
#include "reliability_fixture.h"
#include "support/own_address.h"
#include "support/tshark_capture.h"
#include "support/udp_socket.h"
#include "testbed/sipp_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;
const std::string kCaller = own_loopback_address();   // the unit's number, straight to the tool
const std::string kScanner = own_loopback_address();  // anyone else

// A request to the tool's SIP port from `from`.
std::string request(const std::string& method, const UdpSocket& from, int tool_port,
                    const std::string& call_id, const std::string& to_tag = "") {
    static int counter = 0;
    int branch = ++counter;
    std::string host = "127.0.0.1:" + std::to_string(tool_port);
    std::ostringstream m;
    m << method << " sip:tool@" << host << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP " << from.address() << ";branch=z9hG4bK-scan-" << branch << "\r\n"
      << "Max-Forwards: 70\r\n"
      << "From: <sip:unit@" << from.address() << ">;tag=scan" << branch << "\r\n"
      << "To: <sip:tool@" << host << ">" << (to_tag.empty() ? "" : ";tag=" + to_tag) << "\r\n"
      << "Call-ID: " << call_id << "\r\n"
      << "CSeq: 20 " << method << "\r\n"
      << "Contact: <sip:unit@" << from.address() << ">\r\n"
      << "Content-Length: 0\r\n\r\n";
    return m.str();
}

std::string call_id_of(const std::string& unit_log) {
    static const std::regex id(R"(call confirmed, Call-ID (\S+))");
    std::smatch m;
    return std::regex_search(unit_log, m, id) ? m[1].str() : "none";
}

size_t lines_with(const std::string& log, const std::string& a, const std::string& b) {
    std::istringstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    return n;
}

TEST(Stranger, GetsNothingAndTheUnitsCallThroughTheServerSucceeds) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    E2eRun run;
    // What reaches either stranger from elsewhere (the unit's engine probes
    // its own address).
    std::string to = "udp and ((dst host " + kCaller + " and not src host " + kCaller +
                     ") or (dst host " + kScanner + " and not src host " + kScanner + "))";
    Capture cap(to, (run.dir() / "strangers.pcap").string());
    ASSERT_TRUE(cap.ready());
    std::vector<std::string> args = run.account_args();
    for (const char* a : {"-w", "60", "unit"}) args.push_back(a);
    args.push_back(run.write("p.cfg", kOrvex).string());
    run.start_tool(args);
    ASSERT_TRUE(run.wait_console("Tout:"));
    int port = tool_sip_port(run);
    ASSERT_GT(port, 0);

    // The unit's number, calling the tool's port directly.
    run.write("direct.service", std::string(kServicePassword) + "\n");
    ChildProcess direct;
    direct.start({VESK_SIM_UNIT_PATH, "--model", "sha256", "--service-password-file",
                  (run.dir() / "direct.service").string(), "--address", kCaller, "--call",
                  "sip:tool@127.0.0.1:" + std::to_string(port), "--from-user", "unit",
                  "--log-file", (run.dir() / "direct.log").string(), "--timeout", "60"},
                 run.dir(), run.dir() / "direct.out", run.dir() / "direct.err");
    UdpSocket scanner(kScanner);
    for (int i = 0; i < 1000; ++i) {
        scanner.send(port, request("INVITE", scanner, port, "scan-" + std::to_string(i)));
        if (i % 100 == 99) std::this_thread::sleep_for(5ms);
    }
    scanner.send(port, request("OPTIONS", scanner, port, "scan-options"));
    // A STUN binding request (RFC 5389, no attributes): libre would answer it.
    scanner.send(port, std::string{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, char(0xA4), 0x42} +
                           "stranger-tx1");
    EXPECT_TRUE(scanner.receive(1000).empty());
    // The countdown goes on with nothing answered.
    EXPECT_TRUE(run.wait_console("Tout: 50 sec", 15000));
    direct.kill_and_wait();

    run.start_unit("sha256", {"--call", "sip:tool@" + run.server().address()});
    ASSERT_TRUE(run.wait_console("Data transfer... ", 30000));
    std::string call_id = call_id_of(run.unit_log());
    scanner.send(port, request("BYE", scanner, port, call_id, "made-up"));
    scanner.send(port, request("INVITE", scanner, port, call_id, "made-up"));
    EXPECT_TRUE(scanner.receive(1000).empty());

    ToolResult r = finish_watched_session(run, cap, "strangers");
    EXPECT_EQ(lines_with(r.log, "refused", std::string("from ") + kCaller), 1u) << r.log;
    EXPECT_EQ(lines_with(r.log, "refused", std::string("from ") + kScanner), 1u) << r.log;
    EXPECT_EQ(lines_with(r.log, "Received call from", ""), 1u) << r.log;
    expect_no_secrets_anywhere(run, r);
}

// At the tool's end the line is gone and only the local account is left
// while the stop waits for an un-REGISTER that the registrar never answers:
// a stranger probing then still gets nothing (nor during the countdown).
TEST(Stranger, GetsNothingWhileTheToolWaitsForAnUnansweredUnregister) {
    E2eRun run;
    SippRunner registrar;
    registrar.start("reg_unreg_silent.xml");
    run.start_tool({"-s", registrar.address(), "-u", "tool", "-p", "toolpass", "-l", "1", "-w", "2",
                    "unit"});
    ASSERT_TRUE(run.wait_console("Tout:"));
    int port = tool_sip_port(run);
    ASSERT_GT(port, 0);
    UdpSocket stranger(own_loopback_address());
    std::atomic<bool> ended{false};
    std::atomic<int> after_countdown{0};
    std::thread prober([&] {
        for (int i = 0; !ended; ++i) {
            stranger.send(port, request(i % 2 ? "OPTIONS" : "INVITE", stranger, port, "end-" + std::to_string(i)));
            stranger.send(port, std::string{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, char(0xA4), 0x42} + "stranger-tx2");
            // Looks once (and waits 20 ms when the line is not there yet).
            if (run.wait_console("Waiting time for incoming call has expired.", 1)) {
                ++after_countdown;
                std::this_thread::sleep_for(20ms);
            }
        }
    });
    ToolResult r = run.wait_tool();
    ended = true;
    prober.join();
    registrar.stop();
    EXPECT_EQ(r.exit_code, 10) << r.console << "\n--- log\n" << r.log;
    EXPECT_GT(after_countdown.load(), 0) << "no probe while the tool ended";
    std::string got;
    for (const std::string& m : stranger.receive(400)) got += m.substr(0, m.find("\r\n")) + "; ";
    EXPECT_EQ(got, "");
    EXPECT_EQ(lines_with(r.log, "refused", "from " + stranger.ip() + ":"), 1u) << r.log;
}

}  // namespace
