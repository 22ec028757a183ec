// The choice of the source a call's RTP is taken from: the negotiated
// address, or the one a peer behind a NAT really sends from once its packets
// look like the call's stream (see RtpSource in media.h).
#include <sys/socket.h>

#include "media.h"

namespace sipua {

namespace {
bool same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
}  // namespace

bool RtpSource::Candidate::paced() const {
    if (n < 2) return false;
    uint64_t span = 0;
    int gaps = n - 1, bunched = 0;
    for (int i = 1; i < n; ++i) {
        uint64_t d = at[(head + kProbation - n + i) % kProbation] -
                     at[(head + kProbation - n + i - 1) % kProbation];
        span += d;
        if (d < kShortMs) ++bunched;
    }
    // On average kMinSpanMs to kMaxSpanMs per kProbation - 1 gaps; a delayed
    // reader may see a few packets at once, a burst is mostly bunched.
    uint64_t per = span * (kProbation - 1);
    return bunched * 3 <= gaps && per >= uint64_t(kMinSpanMs) * gaps &&
           per <= uint64_t(kMaxSpanMs) * gaps;
}

bool RtpSource::Candidate::streaming(uint64_t now_ms) const {
    return n >= 3 && now_ms - last() <= kQuietMs && paced();
}

bool RtpSource::Candidate::add(uint32_t s, uint16_t q, uint64_t now_ms) {
    auto ahead = static_cast<int16_t>(static_cast<uint16_t>(q - seq));
    if (n > 0 && s == ssrc && ahead <= 0) return false;  // a repeat or a late one
    if (n == 0 || s != ssrc || ahead > kMaxGap) {
        ssrc = s;
        n = 0;
    }
    seq = q;
    at[head] = now_ms;
    head = (head + 1) % kProbation;
    if (n < kProbation) ++n;
    return true;
}

RtpSource::Candidate* RtpSource::candidate(const sockaddr_in& from, uint64_t now_ms) {
    Candidate* pick = nullptr;
    // Its own entry, else a free one, else the least promising: a silent
    // one first, then the one with the shortest run, then the oldest.
    auto worse = [now_ms](const Candidate& a, const Candidate& b) {
        bool qa = now_ms - a.last() > kQuietMs, qb = now_ms - b.last() > kQuietMs;
        if (qa != qb) return qa;
        if (a.n != b.n) return a.n < b.n;
        return a.last() < b.last();
    };
    for (Candidate& c : cand_) {
        if (c.used && same_addr(c.from, from)) return &c;
        if (!pick || (pick->used && (!c.used || worse(c, *pick)))) pick = &c;
    }
    *pick = Candidate{};
    pick->used = true;
    pick->from = from;
    return pick;
}

void RtpSource::negotiated(const sockaddr_in& a) {
    if (same_addr(a, sdp_) && sdp_.sin_family == AF_INET) return;
    sdp_ = a;
    peer = a;
    state_ = kWaiting;
    cand_ = {};
}

bool RtpSource::admits(const sockaddr_in& from) const {
    return same_addr(from, sdp_) || state_ == kWaiting ||
           (state_ == kLocked && same_addr(from, peer));
}

bool RtpSource::is_negotiated(const sockaddr_in& from) const { return same_addr(from, sdp_); }

bool RtpSource::take(const sockaddr_in& from, uint32_t ssrc, uint16_t seq, uint64_t now_ms,
                     Change* change) {
    *change = kUnchanged;
    bool taken = false;
    if (same_addr(from, sdp_)) {
        if (!same_addr(peer, sdp_)) *change = kSwitched;
        peer = sdp_;
        state_ = kLocked;
        taken = true;
    } else if (state_ != kWaiting) {
        taken = state_ == kLocked && same_addr(from, peer);
    } else {
        Candidate* c = candidate(from, now_ms);
        if (c->add(ssrc, seq, now_ms) && c->n == kProbation && c->paced()) {
            for (const Candidate& o : cand_) {
                if (&o == c || !o.used || !o.streaming(now_ms)) continue;
                rival_ = o.from;
                state_ = kConflicted;
                *change = kConflict;
                break;
            }
            if (state_ == kWaiting) {
                peer = from;
                state_ = kLocked;
                *change = kSwitched;
                taken = true;
            }
        }
    }
    return taken;
}

}  // namespace sipua
