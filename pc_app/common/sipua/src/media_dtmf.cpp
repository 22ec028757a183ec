// RFC 4733 telephone events: the sender's packet pattern and the receiver's
// once-per-event rule.
#include <cctype>

#include "media.h"

namespace sipua {

namespace {
// A 200 ms event at 8 kHz: 9 packets of growing duration (160 to 1440), then
// the end packet that closes it at 1600, sent three times (RFC 4733 2.5.1.4).
// The two repeats follow the event's end, so a digit holds 12 packet slots
// (240 ms) and the next event starts at the RTP time of the slot after them.
constexpr uint16_t kStep = 160;
constexpr uint16_t kDuration = 1600;
constexpr int kRunningPackets = 9;
constexpr int kEndPackets = 3;
// Packets a late one may lag behind the newest (RFC 3550 A.1: 2 s at 20 ms).
constexpr uint16_t kMaxMisorder = 100;
}  // namespace

int dtmf_code_to_char(int code) {
    static const char table[] = "0123456789*#ABCDR";
    if (code < 0 || code > 16) return 0;
    return table[code];
}

int dtmf_char_to_code(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    switch (std::toupper(static_cast<unsigned char>(ch))) {
    case '*': return 10;
    case '#': return 11;
    case 'A': return 12;
    case 'B': return 13;
    case 'C': return 14;
    case 'D': return 15;
    case 'R': return 16;
    default: return -1;
    }
}

bool DtmfSender::next(uint32_t now_ts, Packet* out) {
    if (code < 0) {
        if (queue.empty()) return false;
        code = queue.front();
        queue.pop_front();
        sent = 0;
        ts = now_ts;
    }
    ++sent;
    out->marker = sent == 1;
    out->end = sent > kRunningPackets;
    out->duration = out->end ? kDuration : static_cast<uint16_t>(kStep * sent);
    out->ts = ts;
    out->code = static_cast<uint8_t>(code);
    if (sent >= kRunningPackets + kEndPackets) code = -1;
    return true;
}

int DtmfReceiver::on_packet(uint32_t ssrc, uint16_t pkt_seq, uint32_t pkt_ts,
                            const uint8_t* payload, size_t len) {
    if (len < 4) return 0;
    ++turn;
    Stream* s = nullptr;
    for (Stream& c : streams)
        if (c.used && c.ssrc == ssrc) s = &c;
    if (s) {
        uint16_t ahead = static_cast<uint16_t>(pkt_seq - s->seq);
        // A duplicate, or a little behind in sequence: a late packet.
        bool behind = ahead == 0 || ahead >= 0x10000 - kMaxMisorder;
        // Same event (repeat, end packet, duplicate), or a late packet of an
        // earlier event at that timestamp: ignore.
        if (pkt_ts == s->ts && (payload[0] == s->code || behind)) {
            if (ahead != 0 && ahead < 0x8000) s->seq = pkt_seq;
            s->used_at = turn;
            return 0;
        }
        // A late packet of an earlier event: a little behind in sequence and
        // in time. Any other packet with a new timestamp is a new event, also
        // after a long silence or when the peer restarted its numbering.
        if (behind && static_cast<int32_t>(pkt_ts - s->ts) < 0) return 0;
    } else {
        s = &streams[0];
        for (Stream& c : streams)
            if (!c.used || (s->used && c.used_at < s->used_at)) s = &c;
    }
    *s = Stream{true, ssrc, pkt_ts, payload[0], pkt_seq, turn};
    return dtmf_code_to_char(payload[0]);
}

}  // namespace sipua
