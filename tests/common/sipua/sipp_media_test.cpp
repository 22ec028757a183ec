// The engine against far ends that answer as real PBXs do, media side: an
// answer that numbers telephone-event otherwise than our offer, an answer
// without telephone-event, and a far end that holds the call and resumes it.
// sipp plays the far end's SIP; its media address is a socket of the test,
// which sends the far end's RTP and sees ours; tshark judges the wire.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rtp_packet.h"
#include "sipp_fixture.h"
#include "support/temp_dir.h"
#include "support/tshark_capture.h"
#include "support/udp_socket.h"

namespace {

using namespace std::chrono_literals;

// The engine's warnings (level 2 and below): the lines the tool's log gets.
std::mutex g_log_mu;
std::vector<std::string> g_log_lines;
void keep_log_line(int level, const char* data, int len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (level <= 2) g_log_lines.emplace_back(data, static_cast<size_t>(len));
}
size_t log_lines_with(const std::string& text) {
    std::lock_guard<std::mutex> g(g_log_mu);
    size_t n = 0;
    for (const std::string& l : g_log_lines) n += l.find(text) != std::string::npos;
    return n;
}

// One of our RTP packets as the far end's socket received it.
struct OurPacket {
    int from_port = 0;
    int pt = -1;
    int event = -1;  // the event code of a telephone event, -1 audio
};

class SippMediaTest : public SippTest {
protected:
    void SetUp() override {
        SippTest::SetUp();
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log_lines.clear();
        }
        log_cb = keep_log_line;
    }
    // Our packets at the far end's socket until done() holds for them; false
    // when it does not within 10 s.
    static bool receive_until(const UdpSocket& far, std::vector<OurPacket>* got,
                              const std::function<bool(const std::vector<OurPacket>&)>& done) {
        auto end = std::chrono::steady_clock::now() + 10s;
        char buf[2048];
        while (!done(*got)) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{far.fd(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(far.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 12) continue;
            OurPacket o;
            o.from_port = ntohs(from.sin_port);
            o.pt = buf[1] & 0x7f;
            if (o.pt != 0 && n >= 16) o.event = static_cast<uint8_t>(buf[12]);
            got->push_back(o);
        }
        return true;
    }
    // The port our RTP comes from, 0 when none comes.
    static int our_rtp_port(const UdpSocket& far) {
        std::vector<OurPacket> got;
        if (!receive_until(far, &got, [](const std::vector<OurPacket>& v) { return !v.empty(); }))
            return 0;
        return got.front().from_port;
    }
    int media_updates(int call) { return static_cast<int>(rec.of("media", call).size()); }
    // sipp answers `scenario` with its media at far; our call, confirmed, or -1.
    int call_far_end(SippRunner& callee, const char* scenario, const UdpSocket& far,
                     std::vector<std::string> keys = {}) {
        keys.insert(keys.end(), {"-key", "rtp_port", std::to_string(far.port())});
        callee.start(scenario, {}, keys);
        int call = dial(callee);
        return reached(call, SIPUA_INV_STATE_CONFIRMED) ? call : -1;
    }
};

sipua_status_t dial_dtmf(int call, const char* digits) {
    std::string d(digits);
    sipua_str_t s = S(d);
    return sipua_call_dial_dtmf(call, &s);
}

TEST_F(SippMediaTest, EventsComeOnOurOfferedNumberOrTheAnswersAndOursGoOutOnTheAnswers) {
    UdpSocket far;
    start_engine();
    SippRunner callee;
    int call = call_far_end(callee, "uas_answer_media.xml", far, {"-key", "tel_pt", "100"});
    ASSERT_GE(call, 0) << callee.errors();
    int ours = our_rtp_port(far);
    ASSERT_GT(ours, 0);
    // RFC 3264: the far end sends with the numbers of our offer (101); one
    // that uses its own (100) is taken too; any other number is no event.
    const uint32_t ssrc = 0x2b2b2b2b;
    far.send(ours, rtp(0x80, 101, true, 1, 1000, ssrc, event(1)));
    far.send(ours, rtp(0x80, 100, true, 2, 2600, ssrc, event(2)));
    far.send(ours, rtp(0x80, 96, true, 3, 4200, ssrc, event(3)));
    far.send(ours, rtp(0x80, 101, true, 4, 5800, ssrc, event(4)));
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        return std::count_if(v.begin(), v.end(), [&](const EngineEvent& e) {
                   return e.kind == "dtmf" && e.id == call;
               }) >= 3;
    })) << rec.digits(call);
    EXPECT_EQ(rec.digits(call), "124");
    // Ours go out with the answer's number.
    ASSERT_EQ(dial_dtmf(call, "5"), SIPUA_SUCCESS);
    std::vector<OurPacket> got;
    ASSERT_TRUE(receive_until(far, &got, [](const std::vector<OurPacket>& v) {
        return !v.empty() && v.back().event >= 0;
    }));
    EXPECT_EQ(got.back().pt, 100);
    EXPECT_EQ(got.back().event, 5);
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
}

TEST_F(SippMediaTest, AnAnswerWithoutTelephoneEventRefusesEveryDigitAndSaysSoOnce) {
    UdpSocket far;
    start_engine();
    SippRunner callee;
    int call = call_far_end(callee, "uas_answer_no_telev.xml", far);
    ASSERT_GE(call, 0) << callee.errors();
    ASSERT_TRUE(rec.wait_count("media", call, 1));
    for (const char* d : {"A", "A", "1"}) EXPECT_EQ(dial_dtmf(call, d), SIPUA_ENOTELEVENT) << d;
    // What follows on the wire is audio alone.
    std::vector<OurPacket> got;
    ASSERT_TRUE(receive_until(far, &got, [](const std::vector<OurPacket>& v) { return v.size() >= 25; }));
    for (const OurPacket& p : got) EXPECT_EQ(p.pt, 0);
    EXPECT_EQ(log_lines_with("the far end accepted no telephone-event"), 1u);
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
}

// The messages and our RTP to the far end's socket, in capture order: "rtp"
// for each packet of ours, "<" or ">" (from or to sipp) with the method or
// status and the CSeq for each SIP message.
std::vector<std::string> wire(const std::string& file, int far_port, int engine_port) {
    std::string far = std::to_string(far_port), eng = std::to_string(engine_port);
    std::string cmd = "tshark -r " + file + " -d udp.port==" + far + ",rtp -Y '(rtp && udp.dstport==" +
                      far + ") || sip' -T fields -E separator=, -E occurrence=f -e udp.srcport"
                      " -e rtp.p_type -e sip.Method -e sip.Status-Code -e sip.CSeq.seq"
                      " -e sip.CSeq.method 2>/dev/null";
    std::vector<std::string> out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::vector<std::string> col;  // fields may be empty
        std::string s(line);
        s.erase(s.find_last_not_of("\r\n") + 1);
        for (size_t start = 0;;) {
            size_t at = s.find(',', start);
            col.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        col.resize(6);
        if (!col[1].empty()) {
            out.push_back("rtp");
            continue;
        }
        const char* dir = col[0] == eng ? ">" : "<";
        out.push_back(dir + (col[2].empty() ? col[3] : col[2]) + " " + col[4] + " " + col[5]);
    }
    pclose(f);
    return out;
}

// The wire up to the answer to our BYE: the capture file is read until it
// holds it (the capture writes on for a moment after it has been stopped).
std::vector<std::string> wire_to_the_end(const std::string& file, int far_port, int engine_port) {
    std::vector<std::string> w;
    for (int i = 0; i < 200; ++i) {
        w = wire(file, far_port, engine_port);
        if (!w.empty() && w.back().rfind("<200 ", 0) == 0 && w.back().find(" BYE") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return w;
}

// Our packets between the first message that starts with `from` and the
// first after it that starts with `to`; -1 when either is missing.
int rtp_between(const std::vector<std::string>& w, const std::string& from, const std::string& to) {
    size_t i = 0;
    while (i < w.size() && w[i].rfind(from, 0) != 0) ++i;
    if (i == w.size()) return -1;
    int n = 0;
    for (++i; i < w.size(); ++i) {
        if (w[i].rfind(to, 0) == 0) return n;
        n += w[i] == "rtp";
    }
    return -1;
}

std::string joined(const std::vector<std::string>& w) {
    std::string s;
    for (const std::string& x : w) s += (x == "rtp" ? "." : "\n" + x);
    return s;
}

// A hold in each form real far ends send: we send nothing from its ACK on
// (no audio, no digit: a digit is refused), and say it once.
TEST_F(SippMediaTest, OnHoldNothingIsSentAndADigitIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "tshark captures on lo as root only";
    struct Case {
        const char* dir;
        const char* ip;
    } cases[] = {{"sendonly", "127.0.0.1"}, {"inactive", "127.0.0.1"}, {"sendrecv", "0.0.0.0"}};
    start_engine();
    TempCwd tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " " + c.ip);
        rec.clear();  // the call ids come again
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log_lines.clear();
        }
        UdpSocket far;
        std::string file = (tmp.path() / (std::string(c.dir) + c.ip + ".pcap")).string();
        Capture cap("udp port " + std::to_string(far.port()) + " or udp port " + std::to_string(port),
                    file);
        ASSERT_TRUE(cap.ready());
        SippRunner callee;
        int call = call_far_end(callee, "uas_hold.xml", far, {"-key", "hold_dir", c.dir, "-key", "hold_ip", c.ip});
        ASSERT_GE(call, 0) << callee.errors();
        ASSERT_TRUE(rec.wait_count("media", call, 2)) << callee.messages();
        EXPECT_EQ(dial_dtmf(call, "7"), SIPUA_EHELD);
        // Room for a stream that went on to show on the wire (15 packets);
        // what passes does not depend on it.
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
        EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
        std::vector<std::string> w = wire_to_the_end(file, far.port(), port);
        cap.stop();
        EXPECT_EQ(rtp_between(w, "<ACK 1", ">BYE"), 0) << joined(w);
        EXPECT_EQ(log_lines_with("the far end holds the call"), 1u);
    }
}

// Held, then resumed: silence from the hold's ACK to the resume, then our
// stream again, and a digit dialled after the resume goes out.
TEST_F(SippMediaTest, AfterTheResumeTheStreamAndDigitsGoOn) {
    if (geteuid() != 0) GTEST_SKIP() << "tshark captures on lo as root only";
    start_engine();
    TempCwd tmp;
    UdpSocket far;
    std::string file = (tmp.path() / "resume.pcap").string();
    Capture cap("udp port " + std::to_string(far.port()) + " or udp port " + std::to_string(port), file);
    ASSERT_TRUE(cap.ready());
    SippRunner callee;
    int call = call_far_end(callee, "uas_hold_resume.xml", far);
    ASSERT_GE(call, 0) << callee.errors();
    ASSERT_TRUE(rec.wait_count("media", call, 3)) << callee.messages();
    ASSERT_EQ(dial_dtmf(call, "9"), SIPUA_SUCCESS);
    std::vector<OurPacket> got;
    ASSERT_TRUE(receive_until(far, &got, [](const std::vector<OurPacket>& v) {
        return !v.empty() && v.back().event == 9;
    }));
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
    std::vector<std::string> w = wire_to_the_end(file, far.port(), port);
    cap.stop();
    EXPECT_EQ(rtp_between(w, "<ACK 1", "<INVITE 2"), 0) << joined(w);
    EXPECT_GT(rtp_between(w, "<ACK 2", ">BYE"), 0) << joined(w);
    EXPECT_EQ(log_lines_with("the far end holds the call"), 1u);
    EXPECT_EQ(log_lines_with("the far end resumed the call"), 1u);
}

}  // namespace
