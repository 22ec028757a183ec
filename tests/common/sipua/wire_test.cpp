// The RFC 4733 packets of dialled digits as tshark sees them on a loopback
// capture: one digit's pattern and digits that follow each other.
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

extern char** environ;

namespace {

sipua_str_t S(const std::string& s) {
    return sipua_str_t{const_cast<char*>(s.data()), static_cast<ptrdiff_t>(s.size())};
}

struct RtpPacket {
    double time = 0;
    int marker = 0;
    unsigned pt = 0;
    unsigned seq = 0;
    uint32_t ts = 0;
    int event = -1;
    int end = 0;
    int duration = 0;
};

// tshark capturing on lo into a file while it lives.
class Capture {
public:
    Capture(const std::string& filter, const std::string& file) : file_(file) {
        std::string err = file + ".err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"tshark", "-i", "lo", "-f", filter, "-w", file};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "tshark", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 200 && pid_ > 0; ++i) {  // until it captures
            std::ifstream in(err);
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str().find("Capturing on") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Capture() { stop(); }
    bool ready() const { return ready_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    // The RTP packets of the capture, decoding udp port `port` as RTP.
    std::vector<RtpPacket> rtp(int port) {
        std::string cmd = "tshark -r " + file_ + " -d udp.port==" + std::to_string(port) +
                          ",rtp -Y rtp -T fields -E separator=, -E occurrence=f"
                          " -e frame.time_relative -e rtp.marker -e rtp.p_type -e rtp.seq"
                          " -e rtp.timestamp -e rtpevent.event_id -e rtpevent.end_of_event"
                          " -e rtpevent.duration 2>/dev/null";
        std::vector<RtpPacket> out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return out;
        char line[512];
        while (fgets(line, sizeof line, f)) {
            RtpPacket p;
            char ev[16] = "", end[16] = "", dur[16] = "";
            unsigned long ts = 0;
            if (sscanf(line, "%lf,%d,%u,%u,%lu,%15[^,],%15[^,],%15[^,\n]", &p.time, &p.marker,
                       &p.pt, &p.seq, &ts, ev, end, dur) < 5)
                continue;
            p.ts = static_cast<uint32_t>(ts);
            if (*ev) {
                p.event = std::atoi(ev);
                p.end = std::atoi(end);
                p.duration = std::atoi(dur);
            }
            out.push_back(p);
        }
        pclose(f);
        return out;
    }

    // Payload type and UDP length of each packet to udp port `port`.
    std::vector<std::pair<unsigned, unsigned>> rtp_lengths(int port) {
        std::string cmd = "tshark -r " + file_ + " -d udp.port==" + std::to_string(port) +
                          ",rtp -Y rtp -T fields -E separator=, -e rtp.p_type -e udp.length"
                          " 2>/dev/null";
        std::vector<std::pair<unsigned, unsigned>> out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return out;
        unsigned pt = 0, len = 0;
        while (fscanf(f, "%u,%u\n", &pt, &len) == 2) out.push_back({pt, len});
        pclose(f);
        return out;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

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
    // dumpcap announces itself a moment before it captures; the call's audio
    // packets are on the wire meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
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
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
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

}  // namespace
