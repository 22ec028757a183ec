// The media thread: receives the calls' RTP (SRTP checked and decrypted when
// negotiated), accepts it only from the peer's negotiated address and port,
// decodes G.711 for the bridge and reports telephone events once each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "media.h"

namespace sipua {

namespace {
constexpr size_t kMaxRxAudio = 160 * 6;  // 120 ms of 8 kHz audio waiting at most
}

CallMedia::~CallMedia() {
    if (fd >= 0) ::close(fd);
    mem_deref(srtp_tx);
    mem_deref(srtp_rx);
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
        int n = ::poll(fds.data(), fds.size(), 100);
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

void Media::rx_packet(const std::shared_ptr<CallMedia>& m, uint8_t* buf, size_t len,
                      const sockaddr_in& from) {
    if (len < 12 || (buf[0] >> 6) != 2) return;
    int digit = 0;
    int call_id;
    {
        std::lock_guard<std::mutex> cg(m->mu);
        if (!m->active) return;
        if (from.sin_addr.s_addr != m->peer.sin_addr.s_addr || from.sin_port != m->peer.sin_port)
            return;  // not the negotiated peer
        if (m->srtp_rx) {
            // Checked and decrypted in place; a packet that fails is dropped.
            mbuf mb{};
            mb.buf = buf;
            mb.size = len;
            mb.end = len;
            if (srtp_decrypt(m->srtp_rx, &mb)) return;
            len = mb.end;
        }
        size_t off = 12 + 4u * (buf[0] & 0x0f);
        if (buf[0] & 0x10) {  // header extension
            if (len < off + 4) return;
            off += 4 + 4u * ((buf[off + 2] << 8) | buf[off + 3]);
        }
        if (len < off) return;
        size_t plen = len - off;
        if (buf[0] & 0x20) {  // padding
            uint8_t pad = buf[len - 1];
            if (pad > plen) return;
            plen -= pad;
        }
        int pt = buf[1] & 0x7f;
        uint16_t seq = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
        uint32_t ts = (uint32_t(buf[4]) << 24) | (uint32_t(buf[5]) << 16) |
                      (uint32_t(buf[6]) << 8) | buf[7];
        const uint8_t* p = buf + off;
        call_id = m->call_id;
        if (m->tel_pt >= 0 && pt == m->tel_pt) {
            digit = m->dtmf_rx.on_packet(seq, ts, p, plen);
        } else if (pt == 0 || pt == 8) {
            for (size_t k = 0; k < plen; ++k)
                m->rx_audio.push_back(pt == 8 ? g711_alaw2pcm(p[k]) : g711_ulaw2pcm(p[k]));
            while (m->rx_audio.size() > kMaxRxAudio) m->rx_audio.pop_front();
        }
    }
    if (digit && on_dtmf_) on_dtmf_(call_id, digit);
}

}  // namespace sipua
