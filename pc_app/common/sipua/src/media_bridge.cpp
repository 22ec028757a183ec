// The conference bridge and the clock thread of the null sound device: every
// 20 ms, while a call has media or a port is connected, each source's frame is
// mixed into the calls it is connected to, and each call's mix goes out as one
// RTP packet (audio, or a telephone event while digits are queued). A source
// no call hears is not decoded or resampled; the sound device's output is
// discarded.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "media.h"

namespace sipua {

namespace {
constexpr unsigned kCallRate = 8000;
constexpr unsigned kCallSamples = 160;  // 20 ms at 8 kHz
constexpr size_t kRtpHeader = 12;
// Room for this tag is left after the payload in send_call's packet buffer, so srtp_encrypt can
// append it in place.
constexpr size_t kSrtpTag = 10;  // HMAC-SHA1-80

// Writes the 12-byte fixed RTP header in network byte order. 0x80 is version 2 with no padding,
// extension or CSRC. Byte 1 holds the marker in its top bit and the payload type in the low seven
// bits: pt 8 without marker gives 0x08, pt 101 with marker gives 0xE5.
void put_rtp_header(uint8_t* p, bool marker, int pt, uint16_t seq, uint32_t ts, uint32_t ssrc) {
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7f));
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    p[8] = static_cast<uint8_t>(ssrc >> 24);
    p[9] = static_cast<uint8_t>(ssrc >> 16);
    p[10] = static_cast<uint8_t>(ssrc >> 8);
    p[11] = static_cast<uint8_t>(ssrc);
}
}  // namespace

// Zero config fields get defaults. With 16000 Hz, 1 channel and 20 ms, spf_ is 16000*1*20/1000 =
// 320 samples.
Media::Media(const sipua_media_config& cfg, void (*on_dtmf)(int, int))
    : cfg_(cfg), on_dtmf_(on_dtmf) {
    if (cfg_.clock_rate == 0) cfg_.clock_rate = 16000;
    if (cfg_.channel_count == 0) cfg_.channel_count = 1;
    if (cfg_.audio_frame_ptime == 0) cfg_.audio_frame_ptime = 20;
    if (cfg_.max_media_ports == 0) cfg_.max_media_ports = 254;
    spf_ = cfg_.clock_rate * cfg_.channel_count * cfg_.audio_frame_ptime / 1000;
    slots_.resize(cfg_.max_media_ports);
    in_use_.reserve(slots_.size());
    // Slot 0 stays in in_use_ for the object's lifetime; take_slot, close and forget_port all
    // start at 1.
    slots_[0].used = true;  // the sound device
    in_use_.push_back(0);
    acc_.resize(spf_);
    mix_.resize(spf_);
    // At least 160 so send_call can zero-pad a short resampler output to a full call frame, even
    // when spf_ is smaller (8000 Hz at 10 ms gives 80).
    down_.resize(std::max<size_t>(spf_, kCallSamples));
    silence_pcmu_.fill(g711_pcm2ulaw(0));
    silence_pcma_.fill(g711_pcm2alaw(0));
}

Media::~Media() { stop(); }

namespace {
// Set first thing on each worker thread, so on_own_thread can tell them from caller threads.
thread_local bool t_media_thread = false;  // the clock or the media thread
}  // namespace

bool Media::on_own_thread() { return t_media_thread; }

// Calling it a second time does nothing. If pipe fails, wake_ stays -1 and the threads still
// start, but every wake-up write is then skipped.
void Media::start() {
    std::lock_guard<std::mutex> g(run_mu_);
    if (running_) return;
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    running_ = true;
    clock_ = std::thread([this] {
        t_media_thread = true;
        clock_main();
    });
    rx_ = std::thread([this] {
        t_media_thread = true;
        rx_main();
    });
}

// running_ is cleared under run_mu_ before both wake-ups: the cv for the clock thread, a pipe byte
// for the media thread. Both threads are joined before the pipe is closed, so neither touches a
// closed descriptor.
void Media::stop() {
    {
        std::lock_guard<std::mutex> g(run_mu_);
        if (!running_) return;
        running_ = false;
    }
    run_cv_.notify_all();
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!write(wake_[1], &c, 1);
    }
    if (clock_.joinable()) clock_.join();
    if (rx_.joinable()) rx_.join();
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// run_mu_ is held except during tick, so refresh and stop can change clock_wanted_ and running_
// between turns. wait_until returns true only when stopped or unwanted, which leaves for the outer
// sleep.
void Media::clock_main() {
    using clock = std::chrono::steady_clock;
    auto period = std::chrono::milliseconds(cfg_.audio_frame_ptime);
    std::unique_lock<std::mutex> lk(run_mu_);
    while (running_) {
        // Asleep while nothing needs the clock.
        run_cv_.wait(lk, [this] { return !running_ || clock_wanted_; });
        auto deadline = clock::now() + period;
        while (running_ && clock_wanted_) {
            if (run_cv_.wait_until(lk, deadline, [this] { return !running_ || !clock_wanted_; }))
                break;
            lk.unlock();
            tick();
            ++clock_ticks_;
            lk.lock();
            // The deadline advances by one period instead of restarting from now, so a tick's own
            // run time causes no drift. Ticks missed by up to five periods run back to back,
            // because wait_until returns at once for a past deadline. Beyond that, the clock
            // restarts from now.
            deadline += period;
            // After a long stall, resume from now instead of bursting.
            if (clock::now() - deadline > 5 * period) deadline = clock::now() + period;
        }
    }
}

// The first pass gives each source a frame at the bridge rate; wide_n above 0 marks one with audio
// for calls. The second pass mixes one frame per call. The whole turn holds mu_, and each call's
// mu is taken only briefly inside it.
void Media::tick() {
    std::lock_guard<std::mutex> g(mu_);
    // Each source's frame, only where a call takes it in.
    for (int i : in_use_) {
        Slot& s = slots_[i];
        s.wide_n = 0;
        if (s.port) {
            // A connected port is consumed at the frame rate, heard or not.
            if (s.sinks.empty() || s.rx == 0.0f) continue;
            const sipua_port_info& pi = s.port->info;
            // raw holds one ptime at the port's own rate. At 44100 Hz stereo and 20 ms that is
            // 1764 samples, or 882 frames.
            size_t frames = s.raw.size() / pi.channel_count;
            s.port->read(s.raw.data(), frames);
            if (!s.feeds_call) continue;
            s.rs.run(s.raw.data(), frames, pi.channel_count, pi.clock_rate, s.wide.data(), spf_,
                     cfg_.clock_rate);
            s.wide_n = spf_;
        } else if (s.call && s.feeds_call) {
            CallMedia& m = *s.call;
            int16_t narrow[kCallSamples] = {};
            size_t got = 0;
            {
                std::lock_guard<std::mutex> cg(m.mu);
                // Short input leaves zeros at the tail of narrow, and the full 160 samples are
                // always resampled. Audio is drained even at rx 0, so the queue cannot grow.
                while (got < kCallSamples && !m.rx_audio.empty()) {
                    narrow[got++] = m.rx_audio.front();
                    m.rx_audio.pop_front();
                }
            }
            if (got == 0 || s.rx == 0.0f) continue;
            size_t outc = s.wide.size();
            // outc goes in as the capacity of wide and comes back as the count produced. On
            // failure the source adds nothing this turn.
            if (auresamp(&m.up, s.wide.data(), &outc, narrow, kCallSamples) != 0) continue;
            s.wide_n = outc;
        } else {
            continue;  // the null sound device gives silence
        }
        // Gain, then clamp to 16 bits: 20000 at rx 2.0 gives 40000, stored as 32767.
        if (s.rx != 1.0f) {
            for (size_t k = 0; k < s.wide_n; ++k)
                s.wide[k] = static_cast<int16_t>(std::clamp(s.wide[k] * s.rx, -32768.0f, 32767.0f));
        }
    }
    // Each call's mix; the sound device's output is discarded.
    for (int sink : in_use_) {
        Slot& s = slots_[sink];
        // Only call slots are mixed; the output of ports and of the sound device is dropped.
        if (!s.call) continue;
        bool any = false;
        // A call at tx level 0 gets no mix, so send_call sends silence or DTMF.
        if (s.tx != 0.0f) {
            for (int src : in_use_) {
                const Slot& f = slots_[src];
                if (f.wide_n == 0) continue;
                if (std::find(f.sinks.begin(), f.sinks.end(), sink) == f.sinks.end()) continue;
                // acc_ is zeroed only when the first contributing source is found. int32 sums keep
                // many 16-bit sources from overflowing before the clamp.
                if (!any) std::fill(acc_.begin(), acc_.end(), 0);
                for (size_t k = 0; k < f.wide_n && k < acc_.size(); ++k) acc_[k] += f.wide[k];
                any = true;
            }
        }
        if (any) {
            for (size_t k = 0; k < spf_; ++k)
                mix_[k] = static_cast<int16_t>(std::clamp(acc_[k] * s.tx, -32768.0f, 32767.0f));
        }
        // Each call with a slot gets one packet per turn; a null frame means silence.
        send_call(*s.call, any ? mix_.data() : nullptr);
    }
}

// The packet is built under m.mu and sent after the lock is released, so a slow sendto does not
// hold up the media thread.
void Media::send_call(CallMedia& m, const int16_t* frame16k) {
    uint8_t pkt[kRtpHeader + kCallSamples + kSrtpTag];
    size_t len = 0;
    sockaddr_in peer{};
    int fd;
    {
        std::lock_guard<std::mutex> cg(m.mu);
        // An inactive call, or one without a socket, advances neither seq nor ts.
        if (!m.active || m.fd < 0) return;
        if (!m.send) {
            // During hold, seq does not advance, so the resumed stream continues in sequence. Its
            // timestamps still reflect the elapsed time.
            m.ts += kCallSamples;  // the RTP clock goes on through a hold
            return;
        }
        fd = m.fd;
        peer = m.src.peer;
        DtmfSender::Packet ev{};
        // A due telephone event takes the packet slot instead of audio. m.ts becomes the event's
        // timestamp when it starts, and every packet of that event repeats it.
        if (m.tel_pt >= 0 && m.dtmf.next(m.ts, &ev)) {
            put_rtp_header(pkt, ev.marker, m.tel_pt, m.seq, ev.ts, m.ssrc);
            uint8_t* p = pkt + kRtpHeader;
            p[0] = ev.code;
            // The end flag goes in the top bit; the value 10 goes in the low six bits, the volume
            // field.
            p[1] = static_cast<uint8_t>((ev.end ? 0x80 : 0) | 10);
            p[2] = static_cast<uint8_t>(ev.duration >> 8);
            p[3] = static_cast<uint8_t>(ev.duration);
            len = kRtpHeader + 4;
        } else {
            put_rtp_header(pkt, false, m.pt, m.seq, m.ts, m.ssrc);
            uint8_t* p = pkt + kRtpHeader;
            // The down-sampler filters in its output first: room for the whole input.
            int16_t* narrow = down_.data();
            size_t outc = down_.size();
            if (frame16k && auresamp(&m.down, narrow, &outc, frame16k, spf_) == 0) {
                for (size_t k = outc; k < kCallSamples; ++k) narrow[k] = 0;
                for (unsigned k = 0; k < kCallSamples; ++k)
                    p[k] = m.pt == 8 ? g711_pcm2alaw(narrow[k]) : g711_pcm2ulaw(narrow[k]);
            } else {
                const auto& silence = m.pt == 8 ? silence_pcma_ : silence_pcmu_;
                std::memcpy(p, silence.data(), kCallSamples);
            }
            len = kRtpHeader + kCallSamples;
        }
        // Audio and event packets alike advance seq by one and ts by 160, one 20 ms frame at 8
        // kHz.
        ++m.seq;
        m.ts += kCallSamples;
        if (m.srtp_tx) {
            // Encrypted in place; the tag goes into the room left after the packet.
            mbuf mb{};
            mb.buf = pkt;
            mb.size = sizeof pkt;
            mb.end = len;
            // When encryption fails the packet is dropped, but seq and ts have already advanced.
            if (srtp_encrypt(m.srtp_tx, &mb)) return;
            len = mb.end;
        }
    }
    (void)sendto(fd, pkt, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer),
                 sizeof peer);
}

// The call joins the media thread's list once, and a pipe byte wakes that thread to pick it up. A
// call that already has a slot gets the same one back. A new slot sets up the 8 kHz to bridge-rate
// resamplers both ways; -1 means there are no free slots.
int Media::activate(const std::shared_ptr<CallMedia>& m) {
    {
        std::lock_guard<std::mutex> g(rx_mu_);
        if (std::find(rx_calls_.begin(), rx_calls_.end(), m) == rx_calls_.end())
            rx_calls_.push_back(m);
    }
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    std::lock_guard<std::mutex> g(mu_);
    for (int i : in_use_)
        if (slots_[i].call == m) return i;
    int i = take_slot();
    if (i < 0) return -1;
    Slot& s = slots_[i];
    s.call = m;
    s.wide.resize(spf_);
    auresamp_init(&m->up);
    auresamp_init(&m->down);
    (void)auresamp_setup(&m->up, kCallRate, 1, cfg_.clock_rate, 1);
    (void)auresamp_setup(&m->down, cfg_.clock_rate, 1, kCallRate, 1);
    refresh();
    return i;
}

// Freeing the slot also drops it from every other slot's sinks. Clearing active under m.mu stops
// send_call and makes dial_dtmf return SIPUA_ENOAUDIO.
void Media::close(const std::shared_ptr<CallMedia>& m) {
    if (!m) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (size_t i = 1; i < slots_.size(); ++i) {
            if (slots_[i].used && slots_[i].call == m) free_slot(i);
        }
    }
    {
        std::lock_guard<std::mutex> g(rx_mu_);
        rx_calls_.erase(std::remove(rx_calls_.begin(), rx_calls_.end(), m), rx_calls_.end());
    }
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    // The media thread may still hold a reference for one turn: the socket is
    // closed with the last reference.
    std::lock_guard<std::mutex> cg(m->mu);
    m->active = false;
}

// Every digit is checked before any is queued, so one bad character queues nothing. With 30
// waiting, three more exceed DTMF_QUEUE_MAX and none are added.
sipua_status_t Media::dial_dtmf(const std::shared_ptr<CallMedia>& m, const char* digits,
                                size_t n) {
    std::vector<int> codes;
    for (size_t i = 0; i < n; ++i) {
        int code = dtmf_char_to_code(digits[i]);
        if (code < 0) return SIPUA_EDTMFDIGIT;
        codes.push_back(code);
    }
    std::lock_guard<std::mutex> cg(m->mu);
    if (!m->active) return SIPUA_ENOAUDIO;
    if (m->tel_pt < 0) return SIPUA_ENOTELEVENT;
    if (!m->send) return SIPUA_EHELD;
    if (m->dtmf.queue.size() + codes.size() > DTMF_QUEUE_MAX) return SIPUA_EDTMFQUEUE;
    for (int c : codes) m->dtmf.queue.push_back(c);
    return SIPUA_SUCCESS;
}

sipua_status_t Media::connect(int src, int sink) {
    std::lock_guard<std::mutex> g(mu_);
    int n = static_cast<int>(slots_.size());
    if (src < 0 || sink < 0 || src >= n || sink >= n) return SIPUA_EINVAL;
    if (!slots_[src].used || !slots_[sink].used) return SIPUA_ENOTFOUND;
    auto& sk = slots_[src].sinks;
    // Connecting the same pair again adds nothing and still returns success.
    if (std::find(sk.begin(), sk.end(), sink) == sk.end()) sk.push_back(sink);
    refresh();
    return SIPUA_SUCCESS;
}

sipua_status_t Media::disconnect(int src, int sink) {
    std::lock_guard<std::mutex> g(mu_);
    int n = static_cast<int>(slots_.size());
    if (src < 0 || sink < 0 || src >= n || sink >= n) return SIPUA_EINVAL;
    auto& sk = slots_[src].sinks;
    auto it = std::find(sk.begin(), sk.end(), sink);
    if (it == sk.end()) return SIPUA_ENOTFOUND;
    sk.erase(it);
    refresh();
    return SIPUA_SUCCESS;
}

sipua_status_t Media::tx_level(int slot, float level) {
    std::lock_guard<std::mutex> g(mu_);
    // Only negative levels are rejected. A level of 0 mutes, and one above 1 amplifies with
    // clamping in tick.
    if (slot < 0 || slot >= static_cast<int>(slots_.size()) || level < 0) return SIPUA_EINVAL;
    if (!slots_[slot].used) return SIPUA_ENOTFOUND;
    slots_[slot].tx = level;
    return SIPUA_SUCCESS;
}

sipua_status_t Media::rx_level(int slot, float level) {
    std::lock_guard<std::mutex> g(mu_);
    if (slot < 0 || slot >= static_cast<int>(slots_.size()) || level < 0) return SIPUA_EINVAL;
    if (!slots_[slot].used) return SIPUA_ENOTFOUND;
    slots_[slot].rx = level;
    return SIPUA_SUCCESS;
}

sipua_status_t Media::add_port(sipua_port* port, int* slot) {
    std::lock_guard<std::mutex> g(mu_);
    // Adding the same port twice is refused. *slot is written only on success.
    for (int i : in_use_)
        if (slots_[i].port == port) return SIPUA_EEXISTS;
    int i = take_slot();
    if (i < 0) return SIPUA_ETOOMANY;
    Slot& s = slots_[i];
    s.port = port;
    const sipua_port_info& pi = port->info;
    s.raw.resize(size_t(pi.clock_rate) * cfg_.audio_frame_ptime / 1000 * pi.channel_count);
    s.wide.resize(spf_);
    *slot = i;
    refresh();
    return SIPUA_SUCCESS;
}

// Takes the lowest free index from 1 and resets it to defaults. lower_bound keeps in_use_
// ascending, so tick visits slots in index order.
int Media::take_slot() {
    for (size_t i = 1; i < slots_.size(); ++i) {
        if (slots_[i].used) continue;
        slots_[i] = Slot{};
        slots_[i].used = true;
        in_use_.insert(std::lower_bound(in_use_.begin(), in_use_.end(), static_cast<int>(i)),
                       static_cast<int>(i));
        return static_cast<int>(i);
    }
    return -1;
}

// The index is removed from every remaining slot's sinks, so no connection can point at a slot a
// later take_slot reuses.
void Media::free_slot(size_t i) {
    if (slots_[i].call) {
        std::lock_guard<std::mutex> cg(slots_[i].call->mu);
        slots_[i].call->heard = false;
    }
    slots_[i] = Slot{};
    in_use_.erase(std::remove(in_use_.begin(), in_use_.end(), static_cast<int>(i)),
                  in_use_.end());
    for (int k : in_use_) {
        auto& sk = slots_[k].sinks;
        sk.erase(std::remove(sk.begin(), sk.end(), static_cast<int>(i)), sk.end());
    }
    refresh();
}

// Recomputes feeds_call for each slot. Each call learns whether anything hears it, and its queued
// audio is cleared when nothing does. The clock is wanted when any call has a slot or any
// connected port exists, and the clock thread is notified only on a change. run_mu_ is taken
// inside mu_, while clock_main releases run_mu_ before tick takes mu_.
void Media::refresh() {
    bool wanted = false;
    for (int i : in_use_) {
        Slot& s = slots_[i];
        s.feeds_call = std::any_of(s.sinks.begin(), s.sinks.end(),
                                   [this](int k) { return slots_[k].call != nullptr; });
        if (s.call) {
            wanted = true;
            std::lock_guard<std::mutex> cg(s.call->mu);
            s.call->heard = s.feeds_call;
            if (!s.feeds_call) s.call->rx_audio.clear();
        }
        if (s.port && !s.sinks.empty()) wanted = true;
    }
    bool changed;
    {
        std::lock_guard<std::mutex> g(run_mu_);
        changed = clock_wanted_ != wanted;
        clock_wanted_ = wanted;
    }
    if (changed) run_cv_.notify_all();
}

sipua_status_t Media::remove_port(int slot) {
    std::lock_guard<std::mutex> g(mu_);
    if (slot < 0 || slot >= static_cast<int>(slots_.size())) return SIPUA_EINVAL;
    if (!slots_[slot].used) return SIPUA_ENOTFOUND;
    // Slot 0 and call slots cannot be removed here; calls leave through close.
    if (!slots_[slot].port) return SIPUA_EINVALIDOP;  // the sound device or a call
    free_slot(static_cast<size_t>(slot));
    return SIPUA_SUCCESS;
}

void Media::forget_port(sipua_port* port) {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 1; i < slots_.size(); ++i)
        if (slots_[i].used && slots_[i].port == port) free_slot(i);
}

// Slot 0 is always counted, so the result is at least 1.
unsigned Media::active_ports() {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<unsigned>(in_use_.size());
}

}  // namespace sipua
