// The RTP header reader on well-formed and broken packets, and the choice of
// the source a call's RTP is taken from (the negotiated address, or the one a
// peer behind a NAT really sends from once it alone sends a paced stream),
// driven by tables of sources and arrival times.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media.h"

using sipua::RtpHeader;
using sipua::RtpSource;

namespace {

std::vector<uint8_t> header(uint8_t b0, uint8_t b1 = 101) {
    return {b0, b1, 0x12, 0x34, 0x00, 0x00, 0x03, 0xe8, 0xca, 0xfe, 0xba, 0xbe};
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<uint8_t> kEvent = {1, 0x0a, 0, 0xa0};

}  // namespace

TEST(RtpParse, FindsThePayloadAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pkt;
        bool ok;
        size_t payload, payload_len;
    };
    const std::vector<uint8_t> csrc2(8, 0x11), ext1 = {0xbe, 0xde, 0x00, 0x01, 1, 2, 3, 4};
    const Case cases[] = {
        {"plain event", header(0x80) + kEvent, true, 12, 4},
        {"no payload", header(0x80), true, 12, 0},
        {"two CSRCs", header(0x82) + csrc2 + kEvent, true, 20, 4},
        {"extension of one word", header(0x90) + ext1 + kEvent, true, 20, 4},
        {"padding of three", header(0xa0) + kEvent + std::vector<uint8_t>{0, 0, 3}, true, 12, 4},
        {"all three", header(0xb2) + csrc2 + ext1 + kEvent + std::vector<uint8_t>{2, 2}, true, 28,
         4},
        {"11 bytes", std::vector<uint8_t>(11, 0x80), false, 0, 0},
        {"version 1", header(0x40) + kEvent, false, 0, 0},
        {"version 0 (STUN-like)", header(0x00) + kEvent, false, 0, 0},
        {"15 CSRCs that are not there", header(0x8f) + kEvent, false, 0, 0},
        {"extension header cut", header(0x90) + std::vector<uint8_t>{0xbe, 0xde}, false, 0, 0},
        {"extension longer than the packet",
         header(0x90) + std::vector<uint8_t>{0xbe, 0xde, 0xff, 0xff}, false, 0, 0},
        {"extension up to the end", header(0x90) + std::vector<uint8_t>{0xbe, 0xde, 0, 1} + kEvent,
         true, 20, 0},
        {"extension one word too long",
         header(0x90) + std::vector<uint8_t>{0xbe, 0xde, 0, 2} + kEvent, false, 0, 0},
        {"padding longer than the payload", header(0xa0) + kEvent + std::vector<uint8_t>{0xff},
         false, 0, 0},
        {"padding count zero", header(0xa0) + kEvent + std::vector<uint8_t>{0}, false, 0, 0},
        {"padding without a payload", header(0xa0), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpHeader h;
        // An exact-size copy, so a sanitizer sees a read past the packet.
        std::vector<uint8_t> pkt(c.pkt);
        ASSERT_EQ(sipua::rtp_parse(pkt.data(), pkt.size(), &h), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h.payload, c.payload);
        EXPECT_EQ(h.payload_len, c.payload_len);
        EXPECT_EQ(h.seq, 0x1234);
        EXPECT_EQ(h.ts, 1000u);
        EXPECT_EQ(h.ssrc, 0xcafebabeu);
        EXPECT_EQ(h.pt, 101);
    }
    RtpHeader h;
    std::vector<uint8_t> m = header(0x80, 0x80 | 8);
    ASSERT_TRUE(sipua::rtp_parse(m.data(), m.size(), &h));
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.pt, 8);
}

namespace {
sockaddr_in addr(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Packets from ports: 4000 is the negotiated address, 6000 the peer's real
// one behind a NAT, 7000 and up strangers.
struct Pkt {
    uint16_t port;
    uint32_t ssrc;
    uint16_t seq;
    uint64_t at;  // arrival, ms
};
using Pkts = std::vector<Pkt>;

// n packets of one SSRC in sequence from seq, the first at t0, gap ms apart.
Pkts stream(uint16_t port, uint32_t ssrc, uint16_t seq, uint64_t t0, int n, uint64_t gap = 20) {
    Pkts v;
    for (int i = 0; i < n; ++i)
        v.push_back({port, ssrc, static_cast<uint16_t>(seq + i), t0 + gap * uint64_t(i)});
    return v;
}
Pkts operator+(Pkts a, const Pkts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Both sources' packets in order of arrival (a's first at the same time).
Pkts merged(const Pkts& a, const Pkts& b) {
    Pkts v = a + b;
    std::stable_sort(v.begin(), v.end(), [](const Pkt& x, const Pkt& y) { return x.at < y.at; });
    return v;
}

// Feeds the packets as the media thread does; per packet: 't' taken, '-'
// not, 'S' taken and the peer switched to it, 'C' a conflict (not taken).
std::string feed(RtpSource& s, const Pkts& pkts) {
    std::string out;
    for (const Pkt& p : pkts) {
        RtpSource::Change ch = RtpSource::kUnchanged;
        bool ok = s.admits(addr(p.port)) && s.take(addr(p.port), p.ssrc, p.seq, p.at, &ch);
        char c = ok ? 't' : '-';
        if (ch == RtpSource::kSwitched) c = ok ? 'S' : '?';
        if (ch == RtpSource::kConflict) c = ok ? '?' : 'C';
        out += c;
        if (ch == RtpSource::kSwitched) {
            EXPECT_EQ(ntohs(s.peer.sin_port), p.port);
        }
    }
    return out;
}
std::string rep(char c, size_t n) { return std::string(n, c); }
}  // namespace

TEST(RtpSource, AnotherSourceIsLearntOnlyWhenItAloneSendsAPacedStream) {
    struct Case {
        const char* name;
        Pkts pkts;
        std::string taken;
        uint16_t peer;  // where RTP goes at the end
    };
    // Ten paced packets with three of them read at once by a late reader.
    Pkts bunched = stream(6000, 2, 1, 0, 10);
    for (int i : {5, 6}) bunched[i].at = bunched[7].at;
    // Nine in a burst, the tenth 160 ms later.
    Pkts nine_then_one = stream(6000, 2, 1, 0, 9, 0) + stream(6000, 2, 10, 160, 1);
    // A stray packet every 100 ms from one source (its own SSRC, in sequence).
    Pkts strays = stream(7000, 3, 1, 10, 3, 100);
    // Two strays every packet time, each from a new source.
    Pkts scattered;
    for (uint16_t i = 0; i < 24; ++i) scattered.push_back({uint16_t(7000 + i), i, 1, 5u + 10u * i});
    // A flood of sources, a packet each, before the unit's stream.
    Pkts flood;
    for (uint16_t i = 0; i < 50; ++i) flood.push_back({uint16_t(7000 + i), i, 1, i});
    const Case cases[] = {
        {"the negotiated address is taken and keeps the media",
         stream(4000, 1, 10, 0, 2) + stream(6000, 2, 1, 40, 12), "tt" + rep('-', 12), 4000},
        {"a paced source behind a NAT: its tenth packet switches, across a wrap",
         stream(6000, 2, 65530, 0, 12), rep('-', 9) + "Stt", 6000},
        {"a burst of ten is no stream", stream(6000, 2, 1, 0, 12, 0), rep('-', 12), 4000},
        {"nor nine bunched and one 160 ms later", nine_then_one, rep('-', 10), 4000},
        {"three read at once in a paced stream still count", bunched, rep('-', 9) + "S", 6000},
        {"a packet every 100 ms is too slow for the packet time", stream(6000, 2, 1, 0, 12, 100),
         rep('-', 12), 4000},
        {"a few lost packets keep the run",
         stream(6000, 2, 1, 0, 5) + stream(6000, 2, 8, 140, 6), rep('-', 9) + "St", 6000},
        {"a jump in sequence starts it again",
         stream(6000, 2, 1, 0, 5) + stream(6000, 2, 30, 100, 10), rep('-', 14) + "S", 6000},
        {"another SSRC starts it again",
         stream(6000, 2, 1, 0, 5) + stream(6000, 9, 6, 100, 10), rep('-', 14) + "S", 6000},
        {"a repeated packet is not counted and resets nothing",
         stream(6000, 2, 1, 0, 5) + stream(6000, 2, 5, 90, 1) + stream(6000, 2, 6, 100, 5),
         rep('-', 10) + "S", 6000},
        // N0 s N1..N5 s N6..N8 N9 N10 s N11
        {"a stray every 100 ms resets nobody's count", merged(stream(6000, 2, 1, 0, 12), strays),
         rep('-', 11) + "St-t", 6000},
        {"neither do strays from ever new sources",
         merged(stream(6000, 2, 1, 0, 12), scattered),
         // the unit's packets at 0, 20, ..., strays at 5, 15, ...: its tenth is the 28th
         rep('-', 27) + "S--t--t--", 6000},
        {"a flood of sources before the stream leaves room for it",
         flood + stream(6000, 2, 1, 60, 10), rep('-', 59) + "S", 6000},
        {"a stranger's burst before the unit speaks from its SDP address",
         stream(7000, 3, 1, 0, 10, 0) + stream(4000, 1, 1, 10, 3) + stream(7000, 3, 11, 60, 10, 0),
         rep('-', 10) + "ttt" + rep('-', 10), 4000},
        {"a burst from another source does not hold a stream back",
         merged(stream(6000, 2, 1, 0, 12), stream(7000, 3, 1, 170, 9, 0)),
         rep('-', 18) + "Stt", 6000},
        {"a stream that stopped does not hold another back",
         stream(7000, 3, 1, 0, 5) + stream(6000, 2, 1, 300, 10), rep('-', 14) + "S", 6000},
        {"a stream that starts once one is learnt moves nothing",
         stream(6000, 2, 1, 0, 10) + merged(stream(6000, 2, 11, 200, 12), stream(7000, 3, 1, 205, 12)),
         rep('-', 9) + "S" + "t-t-t-t-t-t-t-t-t-t-t-t-", 6000},
        {"the negotiated address takes the media back from a learnt source for good",
         stream(6000, 2, 1, 0, 11) + stream(4000, 1, 1, 220, 1) + stream(6000, 2, 12, 240, 3),
         rep('-', 9) + "StS---", 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpSource s;
        s.negotiated(addr(4000));
        EXPECT_EQ(feed(s, c.pkts), c.taken);
        EXPECT_EQ(ntohs(s.peer.sin_port), c.peer);
    }
}

TEST(RtpSource, TwoUnknownStreamsAreAConflictThatOnlyTheNegotiatedAddressEnds) {
    RtpSource s;
    s.negotiated(addr(4000));
    // The unit behind a NAT and a stranger, both paced, the stranger 5 ms later.
    Pkts both = merged(stream(6000, 2, 1, 0, 15), stream(7000, 3, 100, 5, 15));
    std::string got = feed(s, both);
    // The unit's tenth packet (the 19th of both) finds the stranger streaming.
    EXPECT_EQ(got, rep('-', 18) + "C" + rep('-', 11));
    EXPECT_EQ(ntohs(s.rival().sin_port), 7000);
    EXPECT_EQ(ntohs(s.peer.sin_port), 4000);
    // The stranger stops; the unit alone is still not taken, nor anyone else.
    EXPECT_EQ(feed(s, stream(6000, 2, 16, 300, 20) + stream(7100, 4, 1, 700, 12)), rep('-', 32));
    EXPECT_EQ(ntohs(s.peer.sin_port), 4000);
    // The negotiated address is.
    EXPECT_EQ(feed(s, stream(4000, 1, 1, 1000, 2) + stream(6000, 2, 36, 1000, 2)), "tt--");
    // The stranger first, the unit 100 ms later: the stranger's tenth finds
    // the unit streaming.
    RtpSource t;
    t.negotiated(addr(4000));
    EXPECT_EQ(feed(t, merged(stream(7000, 3, 1, 0, 10), stream(6000, 2, 1, 100, 5))),
              rep('-', 13) + "C-");
    EXPECT_EQ(ntohs(t.rival().sin_port), 6000);
    EXPECT_EQ(ntohs(t.peer.sin_port), 4000);
}

TEST(RtpSource, ANewOfferedAddressIsWaitedForAfreshTheSameOneKeepsTheSwitch) {
    RtpSource s;
    s.negotiated(addr(4000));
    ASSERT_EQ(feed(s, stream(6000, 2, 1, 0, 10)), rep('-', 9) + "S");
    s.negotiated(addr(4000));  // a re-INVITE that changes nothing
    EXPECT_EQ(ntohs(s.peer.sin_port), 6000);
    EXPECT_FALSE(s.admits(addr(7000)));
    s.negotiated(addr(4100));  // the peer moved
    EXPECT_EQ(ntohs(s.peer.sin_port), 4100);
    EXPECT_TRUE(s.admits(addr(6000)));
    EXPECT_EQ(feed(s, stream(4100, 1, 1, 300, 1) + stream(6000, 2, 11, 320, 10)),
              "t" + rep('-', 10));
    EXPECT_FALSE(s.admits(addr(6000)));
    // A conflict ends with a new address too.
    RtpSource t;
    t.negotiated(addr(4000));
    ASSERT_NE(feed(t, merged(stream(6000, 2, 1, 0, 10), stream(7000, 3, 1, 0, 10))).find('C'),
              std::string::npos);
    t.negotiated(addr(4100));
    EXPECT_EQ(feed(t, stream(6000, 2, 11, 300, 10)), rep('-', 9) + "S");
}

namespace {
// Ten packets of the unit behind a NAT, 20 ms apart, where `pairs` pairs of
// them (the 2nd and 3rd, the 4th and 5th, ...) came `d` ms apart: a reader
// that saw them late.
Pkts read_in_pairs(int pairs, uint64_t d) {
    Pkts v = stream(6000, 2, 1, 0, 10);
    for (int j = 0; j < pairs; ++j) v[2 * j + 2].at = v[2 * j + 1].at + d;
    return v;
}
}  // namespace

// Each bound of the rule at its edge: the pace a stream must keep, how many
// of its gaps may be bunched and what counts as bunched, and how many paced
// packets make another source a rival.
TEST(RtpSource, TheBoundsOfAPacedStreamAreKeptToTheEdge) {
    struct Case {
        const char* name;
        Pkts pkts;
        uint16_t peer;  // where RTP goes at the end
        bool conflict;
    };
    const Case cases[] = {
        {"18 ms apart (162 ms in all) keeps the packet time", stream(6000, 2, 1, 0, 10, 18), 6000,
         false},
        {"17 ms apart (153 ms) is faster than the packet time", stream(6000, 2, 1, 0, 10, 17),
         4000, false},
        {"50 ms apart (450 ms) is still a stream", stream(6000, 2, 1, 0, 10, 50), 6000, false},
        {"51 ms apart (459 ms) is too slow", stream(6000, 2, 1, 0, 10, 51), 4000, false},
        {"three of nine gaps bunched still count", read_in_pairs(3, 0), 6000, false},
        {"four of nine bunched are a burst", read_in_pairs(4, 0), 4000, false},
        {"a gap of 4 ms is bunched", read_in_pairs(4, 4), 4000, false},
        {"a gap of 5 ms is not", read_in_pairs(4, 5), 6000, false},
        {"two paced packets of a stranger are no rival",
         merged(stream(6000, 2, 1, 0, 10), stream(7000, 3, 1, 145, 2)), 6000, false},
        {"three are", merged(stream(6000, 2, 1, 0, 10), stream(7000, 3, 1, 125, 3)), 4000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpSource s;
        s.negotiated(addr(4000));
        std::string got = feed(s, c.pkts);
        EXPECT_EQ(ntohs(s.peer.sin_port), c.peer) << got;
        EXPECT_EQ(got.find('C') != std::string::npos, c.conflict) << got;
    }
}
