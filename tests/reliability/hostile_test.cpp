// Hostile input on the tool's SIP and RTP ports while a session runs:
// malformed and foreign SIP requests (a raw sender and sipp), RTP from a third
// address with telephone events and other SSRCs, truncated and malformed RTP
// from a third address and from the unit's own (through the media relay), and
// RTCP garbage; and a unit behind a NAT, whose RTP comes from another port
// than its SDP names, with forged events from a third address. The session
// must go on and succeed, and no foreign digit may reach the transfer: the
// digits the tool's log received are exactly the unit's. Nothing of the SIP
// stack reaches the console or standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_expect.h"
#include "reliability_fixture.h"
#include "testbed/sipp_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;

struct Ports {
    pid_t pid = -1;
    int sip = 0, rtp = 0;
    int injection = 0;  // the relay's port whose packets reach the tool from the unit's address
};

// Follows the session to its transfer and finds the tool's SIP port (its
// first socket on 127.0.0.1) and its call's RTP port (its socket on any
// address).
Ports follow_to_transfer(E2eRun& run) {
    Ports p;
    EXPECT_TRUE(run.wait_console("Data transfer... "));
    p.pid = process_in(run, VESK_TOOL_PATH);
    std::string all;
    for (const std::string& a : udp_addresses(p.pid)) {
        int port = std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
        if (a.rfind("0100007F:", 0) == 0 && p.sip == 0) p.sip = port;
        if (a.rfind("00000000:", 0) == 0) p.rtp = port;
        all += a + " ";
    }
    EXPECT_TRUE(p.sip && p.rtp) << "the tool's sockets: " << all;
    return p;
}

std::string call_id_of(const std::string& unit_log) {
    static const std::regex id(R"(call confirmed, Call-ID (\S+))");
    std::smatch m;
    return std::regex_search(unit_log, m, id) ? m[1].str() : "none";
}

// A SIP request to the tool from sender; extra headers and body as given.
std::string request(const std::string& method, const Udp& from, int tool_port,
                    const std::string& call_id, const std::string& headers,
                    const std::string& body, const std::string& content_length = "") {
    std::string host = "127.0.0.1:" + std::to_string(tool_port);
    std::string me = "127.0.0.1:" + std::to_string(from.port());
    std::ostringstream m;
    m << method << " sip:tool@" << host << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP " << me << ";branch=z9hG4bK-hostile-" << std::rand() << "\r\n"
      << "Max-Forwards: 70\r\n"
      << "From: <sip:mallory@" << me << ">;tag=m" << std::rand() << "\r\n"
      << "To: <sip:tool@" << host << ">\r\n"
      << "Call-ID: " << call_id << "\r\n"
      << "CSeq: 7 " << method << "\r\n"
      << "Contact: <sip:mallory@" << me << ">\r\n"
      << headers
      << "Content-Length: " << (content_length.empty() ? std::to_string(body.size()) : content_length)
      << "\r\n\r\n"
      << body;
    return m.str();
}

const std::string kSdp =
    "v=0\r\no=m 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";

// Malformed and foreign SIP, each from its own socket; returns the answers.
std::string sip_storm(const Ports& p, const std::string& call_id) {
    std::string seen;
    auto shot = [&](const std::string& what, const std::function<std::string(const Udp&)>& make) {
        Udp u;
        u.send(p.sip, make(u));
        seen += what + ": " + u.status_lines(300) + "\n";
    };
    auto sdp_invite = [&](const std::string& len) {
        return [&, len](const Udp& u) {
            return request("INVITE", u, p.sip, "hostile-cl@x", "Content-Type: application/sdp\r\n",
                           kSdp, len);
        };
    };
    shot("Content-Length too big", sdp_invite("5000"));
    shot("Content-Length negative", sdp_invite("-1"));
    shot("Content-Length not a number", sdp_invite("abc"));
    shot("huge header", [&](const Udp& u) {
        return request("OPTIONS", u, p.sip, "hostile-huge@x",
                       "X-Huge: " + std::string(60000, 'a') + "\r\n", "");
    });
    shot("many headers", [&](const Udp& u) {
        std::string h;
        for (int i = 0; i < 2000; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
        return request("OPTIONS", u, p.sip, "hostile-many@x", h, "");
    });
    shot("NUL bytes", [&](const Udp& u) {
        std::string m = request("OPTIONS", u, p.sip, "hostile-nul@x", "", "");
        m.insert(20, std::string("\0\0\0", 3));
        return m;
    });
    shot("NUL in body", [&](const Udp& u) {
        return request("MESSAGE", u, p.sip, "hostile-nulbody@x", "Content-Type: text/plain\r\n",
                       std::string("C0123\0D", 7));
    });
    shot("unknown method", [&](const Udp& u) {
        return request("FROBNICATE", u, p.sip, "hostile-frob@x", "", "");
    });
    shot("truncated request", [&](const Udp& u) {
        std::string m = request("OPTIONS", u, p.sip, "hostile-cut@x", "", "");
        return m.substr(0, m.find("From: ") + 9);  // ends inside a header, no blank line
    });
    shot("garbage", [&](const Udp&) { return std::string("\x01\x02 not sip at all \xff\xfe"); });
    shot("empty", [&](const Udp&) { return std::string(); });
    shot("response to nothing", [&](const Udp& u) {
        std::string m = request("INVITE", u, p.sip, "hostile-resp@x", "", "");
        return "SIP/2.0 200 OK" + m.substr(m.find("\r\n"));
    });
    shot("BYE with a wrong tag", [&](const Udp& u) {
        std::string m = request("BYE", u, p.sip, call_id, "", "");
        size_t to = m.find("To: ");
        return m.insert(m.find("\r\n", to), ";tag=not-the-dialog");
    });
    shot("BYE without tags", [&](const Udp& u) { return request("BYE", u, p.sip, call_id, "", ""); });
    shot("CANCEL for another call", [&](const Udp& u) {
        return request("CANCEL", u, p.sip, "another-call@x", "", "");
    });
    shot("re-INVITE with a wrong tag", [&](const Udp& u) {
        std::string m = request("INVITE", u, p.sip, call_id, "Content-Type: application/sdp\r\n", kSdp);
        size_t to = m.find("To: ");
        return m.insert(m.find("\r\n", to), ";tag=not-the-dialog");
    });
    return seen;
}

// Truncated and malformed RTP, each packet carrying (or cut from) an event
// of `code`, handed to send.
void broken_rtp(const std::function<void(const std::string&)>& send, uint16_t& seq, uint32_t ts,
                int code) {
    for (size_t len = 0; len < 16; ++len)
        send(rtp(101, true, seq++, ts, 1, event(code, false, 160)).substr(0, len));
    std::string csrc = rtp(101, false, seq++, ts, 2, event(code, false, 160));
    csrc[0] = char(0x8f);  // 15 CSRCs that are not there
    send(csrc);
    std::string ext = rtp(101, false, seq++, ts, 3, std::string("\xbe\xde\xff\xff", 4));
    ext[0] = char(0x90);  // an extension longer than the packet
    send(ext);
    std::string ext2 = rtp(101, false, seq++, ts, 3, std::string("\xbe\xde\x00\x02", 4) +
                                                         event(code, false, 160));
    ext2[0] = char(0x90);  // one word longer than the packet
    send(ext2);
    std::string pad = rtp(101, false, seq++, ts, 4, event(code, false, 160) + "\xff");
    pad[0] = char(0xa0);  // padding longer than the payload
    send(pad);
    std::string pad0 = rtp(101, false, seq++, ts, 4, event(code, false, 160) + std::string(1, '\0'));
    pad0[0] = char(0xa0);  // a padding count of zero
    send(pad0);
    send(std::string("\x00\x00\x00\x00", 4));
}

// Foreign RTP from a third address for about `seconds`.
void rtp_storm(const Ports& p, int seconds) {
    Udp third;
    uint16_t seq = 1;
    uint32_t ts = 1000;
    const int digits[] = {14, 0, 6, 9, 1, 15};  // "C0691D": a whole frame
    auto send = [&](const std::string& d) { third.send(p.rtp, d); };
    for (int round = 0; round < seconds * 2; ++round) {
        uint32_t ssrc = 0x1000u + static_cast<uint32_t>(round);
        int code = digits[round % 6];
        for (int k = 0; k < 6; ++k, ++seq)
            third.send(p.rtp, rtp(101, k == 0, seq, ts, ssrc, event(code, k >= 3, uint16_t(160 * (k + 1)))));
        ts += 1600;
        // Another SSRC on the audio payload types.
        third.send(p.rtp, rtp(0, false, seq++, ts, 0xdeadbeef, std::string(160, '\x7f')));
        third.send(p.rtp, rtp(8, true, seq++, ts, 0, std::string(160, '\x55')));
        broken_rtp(send, seq, ts, code);
        // RTCP garbage, on the RTP port and the one above.
        std::string rtcp = std::string("\x80\xc8\x00\x06", 4) + std::string(24, '\xaa');
        third.send(p.rtp, rtcp);
        third.send(p.rtp + 1, rtcp);
        third.send(p.rtp + 1, std::string("\x81\xcb\xff\xff", 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Truncated and malformed RTP from the unit's own address and port (the
// relay's injection port) for about `seconds`: past the source check, so the
// RTP reader itself must refuse each one.
void broken_rtp_from_the_unit(const Ports& p, int seconds) {
    Udp sender;
    uint16_t seq = 1;
    uint32_t ts = 1000;
    auto send = [&](const std::string& d) { sender.send(p.injection, d); };
    for (int round = 0; round < seconds * 2; ++round) {
        broken_rtp(send, seq, ts, round % 16);
        ts += 1600;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

std::vector<std::string> with_params(E2eRun& run) {
    std::vector<std::string> a = run.account_args();
    a.push_back("unit");
    a.push_back(run.write("params.cfg", kOrvex).string());
    return a;
}

enum class MediaPath {
    kDirect,  // the unit's RTP straight to the tool
    kRelay,   // through the relay, whose injection port speaks as the unit
    kNat,     // through the relay as a NAT: from another port than the unit's SDP names
};

struct Case {
    const char* name;
    MediaPath path;
    // Sends the hostile input while the transfer runs; returns a record of
    // what came back, for the failure message.
    std::function<std::string(E2eRun&, const Ports&)> attack;
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

class Hostile : public ::testing::TestWithParam<Case> {};

TEST_P(Hostile, SessionGoesOnUntouched) {
    const Case& c = GetParam();
    E2eRun run;
    std::optional<MediaRelay> relay;
    if (c.path != MediaPath::kDirect) relay.emplace(run.dir(), Impairment{}, 1, c.path == MediaPath::kNat);
    run.start_unit("sha256", relay ? relay->unit_flags() : std::vector<std::string>{});
    run.start_tool(with_params(run));
    Ports p = follow_to_transfer(run);
    if (relay) p.injection = relay->injection_port();
    ASSERT_GT(p.sip, 0);
    ASSERT_GT(p.rtp, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string answers = c.attack(run, p);
    run.write("answers.txt", answers);  // kept with VESK_KEEP_E2E=1
    ToolResult r = run.wait_tool();
    run.wait_unit(15000);
    std::string stats = relay ? relay->stop() : "";
    std::string context = "answers:\n" + answers + "--- relay\n" + stats + "--- console\n" +
                          r.console + "\n--- log\n" + r.log + "\n--- unit\n" + run.unit_log();
    EXPECT_EQ(r.exit_code, 0) << context;
    EXPECT_EQ(run.kept().value_or("<nothing kept>"), kUsageParams) << context;
    EXPECT_EQ(tool_received_digits(r.log), unit_sent_digits(run.unit_log()))
        << "a foreign digit reached the transfer\n" << context;
    EXPECT_EQ(r.log.find("Invalid message received"), std::string::npos) << context;
    EXPECT_EQ(r.errors, "") << "nothing of the SIP stack on standard error\n" << context;
    static const std::regex tool_texts(
        "Registering to SIP server\\.\\.\\. ok\\.\n"
        "Calling '[^'\n]*'\\.\\.\\. ok\\.\n"
        "Waiting for remote party\\.\\.\\. ok\\.\n"
        "Initializing\\.\\.\\. ok\\.\n"
        "Data transfer\\.\\.\\. (\rData transfer\\.\\.\\. [0-9]+%  )*"
        "\rData transfer complete\\.\n"
        "\nParameters transfer succeeded\\.\n");
    EXPECT_TRUE(std::regex_match(r.console, tool_texts))
        << "the console holds the tool's texts only\n" << context;
    expect_no_secrets_anywhere(run, r);
    if (c.path == MediaPath::kRelay) {
        // The broken packets did reach the tool from the unit's address.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(injected=(\d+))"))) << stats;
        EXPECT_GT(std::stoi(m[1].str()), 100) << stats;
    }
    if (c.path == MediaPath::kNat) {
        // The tool's RTP went to where the unit's really came from.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(to_unit in=(\d+))"))) << stats;
        EXPECT_GT(std::stoi(m[1].str()), 100) << stats;
    }
}

// The same SIP storm while the tool waits for the unit's call (-w): the wait
// runs out as usual, standard error stays empty and the console shows the
// tool's texts alone.
TEST(HostileWhileWaiting, StraySipLeavesTheConsoleClean) {
    E2eRun run;
    std::vector<std::string> args = run.account_args();
    for (const char* a : {"-w", "8", "unit"}) args.push_back(a);
    run.start_tool(args);
    ASSERT_TRUE(run.wait_console("\rTout: 8 sec"));
    Ports p;
    p.pid = process_in(run, VESK_TOOL_PATH);
    for (const std::string& a : udp_addresses(p.pid))
        if (a.rfind("0100007F:", 0) == 0 && p.sip == 0)
            p.sip = std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
    ASSERT_GT(p.sip, 0);
    std::string answers = sip_storm(p, "no-such-call@x");
    ToolResult r = run.wait_tool(60);
    std::string context = "answers:\n" + answers + "--- console\n" + r.console + "\n--- stderr\n" +
                          r.errors + "\n--- log\n" + r.log;
    EXPECT_EQ(r.exit_code, 10) << context;
    EXPECT_EQ(r.errors, "") << context;
    std::string countdown;
    for (int k = 8; k > 0; --k) countdown += "\rTout: " + std::to_string(k) + " sec   ";
    EXPECT_EQ(r.console, "Registering to SIP server... ok.\n"
                         "Waiting 8 secs for incoming call... (press ESC to cancel)\n" +
                             countdown +
                             "\nWaiting time for incoming call has expired.\n"
                             "\nParameters transfer failed.\n")
        << context;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, Hostile,
    ::testing::Values(
        Case{"MalformedAndForeignSip", MediaPath::kDirect,
             [](E2eRun& run, const Ports& p) {
                 std::string seen = sip_storm(p, call_id_of(run.unit_log()));
                 // A second call while the first runs, by sipp.
                 SippRunner second;
                 second.start("uac_second_invite.xml", "127.0.0.1:" + std::to_string(p.sip),
                              {"-s", "tool"});
                 int st = second.wait(std::chrono::seconds(20));
                 seen += "sipp second INVITE: status " + std::to_string(st) + "\n" +
                         second.errors() + "\n";
                 EXPECT_EQ(st, 0) << seen << second.messages();
                 // Once more, later in the transfer.
                 std::this_thread::sleep_for(std::chrono::seconds(10));
                 return seen + sip_storm(p, call_id_of(run.unit_log()));
             }},
        Case{"ForeignAndBrokenRtp", MediaPath::kDirect,
             [](E2eRun&, const Ports& p) {
                 rtp_storm(p, 20);
                 return std::string();
             }},
        Case{"BrokenRtpFromTheUnitsAddress", MediaPath::kRelay,
             [](E2eRun&, const Ports& p) {
                 broken_rtp_from_the_unit(p, 20);
                 return std::string();
             }},
        Case{"UnitBehindNatWithForeignRtp", MediaPath::kNat,
             [](E2eRun&, const Ports& p) {
                 rtp_storm(p, 20);
                 return std::string();
             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
