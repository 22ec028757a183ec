// The receiving side of SRTP against packets that libre's sending side
// protects with the same key, mixed with packets that do not authenticate:
// tables of arrival sequences, each on a fresh receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "srtp_rx.h"

using sipua::SrtpRx;

namespace {

// Thirty bytes, the 16-byte master key and 14-byte salt that AES_CM_128_HMAC_SHA1_80 uses, shared
// by sender and receiver.
const uint8_t kKey[SrtpRx::kKeyLen] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
const std::vector<uint8_t> kPayload = {5, 0x0a, 0, 0xa0};  // a telephone event

// Builds a 12-byte RTP header plus the payload: version 2, payload type 101, sequence and SSRC
// big-endian, timestamp 0x1f40; seq 65533 gives the bytes ff fd.
std::vector<uint8_t> plain(uint32_t ssrc, uint16_t seq) {
    std::vector<uint8_t> p(12 + kPayload.size());
    const uint8_t h[12] = {0x80, 101, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x1f, 0x40,
                           uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                           uint8_t(ssrc)};
    std::memcpy(p.data(), h, sizeof h);
    std::memcpy(p.data() + sizeof h, kPayload.data(), kPayload.size());
    return p;
}

// The peer: libre's sender with the key.
class Sender {
public:
    // Every test packet is protected by this context with the same key the receiver is given.
    Sender() { EXPECT_EQ(srtp_alloc(&ctx_, SRTP_AES_CM_128_HMAC_SHA1_80, kKey, sizeof kKey, 0), 0); }
    ~Sender() { mem_deref(ctx_); }
    std::vector<uint8_t> protect(uint32_t ssrc, uint16_t seq) {
        std::vector<uint8_t> p = plain(ssrc, seq);
        // 16 spare bytes leave room for the 10-byte authentication tag that srtp_encrypt appends.
        mbuf* mb = mbuf_alloc(p.size() + 16);
        mbuf_write_mem(mb, p.data(), p.size());
        // Writing left pos at the end; srtp_encrypt works from pos, so it is reset to the header's
        // start.
        mb->pos = 0;
        EXPECT_EQ(srtp_encrypt(ctx_, mb), 0);
        // end includes the appended tag, so out is the full SRTP packet.
        std::vector<uint8_t> out(mb->buf, mb->buf + mb->end);
        mem_deref(mb);
        return out;
    }

private:
    srtp* ctx_ = nullptr;
};

// kPeer is a packet the sender protects, kJunk a plain packet with a made-up 10-byte tag, kReplay
// the last peer packet sent again.
enum Kind { kPeer, kJunk, kReplay };
struct Step {
    Kind kind;
    uint32_t ssrc;
    uint16_t seq;
    // The decrypt result expected for this step.
    bool taken;
};

}  // namespace

TEST(SrtpRx, OnlyPacketsThatAuthenticateChangeWhatIsTaken) {
    const uint32_t A = 0xa1a1a1a1, B = 0xb2b2b2b2;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    std::vector<Step> strangers;  // nine SSRCs, one more than a session holds
    for (uint32_t k = 0; k < 9; ++k) strangers.push_back({kJunk, 0x100 + k, uint16_t(5 + k), false});
    // The nine strangers come first; the peer's two SSRCs must still be taken afterwards.
    std::vector<Step> then_peers = strangers;
    then_peers.push_back({kPeer, A, 100, true});
    then_peers.push_back({kPeer, B, 200, true});
    then_peers.push_back({kPeer, A, 101, true});
    const Case cases[] = {
        {"the sequence wraps", {{kPeer, A, 65533, true}, {kPeer, A, 65534, true},
                                {kPeer, A, 65535, true}, {kPeer, A, 0, true}, {kPeer, A, 1, true}}},
        {"the peer's SSRC with far numbers during the call",
         {{kPeer, A, 40000, true}, {kJunk, A, 1000, false}, {kPeer, A, 40001, true},
          {kJunk, A, 7233, false}, {kJunk, A, 7231, false}, {kPeer, A, 40002, true},
          {kJunk, A, 7234, false}, {kPeer, A, 40003, true}}},
        {"the peer's SSRC with far numbers across the wrap",
         {{kPeer, A, 65000, true}, {kJunk, A, 30000, false}, {kPeer, A, 65001, true},
          {kPeer, A, 65535, true}, {kJunk, A, 32767, false}, {kPeer, A, 0, true},
          {kJunk, A, 32768, false}, {kJunk, A, 32769, false}, {kPeer, A, 1, true}}},
        {"the peer's SSRC from a stranger before the peer's first packet",
         {{kJunk, A, 50000, false}, {kJunk, A, 17000, false}, {kPeer, A, 10, true},
          {kPeer, A, 11, true}}},
        {"a stranger's SSRCs before the peer's", then_peers},
        {"a replay is not taken",
         {{kPeer, A, 10, true}, {kReplay, A, 10, false}, {kPeer, A, 11, true},
          {kReplay, A, 11, false}, {kPeer, A, 12, true}}},
    };
    // A fresh sender and receiver per case, so no replay or sequence state carries between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sender peer;
        auto rx = SrtpRx::make(kKey, sizeof kKey);
        ASSERT_TRUE(rx);
        std::vector<uint8_t> last;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            std::vector<uint8_t> pkt;
            if (s.kind == kPeer) {
                pkt = last = peer.protect(s.ssrc, s.seq);
            } else if (s.kind == kReplay) {
                pkt = last;
            } else {
                pkt = plain(s.ssrc, s.seq);
                // The fake tag varies with seq and step, so no two junk packets share one.
                pkt.insert(pkt.end(), 10, uint8_t(s.seq * 7 + i));  // a tag nobody made
            }
            // len goes in as the packet length and comes back as the plain length when the packet
            // is taken.
            size_t len = pkt.size();
            const bool taken = rx->decrypt(pkt.data(), &len);
            EXPECT_EQ(taken, s.taken);
            // After an unexpected result the rest of the case would only repeat failures.
            if (taken != s.taken) break;  // the next case
            if (!s.taken) continue;
            ASSERT_EQ(len, plain(s.ssrc, s.seq).size());
            // The decrypted bytes must equal what the sender started from.
            EXPECT_EQ(std::vector<uint8_t>(pkt.begin(), pkt.begin() + long(len)), plain(s.ssrc, s.seq));
        }
    }
}

TEST(SrtpRx, AKeyOfAnotherLengthIsRefused) {
    // One byte short, and a null key of the right length, both give no receiver.
    EXPECT_FALSE(SrtpRx::make(kKey, sizeof kKey - 1));
    EXPECT_FALSE(SrtpRx::make(nullptr, sizeof kKey));
}
