// The RTP header reader on well-formed and broken packets, and the choice of
// the source a call's RTP is taken from (the negotiated address, or the one a
// peer behind a NAT really sends from after a run of consecutive packets).
#include <arpa/inet.h>
#include <gtest/gtest.h>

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
}  // namespace

TEST(RtpSource, SwitchesToARealSourceAfterTenConsecutivePacketsUnlessTheSdpOneSent) {
    // Packets from ports: 4000 is the negotiated address, 6000 the peer's
    // real one behind a NAT, 7000 a third party.
    struct Pkt {
        uint16_t port;
        uint32_t ssrc;
        uint16_t seq;
    };
    struct Case {
        const char* name;
        std::vector<Pkt> pkts;
        std::string taken;  // per packet: 't' taken, '-' not
        uint16_t peer;      // where RTP goes at the end
    };
    auto run = [](uint16_t port, uint32_t ssrc, uint16_t seq, int n) {
        std::vector<Pkt> v;
        for (int i = 0; i < n; ++i) v.push_back({port, ssrc, static_cast<uint16_t>(seq + i)});
        return v;
    };
    auto cat = [](std::vector<Pkt> a, const std::vector<Pkt>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"the negotiated address sends", cat(run(4000, 1, 10, 2), run(6000, 2, 1, 12)),
         "tt------------", 4000},
        {"a source behind a NAT, its tenth packet switches", run(6000, 2, 65530, 12),
         "---------ttt", 6000},
        {"then nobody else, not even the negotiated address",
         cat(run(6000, 2, 1, 10), cat(run(7000, 3, 1, 12), run(4000, 1, 1, 1))),
         "---------t-------------", 6000},
        {"a gap in the sequence starts the run again",
         cat(run(6000, 2, 1, 5), run(6000, 2, 7, 10)), "--------------t", 6000},
        {"another SSRC starts it again", cat(run(6000, 2, 1, 5), run(6000, 9, 6, 10)),
         "--------------t", 6000},
        {"a third source in between starts it again",
         cat(run(6000, 2, 1, 9), cat(run(7000, 3, 1, 1), run(6000, 2, 10, 9))),
         "-------------------", 4000},
        {"the negotiated address during a run wins",
         cat(run(6000, 2, 1, 9), cat(run(4000, 1, 1, 1), run(6000, 2, 10, 3))),
         "---------t---", 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpSource s;
        s.negotiated(addr(4000));
        std::string taken;
        for (const Pkt& p : c.pkts) {
            bool switched = false;
            bool ok = s.admits(addr(p.port)) && s.take(addr(p.port), p.ssrc, p.seq, &switched);
            taken += ok ? 't' : '-';
            if (switched) {
                EXPECT_EQ(ntohs(s.peer.sin_port), p.port);
            }
        }
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(ntohs(s.peer.sin_port), c.peer);
    }
}

TEST(RtpSource, ANewOfferedAddressIsWaitedForAfreshTheSameOneKeepsTheSwitch) {
    RtpSource s;
    s.negotiated(addr(4000));
    bool switched = false;
    for (uint16_t q = 1; q <= 10; ++q) s.take(addr(6000), 2, q, &switched);
    ASSERT_TRUE(switched);
    s.negotiated(addr(4000));  // a re-INVITE that changes nothing
    EXPECT_EQ(ntohs(s.peer.sin_port), 6000);
    EXPECT_FALSE(s.admits(addr(4000)));
    s.negotiated(addr(4100));  // the peer moved
    EXPECT_EQ(ntohs(s.peer.sin_port), 4100);
    EXPECT_TRUE(s.admits(addr(6000)));
    EXPECT_TRUE(s.take(addr(4100), 1, 1, &switched));
    EXPECT_FALSE(switched);
    EXPECT_FALSE(s.admits(addr(6000)));
}
