// A CANCEL counts only for the INVITE transaction it names: the call's
// Call-ID with another top Via branch or sent-by (and, from a peer whose
// branch lacks the RFC 3261 cookie, another From tag or CSeq number) gets 481
// from the server and the call goes on, ringing or not; a stranger's CANCEL
// gets nothing; the INVITE's own CANCEL then ends the call with 200 and 487,
// reported once.
#include <algorithm>
#include <sstream>

#include "engine_fixture.h"
#include "support/own_address.h"
#include "support/udp_socket.h"

namespace {

// What the peer writes in its INVITE and CANCELs.
struct Txn {
    std::string via_host, branch, from_tag;
    int cseq = 1;
};

std::string request(const char* method, const UdpSocket& from, int port, const std::string& call_id,
                    const Txn& t) {
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string sdp = "v=0\r\no=p 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                      "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
    bool invite = std::string(method) == "INVITE";
    std::ostringstream m;
    m << method << " sip:tool@" << host << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP " << t.via_host << ";rport;branch=" << t.branch << "\r\n"
      << "Max-Forwards: 70\r\n"
      << "From: <sip:unit@" << from.address() << ">;tag=" << t.from_tag << "\r\n"
      << "To: <sip:tool@" << host << ">\r\n"
      << "Call-ID: " << call_id << "\r\n"
      << "CSeq: " << t.cseq << " " << method << "\r\n"
      << "Contact: <sip:unit@" << from.address() << ">\r\n"
      << (invite ? "Content-Type: application/sdp\r\n" : "")
      << "Content-Length: " << (invite ? sdp.size() : 0) << "\r\n\r\n"
      << (invite ? sdp : "");
    return m.str();
}

// The first lines received until none has come for ms, in order of arrival
// but sorted, so that the 200 and the 487 compare whatever their order.
std::vector<std::string> sorted_status(const UdpSocket& s, int ms) {
    std::vector<std::string> out;
    for (const std::string& m : s.receive(ms)) out.push_back(m.substr(0, m.find("\r\n")));
    std::sort(out.begin(), out.end());
    return out;
}

// The INVITE's top Via branch, with or without the RFC 3261 cookie, and
// whether the call rings (a 180) before the CANCELs.
struct CancelCase {
    const char* name;
    const char* branch;
    bool ring;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelMatchTest : public EngineTest, public ::testing::WithParamInterface<CancelCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        sip_server = "sip:127.0.0.1";  // the caller's address; anyone else is a stranger
        if (GetParam().ring)
            rec.on_incoming = [](int, int call) { EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0); };
        start_engine();
    }
    size_t count(const std::string& kind, int a) {
        auto v = rec.all();
        return static_cast<size_t>(
            std::count_if(v.begin(), v.end(), [&](const EngineEvent& e) { return e.kind == kind && e.a == a; }));
    }
};

TEST_P(CancelMatchTest, ACancelOfAnotherTransactionGets481AndTheCallGoesOn) {
    const CancelCase& p = GetParam();
    UdpSocket caller("127.0.0.1"), stranger(own_loopback_address());
    const std::string call_id = "cancel-match-" + caller.address();
    const Txn invite{caller.address(), p.branch, "unit1", 1};
    caller.send(port, request("INVITE", caller, port, call_id, invite));
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1)) << caller.status_lines(500);
    std::vector<std::string> first = {"SIP/2.0 100 Trying"};
    if (p.ring) first.push_back("SIP/2.0 180 Ringing");
    ASSERT_EQ(sorted_status(caller, 1000), first);
    int call = rec.first_incoming();

    bool cookie = std::string(p.branch).rfind("z9hG4bK", 0) == 0;
    struct Other {
        const char* what;
        Txn t;
    };
    std::vector<Other> others = {
        {"another branch", {caller.address(), std::string(p.branch) + "-other", "unit1", 1}},
        {"another sent-by", {"127.0.0.1:9", p.branch, "unit1", 1}},
    };
    if (!cookie) {  // a branch of an older peer: the rest of the INVITE's fields count too
        others.push_back({"another From tag", {caller.address(), p.branch, "unit2", 1}});
        others.push_back({"another CSeq number", {caller.address(), p.branch, "unit1", 2}});
    }
    for (const Other& o : others) {
        SCOPED_TRACE(o.what);
        caller.send(port, request("CANCEL", caller, port, call_id, o.t));
        EXPECT_EQ(sorted_status(caller, 1000), std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist"});
    }
    // The stranger, even with the INVITE's own fields, is not answered.
    stranger.send(port, request("CANCEL", stranger, port, call_id, invite));
    EXPECT_TRUE(stranger.receive(400).empty());
    EXPECT_EQ(count("tsx", SIPUA_CANCEL_METHOD), 0u);
    // Still ringing: EARLY after the 180, no state reported before it.
    EXPECT_EQ(rec.states(call), p.ring ? std::vector<int>{SIPUA_INV_STATE_EARLY} : std::vector<int>{});

    // The INVITE's own CANCEL ends the call (the 487 may come again before the ACK).
    caller.send(port, request("CANCEL", caller, port, call_id, invite));
    std::vector<std::string> got = sorted_status(caller, 1000);
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}));
    caller.send(port, request("ACK", caller, port, call_id, invite));
    EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        return std::any_of(v.begin(), v.end(), [&](const EngineEvent& e) {
            return e.kind == "state" && e.id == call && e.a == SIPUA_INV_STATE_DISCONNECTED;
        });
    }));
    EXPECT_EQ(count("tsx", SIPUA_CANCEL_METHOD), 1u);
}

// Once the call rings libre's transaction layer matches a CANCEL by branch
// alone; an older peer's branch is judged by the engine before that only.
INSTANTIATE_TEST_SUITE_P(Cancel, CancelMatchTest,
                         ::testing::Values(CancelCase{"NotYetAnswered", "z9hG4bK-cm-inv", false},
                                           CancelCase{"Ringing", "z9hG4bK-cm-inv", true},
                                           CancelCase{"OlderPeerNotYetAnswered", "cm-inv-1", false}),
                         [](const ::testing::TestParamInfo<CancelCase>& i) { return std::string(i.param.name); });

}  // namespace
