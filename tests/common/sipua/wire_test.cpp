// What tshark sees on a loopback capture: the RFC 4733 packets of dialled
// digits (one digit's pattern, digits that follow each other), and the end
// of a call that still rings when the engine stops.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "support/tshark_capture.h"
#include "testbed/sip_server.h"
#include "testbed/sipp_runner.h"

namespace {

// Port of the m=audio line of an SDP inside a raw SIP message.
int sdp_audio_port(const std::string& msg) {
    auto at = msg.find("m=audio ");
    return at == std::string::npos ? 0 : std::atoi(msg.c_str() + at + 8);
}

class WireTest : public EngineTest {
protected:
    // Starts the engine and a call to itself, answered at once: the caller's
    // and the callee's call ids and the INVITE the callee got, whose SDP
    // names the caller's RTP port.
    void answered_call(int* out, int* in, std::string* invite) {
        start_engine();
        *out = dial_self_answered();
        ASSERT_GE(*out, 0);
        ASSERT_TRUE(rec.wait_count("media", *out, 1));
        ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
        *in = rec.first_incoming();
        for (auto& e : rec.all())
            if (e.kind == "incoming") *invite = e.text;
        ASSERT_GT(sdp_audio_port(*invite), 0);
    }
};

TEST_F(WireTest, DigitsAreTwelvePacketsEachAndFollowEachOtherWithoutGapOrOverlap) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    TempCwd tmp;
    int out = -1, in = -1;
    std::string invite;
    ASSERT_NO_FATAL_FAILURE(answered_call(&out, &in, &invite));
    int rtp_port = sdp_audio_port(invite);  // the caller's RTP port

    Capture cap("udp src port " + std::to_string(rtp_port), (tmp.path() / "dtmf.pcap").string());
    ASSERT_TRUE(cap.ready());
    std::string digits = "1#9";
    sipua_str_t sd = S(digits);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", in, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the last end packets
    cap.stop();
    EXPECT_EQ(rec.digits(in), "1#9");

    auto pkts = cap.rtp(rtp_port);
    auto first_ev = std::find_if(pkts.begin(), pkts.end(), [](auto& p) { return p.event >= 0; });
    ASSERT_NE(first_ev, pkts.end());
    std::vector<RtpPacket> evs(first_ev, pkts.end());
    while (!evs.empty() && evs.back().event < 0) evs.pop_back();
    std::ostringstream dump;
    for (auto& p : evs)
        dump << p.time << " m" << p.marker << " seq " << p.seq << " ts " << p.ts << " ev " << p.event
             << " e" << p.end << " d " << p.duration << "\n";
    ASSERT_EQ(evs.size(), 36u) << "three digits of twelve packets, nothing between them\n"
                               << dump.str();

    const int codes[] = {1, 11, 9};
    std::vector<double> gaps;
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(d);
        const RtpPacket* p = &evs[12 * d];
        for (int k = 0; k < 12; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(p[k].event, codes[d]);
            EXPECT_EQ(p[k].marker, k == 0 ? 1 : 0);
            EXPECT_EQ(p[k].ts, p[0].ts);  // one timestamp for the event
            EXPECT_EQ(p[k].end, k >= 9 ? 1 : 0);
            EXPECT_EQ(p[k].duration, k >= 9 ? 1600 : 160 * (k + 1));
        }
        if (d > 0) {
            const RtpPacket& prev_last = evs[12 * d - 1];
            // No gap: the next event's first packet takes the very next slot.
            EXPECT_EQ((prev_last.seq + 1) & 0xffff, p[0].seq);
            // No overlap: it starts at the RTP time of that slot, after the
            // previous event's 1600 samples.
            EXPECT_EQ(p[0].ts - evs[12 * (d - 1)].ts, 12u * 160u);
        }
    }
    for (size_t i = 1; i < evs.size(); ++i) {
        EXPECT_EQ((evs[i - 1].seq + 1) & 0xffff, evs[i].seq);
        gaps.push_back(evs[i].time - evs[i - 1].time);
    }
    // One packet every 20 ms: the clock re-arms against an absolute deadline,
    // so the spacing averages 20 ms over the whole run.
    double span = evs.back().time - evs.front().time;
    EXPECT_NEAR(span / (evs.size() - 1), 0.020, 0.002);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 0.020, 0.003);
}

// SRTP, optional and mandatory: the offer carries an SDES key, each digit
// still arrives once, and every packet on the wire carries the 80-bit tag
// (an event packet is 12 + 4 + 10 bytes): no telephone event goes in clear.
TEST_F(WireTest, SrtpCallCarriesDigitsOnlyEncrypted) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    struct Case {
        sipua_srtp_use mode;
        const char* proto;
    };
    for (Case k : {Case{SIPUA_MEDIA_SRTP_OPTIONAL, "RTP/AVP"},
                   Case{SIPUA_MEDIA_SRTP_MANDATORY, "RTP/SAVP"}}) {
        SCOPED_TRACE(k.proto);
        TempCwd tmp;
        srtp = k.mode;
        int out = -1, in = -1;
        std::string invite;
        ASSERT_NO_FATAL_FAILURE(answered_call(&out, &in, &invite));
        int rtp_port = sdp_audio_port(invite);
        EXPECT_NE(invite.find(std::string(" ") + k.proto + " 0 8 101"), std::string::npos) << invite;
        EXPECT_NE(invite.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
        Capture cap("udp src port " + std::to_string(rtp_port), (tmp.path() / "srtp.pcap").string());
        ASSERT_TRUE(cap.ready());
        std::string digits = "5*";
        sipua_str_t sd = S(digits);
        ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
        ASSERT_TRUE(rec.wait_count("dtmf", in, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        cap.stop();
        EXPECT_EQ(rec.digits(in), "5*");
        auto pkts = cap.rtp_lengths(rtp_port);
        size_t events = 0, audio = 0;
        for (auto& [pt, len] : pkts) {
            if (pt == 101) {
                ++events;
                EXPECT_EQ(len, 8u + 12u + 4u + 10u);
            } else {
                ++audio;
                EXPECT_EQ(len, 8u + 12u + 160u + 10u);
            }
        }
        EXPECT_EQ(events, 24u);  // two digits of twelve packets
        EXPECT_GT(audio, 10u);
        ASSERT_EQ(sipua_destroy(), 0);
        running = false;
        rec.clear();
    }
}

// A call that rings when the engine stops, ended as the tool ends it (hang-
// up, un-REGISTER, destroy) or by the destroy alone: the CANCEL leaves
// before the un-REGISTER, the callee's 487 is acknowledged before the stack
// goes (sipp ends only on that ACK) and is never sent again, and every
// request of ours names us in one User-Agent header.
TEST_F(WireTest, RingingCallAtStopIsCancelledFirstAndItsRejectionAcknowledged) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    struct Case {
        const char* name;
        bool hang_up_first;
    };
    for (Case k : {Case{"hang-up, un-REGISTER, destroy", true}, Case{"destroy alone", false}}) {
        SCOPED_TRACE(k.name);
        TempCwd tmp;
        SipServer server;
        server.start();
        SippRunner callee;
        callee.start("uas_ring_forever.xml");
        Capture cap("udp port " + std::to_string(server.port()) + " or udp port " +
                        std::to_string(callee.port()),
                    (tmp.path() / "ring.pcap").string());
        ASSERT_TRUE(cap.ready());
        start_engine();

        std::string id = "sip:tool@" + server.address(), reg = "sip:" + server.address();
        const std::string user = "tool", password = "toolpass";
        sipua_acc_config c = digest_account(id, reg, user, password);
        int acc = -1;
        ASSERT_EQ(sipua_acc_add(&c, SIPUA_TRUE, &acc), 0);
        ASSERT_TRUE(rec.wait_count("reg", acc, 1));

        std::string uri = "sip:ring@" + callee.address();
        sipua_str_t suri = S(uri);
        sipua_call_id call = -1;
        ASSERT_EQ(sipua_call_make_call(acc, &suri, nullptr, nullptr, nullptr, &call), 0);
        ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
            for (auto& e : v)
                if (e.kind == "state" && e.id == call && e.a == SIPUA_INV_STATE_EARLY) return true;
            return false;
        }));
        if (k.hang_up_first) {
            EXPECT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
            EXPECT_EQ(sipua_acc_set_registration(acc, SIPUA_FALSE), 0);
        }
        ASSERT_EQ(sipua_destroy(), 0);
        running = false;
        EXPECT_EQ(callee.wait(std::chrono::seconds(10)), 0) << callee.errors();
        // A 487 sent again would follow within T1 (500 ms) of the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        cap.stop();

        std::ostringstream seen;
        int cancel = 0, unreg = 0, rejected = 0, ack = 0, rejections = 0;
        for (const SipPacket& m : cap.sip()) {
            seen << m.src_port << " -> " << m.dst_port << " " << m.what() << "\n";
            if (m.src_port == port) {
                EXPECT_EQ(m.user_agents, std::vector<std::string>{"sipua-test"}) << m.what();
                EXPECT_TRUE(m.servers.empty()) << m.what();
            }
            if (m.src_port == port && m.method == "CANCEL" && !cancel) cancel = m.frame;
            if (m.src_port == port && m.method == "REGISTER" && m.expires == 0 && !unreg)
                unreg = m.frame;
            if (m.src_port == callee.port() && m.status == 487) {
                ++rejections;
                if (!rejected) rejected = m.frame;
            }
            if (m.src_port == port && m.method == "ACK" && !ack) ack = m.frame;
        }
        EXPECT_GT(cancel, 0) << seen.str();
        EXPECT_GT(unreg, cancel) << "the CANCEL leaves before the un-REGISTER\n" << seen.str();
        EXPECT_GT(rejected, cancel) << seen.str();
        EXPECT_GT(ack, rejected) << "the 487 is acknowledged\n" << seen.str();
        EXPECT_EQ(rejections, 1) << "the 487 is not sent again\n" << seen.str();
        rec.clear();
    }
}

}  // namespace
