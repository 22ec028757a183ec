// Who reaches the engine: with an account registered at the test bed's
// Kamailio (127.0.0.1), a stranger on a loopback address of the test's own
// gets no answer to any request outside a dialog, nor to STUN, and is named
// once in the log however much it sends; the same requests relayed by the
// server are answered; requests inside a dialog count by their dialog, not
// by their source; the setting turned off takes strangers again. Without a
// registered account the engine's named SIP server decides; a name that does
// not resolve admits nobody. A forged response that looks like the engine's
// own transport probe is logged.
#include <algorithm>
#include <mutex>
#include <regex>
#include <sstream>

#include "engine_fixture.h"
#include "support/own_address.h"
#include "support/udp_socket.h"
#include "testbed/sip_server.h"
#include "testbed/sipp_runner.h"

namespace {

using namespace std::chrono_literals;

const std::string kStranger = own_loopback_address();

std::mutex g_log_mu;
std::string g_log;
void keep_log(int, const char* data, int len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log.append(data, static_cast<size_t>(len));
}
std::string log_text() {
    std::lock_guard<std::mutex> g(g_log_mu);
    return g_log;
}
size_t log_count(const std::string& text) {
    std::string log = log_text();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

struct Dialog {
    std::string call_id, from_tag, to_tag;  // as the request's sender writes them
};

// A request from `from` to the user "tool" at host:port (the engine, or the
// server that relays it). Tags as given; an INVITE carries an offer.
std::string request(const std::string& method, const UdpSocket& from, const std::string& host,
                    const Dialog& d, int cseq = 1) {
    static int branch = 0;
    std::string body;
    if (method == "INVITE")
        body = "v=0\r\no=s 1 1 IN IP4 " + from.ip() + "\r\ns=-\r\nc=IN IP4 " + from.ip() +
               "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    std::ostringstream m;
    m << method << " sip:tool@" << host << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP " << from.address() << ";rport;branch=z9hG4bK-gate-" << ++branch
      << "\r\n"
      << "Max-Forwards: 70\r\n"
      << "From: <sip:unit@" << from.address() << ">;tag=" << d.from_tag << "\r\n"
      << "To: <sip:tool@" << host << ">" << (d.to_tag.empty() ? "" : ";tag=" + d.to_tag) << "\r\n"
      << "Call-ID: " << d.call_id << "\r\n"
      << "CSeq: " << cseq << " " << method << "\r\n"
      << "Contact: <sip:unit@" << from.address() << ">\r\n"
      << (body.empty() ? "" : "Content-Type: application/sdp\r\n")
      << (method == "MESSAGE" ? "Content-Type: text/plain\r\n" : "")
      << "Content-Length: " << (method == "MESSAGE" ? 2 : body.size()) << "\r\n\r\n"
      << (method == "MESSAGE" ? "hi" : body);
    return m.str();
}

// A STUN binding request (RFC 5389): no attributes.
std::string stun_binding_request() {
    std::string s = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, char(0xA4), 0x42};
    return s + "gate-test-tx";
}

// The value of a header's tag parameter in the first message of a sipp log
// that starts with `first_line` ("SIP/2.0 200 OK").
std::string tag_in(const std::string& log, const std::string& first_line, const char* header) {
    size_t at = log.find(first_line);
    if (at == std::string::npos) return std::string();
    std::regex re(std::string("\n") + header + ":[^\n]*;tag=([^;\r\n]+)");
    std::smatch m;
    std::string rest = log.substr(at);
    return std::regex_search(rest, m, re) ? m[1].str() : std::string();
}

class GateTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log.clear();
        }
        log_cb = keep_log;
        server.start();
        start_engine();
    }
    void TearDown() override {
        EngineTest::TearDown();
        server.stop();
    }
    // The account "tool" at the server; true once it is registered.
    bool register_tool(bool server_only = true) {
        id_ = "sip:tool@" + server.address();
        reg_ = "sip:" + server.address();
        sipua_acc_config c = digest_account(id_, reg_, user_, password_);
        c.sip_from_server_only = server_only ? SIPUA_TRUE : SIPUA_FALSE;
        EXPECT_EQ(sipua_acc_add(&c, SIPUA_TRUE, &acc_), 0);  // the default, as the tool's line
        return rec.wait([&](const std::vector<EngineEvent>& v) {
            return std::any_of(v.begin(), v.end(), [&](const EngineEvent& e) {
                return e.kind == "reg" && e.id == acc_ && e.b == 200;
            });
        });
    }
    std::string engine_host() const { return "127.0.0.1:" + std::to_string(port); }
    size_t incoming() {
        auto v = rec.all();
        return static_cast<size_t>(std::count_if(
            v.begin(), v.end(), [](const EngineEvent& e) { return e.kind == "incoming"; }));
    }

    SipServer server;
    int acc_ = -1;

private:
    std::string id_, reg_;
    const std::string user_ = "tool", password_ = "toolpass";
};

TEST_F(GateTest, StrangerGetsNoAnswerToAnyRequestOutsideADialogNorToStun) {
    ASSERT_TRUE(register_tool());
    UdpSocket stranger(kStranger), neighbour("127.0.0.1");
    const char* methods[] = {"OPTIONS", "INVITE", "MESSAGE", "BYE", "CANCEL", "REGISTER",
                             "SUBSCRIBE", "FROBNICATE"};
    for (const char* met : methods) {
        SCOPED_TRACE(met);
        Dialog d{std::string("gate-") + met, "s1", ""};
        stranger.send(port, request(met, stranger, engine_host(), d));
        EXPECT_EQ(stranger.status_lines(400), "");
    }
    stranger.send(port, stun_binding_request());
    EXPECT_TRUE(stranger.receive(400).empty()) << "STUN answered";
    EXPECT_EQ(incoming(), 0u);
    EXPECT_EQ(log_count("from " + kStranger), 1u) << log_text();
    EXPECT_NE(log_text().find("refused, not the account's server"), std::string::npos);

    // The server's address is trusted whatever the port.
    neighbour.send(port, request("OPTIONS", neighbour, engine_host(), Dialog{"gate-n", "n1", ""}));
    EXPECT_EQ(neighbour.status_lines(2000), "SIP/2.0 200 OK; ");
}

TEST_F(GateTest, RequestsRelayedByTheServerAreAnsweredAfterAFloodOfStrangers) {
    ASSERT_TRUE(register_tool());
    UdpSocket stranger(kStranger);
    for (int i = 0; i < 1000; ++i) {
        Dialog d{"flood-" + std::to_string(i), "f" + std::to_string(i), ""};
        stranger.send(port, request("INVITE", stranger, engine_host(), d));
        if (i % 100 == 99) std::this_thread::sleep_for(5ms);  // within the socket's buffer
    }
    EXPECT_TRUE(stranger.receive(1000).empty());
    EXPECT_EQ(incoming(), 0u);
    EXPECT_EQ(log_count("from " + kStranger), 1u);

    // The same stranger through the server: relayed, answered, relayed back.
    std::string via_server = server.address();
    stranger.send(server.port(),
                  request("OPTIONS", stranger, via_server, Dialog{"relayed-o", "r1", ""}));
    EXPECT_EQ(stranger.status_lines(3000), "SIP/2.0 200 OK; ");
    stranger.send(server.port(),
                  request("MESSAGE", stranger, via_server, Dialog{"relayed-m", "r2", ""}));
    EXPECT_EQ(stranger.status_lines(3000), "SIP/2.0 200 OK; ");
    EXPECT_TRUE(rec.wait_count("pager", -1, 1)) << log_text();
}

TEST_F(GateTest, DatagramsNeitherSipNorStunAreDroppedUnreadAndTheNextRequestIsAnswered) {
    ASSERT_TRUE(register_tool());
    UdpSocket stranger(own_loopback_address()), neighbour("127.0.0.1");
    const std::string junk[] = {
        std::string(65000, 'A'),
        "OPTIONS " + std::string(2000, 'a') + "\r\n\r\n",
        std::string("\x80\x00\x12\x34\xde\xad\xbe\xef\r\n\r\n", 12),
    };
    for (const UdpSocket* from : {&stranger, &neighbour})
        for (const std::string& j : junk) from->send(port, j);
    // Each is dropped before decoding: its own log line, never the decoder's.
    for (int i = 0; i < 250 && log_count("neither SIP nor STUN dropped") < 6; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log_count("neither SIP nor STUN dropped"), 6u) << log_text();
    EXPECT_EQ(log_count("undecodable"), 0u);
    neighbour.send(port, request("OPTIONS", neighbour, engine_host(), Dialog{"after-junk", "j1", ""}));
    EXPECT_EQ(neighbour.status_lines(2000), "SIP/2.0 200 OK; ");
    EXPECT_EQ(stranger.status_lines(400), "");
}

TEST_F(GateTest, InDialogRequestsCountByTheirDialogNotByTheirSource) {
    ASSERT_TRUE(register_tool());
    SippRunner callee;
    callee.start("uas_answer.xml");
    std::string uri = "sip:svc@" + callee.address();
    sipua_str_t suri = S(uri);
    sipua_call_id call = -1;
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &call), 0);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        return std::any_of(v.begin(), v.end(), [&](const EngineEvent& e) {
            return e.kind == "state" && e.id == call && e.a == SIPUA_INV_STATE_CONFIRMED;
        });
    }));
    sipua_call_info info{};
    ASSERT_EQ(sipua_call_get_info(call, &info), 0);
    std::string msgs = callee.messages();
    // The callee's 200: its own tag in To, ours in From.
    Dialog real{std::string(info.call_id.ptr, static_cast<size_t>(info.call_id.slen)),
                tag_in(msgs, "SIP/2.0 200 OK", "To"), tag_in(msgs, "SIP/2.0 200 OK", "From")};
    ASSERT_FALSE(real.from_tag.empty() || real.to_tag.empty()) << msgs;

    UdpSocket stranger(kStranger);
    struct Case {
        const char* method;
        Dialog d;
    } made_up[] = {
        {"BYE", {real.call_id, real.from_tag, "made-up"}},
        {"BYE", {real.call_id, "made-up", real.to_tag}},
        {"INVITE", {real.call_id, "made-up", "made-up-too"}},
        {"BYE", {"another-call", real.from_tag, real.to_tag}},
        {"MESSAGE", {real.call_id, real.from_tag, "made-up"}},
    };
    // Not the dialog: a request outside a dialog from a stranger, so no
    // answer at all (a 481 would tell the stranger that we are here).
    for (const Case& c : made_up) {
        SCOPED_TRACE(std::string(c.method) + " " + c.d.call_id + " " + c.d.from_tag + " " + c.d.to_tag);
        stranger.send(port, request(c.method, stranger, engine_host(), c.d, 9));
        EXPECT_EQ(stranger.status_lines(400), "");
    }
    EXPECT_EQ(rec.states(call).back(), SIPUA_INV_STATE_CONFIRMED);

    // The dialog's own BYE is taken from wherever it comes.
    stranger.send(port, request("BYE", stranger, engine_host(), real, 9));
    EXPECT_EQ(stranger.status_lines(2000), "SIP/2.0 200 OK; ");
    EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        return std::any_of(v.begin(), v.end(), [&](const EngineEvent& e) {
            return e.kind == "state" && e.id == call && e.a == SIPUA_INV_STATE_DISCONNECTED;
        });
    }));
    callee.stop();
}

TEST_F(GateTest, TheSettingOffTakesStrangersAgain) {
    ASSERT_TRUE(register_tool(false));
    UdpSocket stranger(kStranger);
    stranger.send(port, request("OPTIONS", stranger, engine_host(), Dialog{"off-o", "o1", ""}));
    EXPECT_EQ(stranger.status_lines(2000), "SIP/2.0 200 OK; ");
    EXPECT_EQ(log_count("refused"), 0u);
}

TEST_F(GateTest, AForgedResponseThatLooksLikeTheTransportProbeIsLogged) {
    UdpSocket stranger(kStranger), own("127.0.0.1");
    const std::string old_probe =
        "SIP/2.0 100 Probe\r\nCall-ID: sipua-transport-probe\r\nCSeq: 1 PROBE\r\n"
        "Content-Length: 0\r\n\r\n";
    const std::string forged = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP " + kStranger +
                               ":5060;branch=z9hG4bKx\r\n"
                               "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\n"
                               "Call-ID: x-sipua-transport-probe-x\r\nCSeq: 1 OPTIONS\r\n"
                               "Content-Length: 0\r\n\r\n";
    stranger.send(port, old_probe);
    own.send(port, old_probe);
    stranger.send(port, forged);
    for (int i = 0; i < 50 && log_count("unhandled response from") < 3; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log_count("unhandled response from " + kStranger), 2u) << log_text();
    EXPECT_EQ(log_count("unhandled response from 127.0.0.1:" + std::to_string(own.port())), 1u);
}

// Who the engine takes requests outside a dialog and STUN from, by the
// engine's sip_server and the account they are for (none: the local one).
struct ServerRuleCase {
    const char* name;
    const char* what;
    const char* sip_server;  // "": none named
    const char* reg_uri;     // an account "tool" added as the default, never registering; nullptr: none
    bool server_only;        // its sip_from_server_only
    bool stranger_answered, server_answered;
};

void PrintTo(const ServerRuleCase& c, std::ostream* os) { *os << c.what; }

class ServerRuleTest : public EngineTest, public ::testing::WithParamInterface<ServerRuleCase> {};

TEST_P(ServerRuleTest, TakesRequestsOutsideADialogFromWhomTheRuleSays) {
    const ServerRuleCase& c = GetParam();
    sip_server = c.sip_server;
    start_engine();
    std::string id = "sip:tool@127.0.0.1", reg = c.reg_uri ? c.reg_uri : "";
    if (c.reg_uri) {
        sipua_acc_config a;
        sipua_acc_config_default(&a);
        a.id = S(id);
        a.reg_uri = S(reg);
        a.register_on_acc_add = SIPUA_FALSE;
        a.sip_from_server_only = c.server_only ? SIPUA_TRUE : SIPUA_FALSE;
        int acc = -1;
        ASSERT_EQ(sipua_acc_add(&a, SIPUA_TRUE, &acc), 0);
    }
    std::string host = "127.0.0.1:" + std::to_string(port);
    // The server: any port of its address; the stranger: an address of this test's own.
    UdpSocket server("127.0.0.1"), stranger(own_loopback_address());
    const struct {
        UdpSocket* from;
        bool answered;
    } sources[] = {{&server, c.server_answered}, {&stranger, c.stranger_answered}};
    for (const auto& s : sources) {
        SCOPED_TRACE(s.from->ip());
        s.from->send(port, request("OPTIONS", *s.from, host, Dialog{"rule-" + s.from->address(), "r1", ""}));
        EXPECT_EQ(s.from->status_lines(s.answered ? 3000 : 400), s.answered ? "SIP/2.0 200 OK; " : "");
        s.from->send(port, stun_binding_request());
        EXPECT_EQ(s.from->receive(s.answered ? 3000 : 400).size(), s.answered ? 1u : 0u) << "STUN";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gate, ServerRuleTest,
    ::testing::Values(
        ServerRuleCase{"NoServerNamed", "no server named: the local account takes anyone", "", nullptr, true, true, true},
        ServerRuleCase{"NamedServerAlone", "the local account takes the named server alone", "sip:127.0.0.1:5999", nullptr,
                       true, false, true},
        ServerRuleCase{"NamedServerUnresolved", "a named server that does not resolve: nobody", "sip:nonexistent.invalid",
                       nullptr, true, false, false},
        ServerRuleCase{"NoRegistrarNamedServerAlone", "an account without a registrar takes the named server alone",
                       "sip:127.0.0.1", "", true, false, true},
        ServerRuleCase{"RegistrarUnresolved", "a registrar that does not resolve: nobody, whatever the server named",
                       "sip:127.0.0.1", "sip:nonexistent.invalid", true, false, false},
        ServerRuleCase{"SettingOff", "the account's setting off: anyone", "sip:nonexistent.invalid",
                       "sip:nonexistent.invalid", false, true, true}),
    [](const ::testing::TestParamInfo<ServerRuleCase>& i) { return std::string(i.param.name); });

}  // namespace
