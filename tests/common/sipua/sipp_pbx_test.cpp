// What PBXs send inside and around a call, against sipp as the PBX: a
// re-INVITE without SDP (our offer in the 200, the answer in the ACK moving
// the media) and OPTIONS in the dialog, in both directions; a forked answer;
// requests that require an extension we lack, and a 183 that requires
// 100rel to our INVITE.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sipp_fixture.h"
#include "support/udp_socket.h"

namespace {

using namespace std::chrono_literals;

// Waits (up to ms) for an RTP packet of payload type pt at sock; any when
// pt is -1. Packets are read one at a time: the stream does not pause.
bool rtp_arrives(const UdpSocket& sock, int pt, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char p[2048];
    pollfd pfd{sock.fd(), POLLIN, 0};
    while (std::chrono::steady_clock::now() < end) {
        if (poll(&pfd, 1, 200) <= 0) continue;
        ssize_t n = recv(sock.fd(), p, sizeof p, 0);
        if (n >= 12 && (pt < 0 || (static_cast<uint8_t>(p[1]) & 0x7f) == pt)) return true;
    }
    return false;
}

class SippPbxTest : public SippTest {};

TEST_F(SippPbxTest, ReInviteWithoutSdpGetsOurOfferAndTheAckMovesTheMedia) {
    struct Case {
        bool we_call;  // the far end is sipp's callee, or it calls us
        const char* scenario;
    };
    const Case cases[] = {
        {true, "uas_reinvite_no_sdp.xml"},
        {false, "uac_reinvite_no_sdp.xml"},
    };
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    start_engine();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.scenario);
        UdpSocket media;  // where the answer in the ACK sends our RTP
        SippRunner peer;
        std::vector<std::string> args = {"-key", "rtp_port", std::to_string(media.port())};
        int call = -1;
        if (k.we_call) {
            peer.start(k.scenario, {}, args);
            call = dial(peer);
        } else {
            args.insert(args.end(), {"-s", "unit"});
            peer.start(k.scenario, "127.0.0.1:" + std::to_string(port), args);
            ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
            call = rec.first_incoming();
        }
        ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << peer.messages();
        // Our RTP reaches the address of the ACK's answer, and a digit
        // goes there as telephone events of the answer's type.
        ASSERT_TRUE(rtp_arrives(media, -1)) << peer.messages();
        const std::string five = "5";
        sipua_str_t digit = S(five);
        ASSERT_EQ(sipua_call_dial_dtmf(call, &digit), 0);
        EXPECT_TRUE(rtp_arrives(media, 101)) << peer.messages();
        ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
        EXPECT_EQ(peer.wait(10s), 0) << peer.errors() << peer.messages();
        // sipp's own CSeq: 1 for its re-INVITE as callee, 2 as caller.
        std::string ok = message_with(peer.messages(),
                                      {"message received", "SIP/2.0 200 OK",
                                       k.we_call ? "CSeq: 1 INVITE\r\n" : "CSeq: 2 INVITE\r\n"});
        ASSERT_FALSE(ok.empty()) << peer.messages();
        EXPECT_NE(ok.find(kAllow), std::string::npos) << ok;
        EXPECT_NE(ok.find("a=rtpmap:8 PCMA/8000"), std::string::npos) << ok;  // a full offer
        std::string options =
            message_with(peer.messages(), {"message received", "SIP/2.0 200 OK", " OPTIONS\r\n"});
        EXPECT_NE(options.find(kAllow), std::string::npos) << peer.messages();
        ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED));
        rec.clear();
    }
}

TEST_F(SippPbxTest, ForkedAnswerIsAckedAndEndedAndOneCallIsReported) {
    start_engine();
    SippRunner forks;
    forks.start("uas_forked_answer.xml");
    int call = dial(forks);
    // sipp checks that each 200 got the ACK of its own fork, and that fork A
    // got a BYE; then fork B ends the one call.
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED, 30000)) << forks.messages();
    EXPECT_EQ(forks.wait(10s), 0) << forks.errors() << forks.messages();
    std::vector<int> states = rec.states(call);
    EXPECT_EQ(std::count(states.begin(), states.end(), SIPUA_INV_STATE_CONFIRMED), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), SIPUA_INV_STATE_DISCONNECTED), 1);
    EXPECT_TRUE(rec.of("incoming", -1).empty());
    std::string bye = message_with(forks.messages(), {"message received", "BYE sip:forkA@"});
    // Through fork A's two proxies, the one nearest to us first.
    std::string ack = message_with(forks.messages(), {"message received", "ACK sip:forkA@"});
    for (const std::string& m : {ack, bye}) {
        size_t p1 = m.find("\r\nRoute: <sip:127.0.0.1:" + std::to_string(forks.port()) +
                           ";lr;hop=p1>\r\n");
        size_t p2 = m.find(";lr;hop=p2>\r\n");
        EXPECT_TRUE(p1 != std::string::npos && p2 != std::string::npos && p1 < p2) << m;
    }
    std::string invite = message_with(forks.messages(), {"message received", "INVITE sip:"});
    ASSERT_FALSE(bye.empty() || invite.empty()) << forks.messages();
    EXPECT_EQ(std::stoul(header(bye, "CSeq")), std::stoul(header(invite, "CSeq")) + 1) << bye;
}

TEST_F(SippPbxTest, InviteRequiringAnExtensionWeLackIsAnswered420) {
    const std::vector<std::string> cases = {"100rel", "100rel, timer"};
    start_engine();
    for (const std::string& require : cases) {
        SCOPED_TRACE(require);
        SippRunner caller;
        caller.start("uac_invite_require.xml", "127.0.0.1:" + std::to_string(port),
                     {"-s", "unit", "-key", "require", require});
        EXPECT_EQ(caller.wait(10s), 0) << caller.errors() << caller.messages();
        std::string refusal = message_with(caller.messages(), {"SIP/2.0 420 Bad Extension"});
        EXPECT_EQ(header(refusal, "Unsupported"), require) << caller.messages();
        EXPECT_TRUE(rec.of("incoming", -1).empty());
        EXPECT_EQ(sipua_call_get_count(), 0u);
        rec.clear();
    }
}

TEST_F(SippPbxTest, ProvisionalRequiring100relToOurInviteIsTakenWithoutPrack) {
    start_engine();
    SippRunner callee;
    callee.start("uas_183_100rel.xml");
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED)) << callee.messages();
    EXPECT_EQ(callee.wait(10s), 0) << callee.errors() << callee.messages();
    EXPECT_EQ(callee.messages().find("PRACK sip:"), std::string::npos);
}

}  // namespace
