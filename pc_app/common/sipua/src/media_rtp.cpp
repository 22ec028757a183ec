// The media thread: receives the calls' RTP (SRTP checked and decrypted when
// negotiated), takes it from one source only (the negotiated address, or the
// one a peer behind a NAT really sends from), decodes G.711 for the bridge
// and reports telephone events once each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "engine.h"
#include "media.h"

namespace sipua {

namespace {
constexpr size_t kMaxRxAudio = 160 * 6;  // 120 ms of 8 kHz audio waiting at most
}

CallMedia::~CallMedia() {
    if (fd >= 0) ::close(fd);
    mem_deref(srtp_tx);
}

std::shared_ptr<CallMedia> Media::open(int call_id, const sockaddr_in& laddr,
                                       sipua_status_t* st) {
    auto m = std::make_shared<CallMedia>();
    m->call_id = call_id;
    m->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m->fd < 0) {
        *st = SIPUA_ENOSYS;
        return nullptr;
    }
    sockaddr_in a = laddr;
    a.sin_port = 0;
    if (::bind(m->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *st = SIPUA_ETRANSPORT;
        return nullptr;
    }
    socklen_t len = sizeof m->local;
    ::getsockname(m->fd, reinterpret_cast<sockaddr*>(&m->local), &len);
    std::random_device rd;
    m->ssrc = rd();
    m->seq = static_cast<uint16_t>(rd());
    m->ts = rd();
    *st = SIPUA_SUCCESS;
    return m;
}

void Media::rx_main() {
    std::vector<std::shared_ptr<CallMedia>> calls;
    std::vector<pollfd> fds;
    uint8_t buf[2048];
    for (;;) {
        {
            std::lock_guard<std::mutex> g(run_mu_);
            if (!running_) break;
        }
        {
            std::lock_guard<std::mutex> g(rx_mu_);
            calls = rx_calls_;
        }
        fds.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (auto& c : calls) fds.push_back(pollfd{c->fd, POLLIN, 0});
        // Woken by a packet, or by the pipe: calls changed or stopping.
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) {
            char tmp[64];
            (void)!::read(wake_[0], tmp, sizeof tmp);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            for (int k = 0; k < 64; ++k) {  // drain, bounded
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t r = ::recvfrom(calls[i - 1]->fd, buf, sizeof buf, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fl);
                if (r < 0) break;
                rx_packet(calls[i - 1], buf, static_cast<size_t>(r), from);
            }
        }
        calls.clear();
    }
}

bool rtp_parse(const uint8_t* buf, size_t len, RtpHeader* out) {
    if (len < 12 || (buf[0] >> 6) != 2) return false;
    size_t off = 12 + 4u * (buf[0] & 0x0f);
    if (len < off) return false;
    if (buf[0] & 0x10) {  // header extension: 4 bytes, then its length in words
        if (len < off + 4) return false;
        off += 4 + 4u * ((buf[off + 2] << 8) | buf[off + 3]);
        if (len < off) return false;
    }
    size_t plen = len - off;
    if (buf[0] & 0x20) {  // padding: its last byte counts it, itself included
        uint8_t pad = buf[len - 1];
        if (pad == 0 || pad > plen) return false;
        plen -= pad;
    }
    out->marker = (buf[1] & 0x80) != 0;
    out->pt = buf[1] & 0x7f;
    out->seq = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
    out->ts = (uint32_t(buf[4]) << 24) | (uint32_t(buf[5]) << 16) | (uint32_t(buf[6]) << 8) | buf[7];
    out->ssrc = (uint32_t(buf[8]) << 24) | (uint32_t(buf[9]) << 16) | (uint32_t(buf[10]) << 8) |
                buf[11];
    out->payload = off;
    out->payload_len = plen;
    return true;
}

namespace {
uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void log_source_change(int call_id, RtpSource::Change change, const sockaddr_in& from,
                       const sockaddr_in& rival) {
    char a[INET_ADDRSTRLEN] = "?", b[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, a, sizeof a);
    inet_ntop(AF_INET, &rival.sin_addr, b, sizeof b);
    if (change == RtpSource::kSwitched)
        elog(3, "call %d: RTP comes from %s:%u: media switched there", call_id, a,
             ntohs(from.sin_port));
    else if (change == RtpSource::kConflict)
        elog(2,
             "call %d: RTP streams come from both %s:%u and %s:%u, neither the negotiated "
             "address: neither is taken",
             call_id, a, ntohs(from.sin_port), b, ntohs(rival.sin_port));
}
}  // namespace

void Media::rx_packet(const std::shared_ptr<CallMedia>& m, uint8_t* buf, size_t len,
                      const sockaddr_in& from) {
    if (len < 12 || (buf[0] >> 6) != 2) return;
    uint64_t now = steady_ms();
    int digit = 0;
    int call_id;
    RtpSource::Change change = RtpSource::kUnchanged;
    sockaddr_in rival{};
    {
        std::lock_guard<std::mutex> cg(m->mu);
        if (!m->active) return;
        if (!m->src.admits(from)) return;  // not the call's source
        // Checked and decrypted in place; a packet that fails is dropped.
        if (m->srtp_rx && !m->srtp_rx->decrypt(buf, &len)) return;
        RtpHeader h;
        if (!rtp_parse(buf, len, &h)) return;
        bool event = m->tel_pt >= 0 && (h.pt == m->tel_pt || h.pt == m->tel_pt_local);
        // Not a format of the call. Either G.711 law is decoded from the
        // negotiated address; another source counts only with the call's own.
        if (!event && h.pt != 0 && h.pt != 8) return;
        if (!event && h.pt != m->pt && !m->src.is_negotiated(from)) return;
        call_id = m->call_id;
        bool taken = m->src.take(from, h.ssrc, h.seq, now, &change);
        rival = m->src.rival();
        if (taken) {
            const uint8_t* p = buf + h.payload;
            if (event) {
                digit = m->dtmf_rx.on_packet(h.ssrc, h.seq, h.ts, p, h.payload_len);
            } else if (m->heard) {  // audio no call hears is not decoded
                for (size_t k = 0; k < h.payload_len; ++k)
                    m->rx_audio.push_back(h.pt == 8 ? g711_alaw2pcm(p[k]) : g711_ulaw2pcm(p[k]));
                while (m->rx_audio.size() > kMaxRxAudio) m->rx_audio.pop_front();
            }
        }
    }
    log_source_change(call_id, change, from, rival);
    if (digit && on_dtmf_) on_dtmf_(call_id, digit);
}

}  // namespace sipua
