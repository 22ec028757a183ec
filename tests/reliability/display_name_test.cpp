// A caller that is not the unit, calling through the server as user mallory
// under a display name that looks like the unit's address, while the tool
// waits for the unit (-w): the server relays such a call as it came. The tool
// declines it (603, no 200) and sends the caller nothing but that answer
// through the server: no RTP, no digit (tshark on the caller's own address).
// A stranger's request whose method carries terminal control bytes reaches
// the log escaped. Then the unit's call through the server succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_expect.h"
#include "reliability_fixture.h"
#include "support/own_address.h"
#include "support/tshark_capture.h"
#include "support/udp_socket.h"
#include "testbed/sipp_runner.h"

namespace {

using namespace std::chrono_literals;

const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;

size_t lines_with(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
}

// The first byte of text outside printable ASCII other than a line end, or
// npos.
size_t raw_control_byte(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < 0x20 || c > 0x7e)) return i;
    }
    return std::string::npos;
}

// A request from `from` whose method holds an escape sequence, a fake line
// and a Unicode line separator.
std::string painted_request(const UdpSocket& from, int tool_port) {
    std::string host = "127.0.0.1:" + std::to_string(tool_port);
    std::ostringstream m;
    m << "OPTIONS\x1b[2K\x1b[1A\x08\x0b\x0c\x85\xe2\x80\xa8 sip:tool@" << host << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP " << from.address() << ";branch=z9hG4bK-paint\r\n"
      << "Max-Forwards: 70\r\n"
      << "From: <sip:unit@" << from.address() << ">;tag=paint\r\n"
      << "To: <sip:tool@" << host << ">\r\n"
      << "Call-ID: paint-1\r\n"
      << "CSeq: 1 OPTIONS\r\n"
      << "Content-Length: 0\r\n\r\n";
    return m.str();
}

TEST(DisplayName, SpoofingCallerIsDeclinedAndTheUnitsCallSucceeds) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    E2eRun run;
    const std::string caller = own_loopback_address();
    // Everything that reaches the caller other than the server's SIP.
    std::string filter = "udp and dst host " + caller + " and not (src host 127.0.0.1 and src port " +
                         std::to_string(run.server().port()) + ")";
    Capture cap(filter, (run.dir() / "caller.pcap").string());
    ASSERT_TRUE(cap.ready());
    std::vector<std::string> args = run.account_args();
    for (const char* a : {"-w", "90", "unit"}) args.push_back(a);
    args.push_back(run.write("p.cfg", kOrvex).string());
    run.start_tool(args);
    ASSERT_TRUE(run.wait_console("Tout:"));

    // The unit's address as a quoted display name, once alone and once in
    // angle brackets inside the quotes.
    for (const std::string& name :
         {std::string("\"sip:unit@127.0.0.1\""), std::string("\"x <sip:unit@127.0.0.1> y\"")}) {
        SippRunner spoof;
        spoof.start("uac_display_name_603.xml", run.server().address(),
                    {"-s", "tool", "-i", caller, "-mi", caller, "-set", "dname", name});
        EXPECT_EQ(spoof.wait(30s), 0) << name << "\n" << spoof.messages() << spoof.errors();
        EXPECT_EQ(spoof.messages().find("SIP/2.0 200"), std::string::npos) << spoof.messages();
    }

    int port = tool_sip_port(run);
    ASSERT_GT(port, 0);
    UdpSocket painter(own_loopback_address());
    painter.send(port, painted_request(painter, port));
    EXPECT_TRUE(painter.receive(1000).empty());

    run.start_unit("sha256", {"--call", "sip:tool@" + run.server().address()});
    ToolResult r = finish_watched_session(run, cap, "the caller");
    EXPECT_EQ(lines_with(r.log, "Received call from"), 1u) << r.log;
    EXPECT_EQ(lines_with(r.log, "Received call from 'unit'"), 1u) << r.log;
    EXPECT_EQ(lines_with(r.log, "mallory"), 0u) << "a declined caller is not reported\n" << r.log;
    // The refused request is named, if at all, with its bytes escaped.
    EXPECT_EQ(raw_control_byte(r.log), std::string::npos) << r.log;
    if (lines_with(r.log, "[2K") > 0) {
        EXPECT_EQ(lines_with(r.log, "OPTIONS\\x1B[2K\\x1B[1A\\x08\\x0B\\x0C\\x85\\xE2\\x80\\xA8"), 1u)
            << r.log;
    }
    expect_no_secrets_anywhere(run, r);
}

}  // namespace
