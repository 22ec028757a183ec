// Where a call's RTP is taken from, on real sockets: the engine calls itself
// with its RTP sent to a socket of the test (the media relay setting), which
// is then the peer's own address and port. Broken packets from the peer reach
// no digit; a leg whose negotiated address stays silent switches to the
// source that sends a paced stream (a peer behind a NAT), sends there too,
// and then takes nothing from anyone else but its negotiated address, which
// takes the media back. Two unknown streams at once: neither is taken, one
// log line says so. On an SRTP call, packets that do not authenticate change
// nothing, whoever sends them.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "rtp_packet.h"
#include "support/udp_socket.h"

namespace {

// A UDP socket of the test on 127.0.0.1 that tells where packets came from.
class Udp : public UdpSocket {
public:
    // Source ports of what arrives within ms milliseconds, until n are known.
    std::set<int> sources(size_t n, int ms) const {
        std::set<int> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[2048];
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            if (recvfrom(fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl) > 0)
                out.insert(ntohs(from.sin_port));
        }
        return out;
    }
    void drain() const {
        char buf[2048];
        while (recv(fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
};

// All digits the engine reported, whatever the call.
std::string digits_of(const std::vector<EngineEvent>& v) {
    std::string d;
    for (auto& e : v)
        if (e.kind == "dtmf") d += static_cast<char>(e.a);
    return d;
}

class MediaSourceTest : public EngineTest {
protected:
    std::string all_digits() { return digits_of(rec.all()); }
    // Waits until n digits have come.
    bool digits_come(size_t n) {
        return rec.wait([n](const std::vector<EngineEvent>& v) { return digits_of(v).size() >= n; });
    }
    // The engine calls itself with both legs' RTP sent to peer: the RTP
    // port of the second leg, -1 when the legs did not both send.
    int self_call_leg(const Udp& peer) {
        rtp_peer_addr = "127.0.0.1:" + std::to_string(peer.port());
        start_engine();
        if (dial_self_answered() < 0) return -1;
        std::set<int> legs = peer.sources(2, 3000);
        return legs.size() == 2 ? *legs.rbegin() : -1;
    }
    int dtmf_call(char digit) {
        for (auto& e : rec.all())
            if (e.kind == "dtmf" && e.a == digit) return e.id;
        return -1;
    }
};

TEST_F(MediaSourceTest, BrokenRtpFromThePeerAndASourceBehindANat) {
    Udp peer, nat, third;
    rtp_peer_addr = "127.0.0.1:" + std::to_string(peer.port());
    start_engine();
    int out = dial_self_answered();
    ASSERT_GE(out, 0);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        int n = 0;
        for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
        return n >= 2;
    }));
    // Both legs send their RTP to the peer socket: their ports.
    std::set<int> legs = peer.sources(2, 3000);
    ASSERT_EQ(legs.size(), 2u);
    int leg1 = *legs.begin(), leg2 = *legs.rbegin();

    // Leg 1, from the peer's own address: each broken packet carries a digit
    // that must not come through; a valid one after them does.
    const uint32_t ssrc = 0x51515151;
    uint16_t seq = 100;
    uint32_t ts = 8000;
    auto broken = [&](uint8_t b0, const std::string& payload) {
        peer.send(leg1, rtp(b0, 101, true, seq++, ts, ssrc, payload));
        ts += 1600;
    };
    broken(0x8f, event(1));                          // 15 CSRCs that are not there
    broken(0x90, "\xbe\xde\xff\xff" + event(1));     // extension longer than the packet
    broken(0x90, std::string("\xbe\xde\x00\x02", 4) + event(1));  // one word too long
    broken(0xa0, event(1) + "\xff");                 // padding longer than the payload
    broken(0xa0, event(1) + std::string(1, '\0'));   // padding count zero
    broken(0x40, event(1));                          // version 1
    for (size_t len = 0; len < 16; ++len)            // truncated
        peer.send(leg1, rtp(0x80, 101, true, seq++, ts += 1600, ssrc, event(1)).substr(0, len));
    peer.send(leg1, rtp(0x80, 101, true, seq++, ts += 1600, ssrc, event(5)));
    ASSERT_TRUE(digits_come(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(all_digits(), "5");
    int call1 = dtmf_call('5');

    // Leg 2: its negotiated address (the peer socket) does not send to it.
    // The NAT socket sends nine audio packets and then an event, 20 ms
    // apart: the tenth switches the leg and its digit is reported.
    peer.drain();
    nat.drain();
    const uint32_t nat_ssrc = 0x0a0a0a0a;
    uint16_t nseq = 65530;  // the run goes across the wrap
    uint32_t nts = 16000;
    third.send(leg2, rtp(0x80, 101, true, 1, 1, 0x33, event(9)));  // a third party first
    for (int i = 0; i < 9; ++i, nts += 160) {
        nat.send(leg2, rtp(0x80, 0, false, nseq++, nts, nat_ssrc, std::string(160, '\xff')));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    nat.send(leg2, rtp(0x80, 101, true, nseq++, nts, nat_ssrc, event(7)));
    ASSERT_TRUE(digits_come(2))
        << all_digits();
    EXPECT_EQ(all_digits(), "57");
    EXPECT_NE(dtmf_call('7'), call1);
    // Leg 2 now sends to the NAT socket.
    EXPECT_EQ(nat.sources(1, 2000), std::set<int>{leg2});

    // Now nobody else gets a digit through: not a third party on either leg,
    // not the NAT source on leg 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint32_t fts = 900000;
    for (uint16_t k = 0; k < 12; ++k, fts += 1600) {
        third.send(leg2, rtp(0x80, 101, true, static_cast<uint16_t>(200 + k), fts, nat_ssrc, event(8)));
        third.send(leg1, rtp(0x80, 101, true, static_cast<uint16_t>(seq + k), fts, ssrc, event(8)));
        nat.send(leg1, rtp(0x80, 101, true, static_cast<uint16_t>(seq + k), fts, ssrc, event(8)));
    }
    // A digit of the NAT source after them still comes, so they had their turn.
    nat.send(leg2, rtp(0x80, 101, true, nseq++, nts + 1600, nat_ssrc, event(3)));
    ASSERT_TRUE(digits_come(3))
        << all_digits();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(all_digits(), "573");

    // Leg 2's negotiated address speaks: it takes the media back, for good.
    peer.send(leg2, rtp(0x80, 101, true, 300, fts, 0x0b0b0b0b, event(4)));
    ASSERT_TRUE(digits_come(4)) << all_digits();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    nat.drain();
    peer.drain();
    EXPECT_EQ(peer.sources(2, 2000), legs);
    EXPECT_EQ(nat.sources(1, 300), std::set<int>{});
    nat.send(leg2, rtp(0x80, 101, true, nseq++, nts + 3200, nat_ssrc, event(6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(all_digits(), "5734");
}

std::mutex g_log_mu;
std::vector<std::string> g_log_lines;
void keep_log_line(int, const char* data, int len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log_lines.emplace_back(data, static_cast<size_t>(len));
}

TEST_F(MediaSourceTest, TwoUnknownStreamsAreNeitherTakenAndSaidSoOnce) {
    Udp peer, nat, third;
    {
        std::lock_guard<std::mutex> g(g_log_mu);
        g_log_lines.clear();
    }
    log_cb = keep_log_line;
    int leg = self_call_leg(peer);
    ASSERT_GT(leg, 0);
    nat.drain();
    third.drain();
    // Both send a paced stream of events, as a unit does, for 600 ms.
    uint32_t ts = 8000;
    for (uint16_t k = 0; k < 30; ++k) {
        if (k % 10 == 0) ts += 1600;
        nat.send(leg, rtp(0x80, 101, k % 10 == 0, uint16_t(1 + k), ts, 0x0a0a0a0a, event(7)));
        third.send(leg, rtp(0x80, 101, k % 10 == 0, uint16_t(500 + k), ts, 0x0c0c0c0c, event(9)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(all_digits(), "");
    EXPECT_EQ(nat.sources(1, 300), std::set<int>{});
    EXPECT_EQ(third.sources(1, 300), std::set<int>{});
    {
        std::lock_guard<std::mutex> g(g_log_mu);
        int said = 0;
        for (const std::string& l : g_log_lines) said += l.find("neither is taken") != std::string::npos;
        EXPECT_EQ(said, 1);
    }
    // The negotiated address still is.
    peer.send(leg, rtp(0x80, 101, true, 1, 1, 0x0b0b0b0b, event(4)));
    ASSERT_TRUE(digits_come(1));
    EXPECT_EQ(all_digits(), "4");
}

// A source other than the negotiated address counts only with the call's
// own formats: a paced stream of PCMA on a PCMU call, with events among it,
// teaches nothing; the same source in PCMU is learnt.
TEST_F(MediaSourceTest, AnotherSourceCountsOnlyWithTheCallsOwnFormat) {
    Udp peer, nat;
    int leg = self_call_leg(peer);
    ASSERT_GT(leg, 0);
    nat.drain();
    uint16_t seq = 1;
    uint32_t ts = 8000;
    auto paced = [&](int pt, int n) {
        for (int i = 0; i < n; ++i, ts += 160) {
            nat.send(leg, rtp(0x80, pt, false, seq++, ts, 0x0a0a0a0a, std::string(160, '\xd5')));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        nat.send(leg, rtp(0x80, 101, true, seq++, ts, 0x0a0a0a0a, event(n == 9 ? 2 : 8)));
    };
    paced(8, 15);  // PCMA: not the call's format
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(all_digits(), "");
    EXPECT_EQ(nat.sources(1, 300), std::set<int>{});
    paced(0, 9);  // PCMU: ten packets with the event
    ASSERT_TRUE(digits_come(1)) << all_digits();
    EXPECT_EQ(all_digits(), "2");
    EXPECT_EQ(nat.sources(1, 2000), std::set<int>{leg});
}

// SRTP on the self-call, relayed by the test's peer socket. Packets that do
// not authenticate, before the legs' first real packet and during the call,
// leave every digit heard: a stranger's with sixteen SSRCs (more streams than
// a session holds), and the peer address's own with the real SSRC and a
// sequence number half the sequence space or more away (which would move the
// rollover counter or stall the stream).
TEST_F(MediaSourceTest, SrtpJunkFromAnyoneLeavesTheDigitsHeard) {
    Udp peer, stranger;
    srtp = SIPUA_MEDIA_SRTP_MANDATORY;
    rtp_peer_addr = "127.0.0.1:" + std::to_string(peer.port());
    start_engine();
    int out = dial_self_answered();
    ASSERT_GE(out, 0);

    // Each leg's port, and the SSRC and latest sequence number it sends with.
    struct Leg {
        uint32_t ssrc = 0;
        uint16_t seq = 0;
    };
    std::mutex mu;
    std::map<int, Leg> legs;
    auto note = [&](int port, const uint8_t* p) {
        std::lock_guard<std::mutex> g(mu);
        Leg& l = legs[port];
        l.seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
        l.ssrc = (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
    };
    // Forwards what one leg sends to the other (relaying starts on `relay`).
    std::atomic<bool> relay{false}, stop{false};
    std::thread relayer([&] {
        uint8_t buf[2048];
        while (!stop) {
            pollfd p{peer.fd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(peer.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 12) continue;
            int port = ntohs(from.sin_port);
            note(port, buf);
            if (!relay) continue;
            std::lock_guard<std::mutex> g(mu);
            for (auto& l : legs)
                if (l.first != port) peer.send(l.first, std::string(reinterpret_cast<char*>(buf), size_t(n)));
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Stop() {
            stop = true;
            t.join();
        }
    } stopper{stop, relayer};

    auto both_legs = [&] {
        std::lock_guard<std::mutex> g(mu);
        return legs.size() == 2;
    };
    for (int i = 0; i < 500 && !both_legs(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(both_legs());

    // Junk to each leg: random bytes behind a valid header and an event's payload type.
    uint32_t junk_ts = 70000;
    auto junk = [&](const Udp& from, int leg, uint32_t ssrc, uint16_t seq) {
        std::string body = event(1) + std::string(10, char(seq * 7 + 3));
        from.send(leg, rtp(0x80, 101, true, seq, junk_ts += 1600, ssrc, body));
    };
    auto send_junk = [&] {
        std::map<int, Leg> now;
        {
            std::lock_guard<std::mutex> g(mu);
            now = legs;
        }
        for (auto& to : now) {
            const Leg& other = now.begin()->first == to.first ? now.rbegin()->second : now.begin()->second;
            for (uint32_t k = 0; k < 16; ++k) junk(stranger, to.first, 0x7000 + k, uint16_t(k * 4099));
            for (int far : {32768, 32769, 40000, -32768, -40000})
                junk(peer, to.first, other.ssrc, static_cast<uint16_t>(other.seq + far));
        }
    };
    auto dial = [&](int call, const std::string& d) {
        sipua_str_t sd = S(d);
        ASSERT_EQ(sipua_call_dial_dtmf(call, &sd), 0);
    };

    send_junk();  // before either leg has heard its peer
    relay = true;
    int in = rec.first_incoming();
    ASSERT_GE(in, 0);
    dial(out, "1");
    ASSERT_TRUE(rec.wait_count("dtmf", in, 1)) << rec.digits(in);
    dial(in, "2");
    ASSERT_TRUE(rec.wait_count("dtmf", out, 1)) << rec.digits(out);

    send_junk();  // during the call
    dial(out, "3");
    dial(in, "4");
    ASSERT_TRUE(rec.wait_count("dtmf", in, 2)) << rec.digits(in);
    ASSERT_TRUE(rec.wait_count("dtmf", out, 2)) << rec.digits(out);
    EXPECT_EQ(rec.digits(in), "13");
    EXPECT_EQ(rec.digits(out), "24");
}

}  // namespace
