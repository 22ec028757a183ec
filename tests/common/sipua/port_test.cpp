// Media ports: the WAV player's formats and refusals, the tone generator's
// frequencies (Goertzel) and cadence, ports in the bridge and on the null
// playback device, the bridge's clock and what it mixes into calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "media.h"
#include "port.h"
#include "support/temp_dir.h"

namespace {

// A RIFF/WAVE file: format tag, channels, rate, bits and raw sample bytes.
void write_wav(const std::string& path, uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits,
               const std::vector<uint8_t>& data) {
    auto u16 = [](std::ofstream& f, uint16_t v) { f.put(char(v & 0xff)).put(char(v >> 8)); };
    auto u32 = [&](std::ofstream& f, uint32_t v) {
        u16(f, uint16_t(v & 0xffff));
        u16(f, uint16_t(v >> 16));
    };
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    u32(f, 36 + static_cast<uint32_t>(data.size()));
    f.write("WAVEfmt ", 8);
    u32(f, 16);
    u16(f, tag);
    u16(f, ch);
    u32(f, rate);
    u32(f, rate * ch * bits / 8);
    u16(f, uint16_t(ch * bits / 8));
    u16(f, bits);
    f.write("data", 4);
    u32(f, static_cast<uint32_t>(data.size()));
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> pcm16(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    for (int16_t v : s) {
        b.push_back(uint8_t(v & 0xff));
        b.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return b;
}

// Power of one frequency in a block of samples.
double goertzel(const std::vector<int16_t>& x, double freq, double rate) {
    double w = 2 * std::numbers::pi * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (int16_t v : x) {
        double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(x.size()) * x.size());
}

std::vector<int16_t> frame(sipua_port* p, size_t frames) {
    std::vector<int16_t> out(frames * p->info.channel_count);
    p->read(out.data(), frames);
    return out;
}

// A UDP socket on loopback standing for a call's peer.
struct Peer {
    Peer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        timeval tv{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { ::close(fd); }
    // The payload of the next packet (empty when none came).
    std::vector<uint8_t> next_payload() {
        uint8_t buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 12) return {};
        return std::vector<uint8_t>(buf + 12, buf + n);
    }
    // PCMU packets of a 1 kHz tone to `to`.
    void send_tone(const sockaddr_in& to, int packets) {
        for (int i = 0; i < packets; ++i, ++seq) {
            uint8_t pkt[12 + 160] = {0x80, 0, uint8_t(seq >> 8), uint8_t(seq)};
            uint32_t ts = seq * 160u;
            pkt[4] = uint8_t(ts >> 24), pkt[5] = uint8_t(ts >> 16), pkt[6] = uint8_t(ts >> 8);
            pkt[7] = uint8_t(ts), pkt[11] = 7;
            for (int k = 0; k < 160; ++k)
                pkt[12 + k] = g711_pcm2ulaw(int16_t(8000 * std::sin(2 * std::numbers::pi * k / 8)));
            ::sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    int fd = -1;
    sockaddr_in addr{};
    uint16_t seq = 0;
};

bool silent(const std::vector<uint8_t>& payload) {
    return payload.size() == 160 &&
           std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0xff; });
}

class PortTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        start_engine();
        pool = sipua_pool_create("test", 1000, 1000);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        sipua_pool_release(pool);
        EngineTest::TearDown();
    }
    sipua_port* tonegen(unsigned rate, unsigned options = SIPUA_TONEGEN_LOOP) {
        sipua_port* p = nullptr;
        EXPECT_EQ(sipua_tonegen_create2(pool, nullptr, rate, 1, rate / 50, 16, options, &p), 0);
        return p;
    }
    // A call's media in `media`, sending PCMU to `peer` and taking its RTP.
    std::shared_ptr<sipua::CallMedia> call(sipua::Media& media, const Peer& peer, int* slot) {
        sockaddr_in lo{};
        lo.sin_family = AF_INET;
        lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sipua_status_t st = SIPUA_SUCCESS;
        auto m = media.open(1, lo, &st);
        if (!m) return m;
        {
            std::lock_guard<std::mutex> g(m->mu);
            m->active = true;
            m->src.negotiated(peer.addr);
        }
        *slot = media.activate(m);
        return m;
    }
    sipua_pool_t* pool = nullptr;
    TempCwd tmp;
};

TEST_F(PortTest, WavPlayerTakesEachRateAndChannelCountAndLoops) {
    struct Case {
        uint32_t rate;
        uint16_t ch;
    } cases[] = {{8000, 1}, {16000, 2}, {44100, 1}, {48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.ch));
        std::vector<int16_t> ramp(c.rate / 100 * c.ch);  // 10 ms
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i * 7 - 3000);
        write_wav("ring.wav", 1, c.ch, c.rate, 16, pcm16(ramp));
        sipua_port* p = nullptr;
        ASSERT_EQ(sipua_wav_player_port_create(pool, "ring.wav", 20, 0, 0, &p), 0);
        sipua_port_info info{};
        ASSERT_EQ(sipua_port_get_info(p, &info), 0);
        EXPECT_EQ(info.clock_rate, c.rate);
        EXPECT_EQ(info.channel_count, c.ch);
        EXPECT_EQ(info.bits_per_sample, 16u);
        EXPECT_EQ(info.frame_time_usec, 20000u);
        EXPECT_EQ(info.samples_per_frame, c.rate / 50 * c.ch);
        // One 20 ms frame is the 10 ms file twice.
        auto f = frame(p, c.rate / 50);
        std::vector<int16_t> twice = ramp;
        twice.insert(twice.end(), ramp.begin(), ramp.end());
        EXPECT_EQ(f, twice);
        EXPECT_EQ(sipua_port_destroy(p), 0);
    }
    // Played once: silence after the end.
    std::vector<int16_t> ones(80, 1000);
    write_wav("once.wav", 1, 1, 8000, 16, pcm16(ones));
    sipua_port* p = nullptr;
    ASSERT_EQ(sipua_wav_player_port_create(pool, "once.wav", 20, SIPUA_FILE_NO_LOOP, 0, &p), 0);
    auto f = frame(p, 160);
    EXPECT_EQ(std::count(f.begin(), f.end(), 1000), 80);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0), 80);
    sipua_port_destroy(p);
}

TEST_F(PortTest, WavPlayerRefusesMissingAndMalformedFiles) {
    std::vector<uint8_t> some = pcm16(std::vector<int16_t>(160, 5));
    write_wav("u8.wav", 1, 1, 8000, 8, std::vector<uint8_t>(160, 128));
    write_wav("22k.wav", 1, 1, 22050, 16, some);
    write_wav("3ch.wav", 1, 3, 8000, 16, pcm16(std::vector<int16_t>(162, 5)));
    write_wav("alaw.wav", 6, 1, 8000, 8, std::vector<uint8_t>(160, 0xd5));
    write_wav("empty.wav", 1, 1, 8000, 16, {});
    std::ofstream("text.wav") << "this is not a sound file at all, just some words\n";
    std::ofstream("short.wav") << "RIFF";
    struct Case {
        const char* file;
        sipua_status_t status;
    } cases[] = {{"missing.wav", SIPUA_EFILE},       {".", SIPUA_EFILE},
                 {"text.wav", SIPUA_ENOTVALIDWAVE},  {"short.wav", SIPUA_ENOTVALIDWAVE},
                 {"u8.wav", SIPUA_ENOTVALIDWAVE},    {"22k.wav", SIPUA_ENOTVALIDWAVE},
                 {"3ch.wav", SIPUA_ENOTVALIDWAVE},   {"alaw.wav", SIPUA_ENOTVALIDWAVE},
                 {"empty.wav", SIPUA_ENOTVALIDWAVE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sipua_port* p = reinterpret_cast<sipua_port*>(1);
        EXPECT_EQ(sipua_wav_player_port_create(pool, c.file, 20, 0, 0, &p), c.status);
        EXPECT_EQ(p, nullptr);
    }
}

TEST_F(PortTest, ToneGeneratorFrequenciesAndCadence) {
    const unsigned rate = 16000, spf = rate / 50;
    sipua_port* p = tonegen(rate);
    sipua_tone_desc tones[2] = {};
    tones[0].freq1 = tones[0].freq2 = 425;
    tones[0].on_msec = 100;
    tones[0].off_msec = 100;
    tones[1].freq1 = 800;
    tones[1].freq2 = 1400;
    tones[1].on_msec = 60;
    tones[1].off_msec = 40;
    ASSERT_EQ(sipua_tonegen_play(p, 2, tones, 0), 0);
    // 20 ms frames: 5 of 425 Hz, 5 silent, 3 of 800+1400 Hz, 2 silent, then again.
    std::string pattern;
    for (int k = 0; k < 30; ++k) {
        auto f = frame(p, spf);
        double p425 = goertzel(f, 425, rate), p800 = goertzel(f, 800, rate),
               p1400 = goertzel(f, 1400, rate);
        char c = '.';
        if (p425 > 1e6 && p800 < p425 / 100 && p1400 < p425 / 100) c = 'A';
        if (p800 > 1e6 && p1400 > 1e6 && p425 < p800 / 100) c = 'B';
        if (*std::max_element(f.begin(), f.end()) != 0 && c == '.') c = '?';
        pattern += c;
    }
    EXPECT_EQ(pattern, "AAAAA.....BBB..AAAAA.....BBB..");
    // The default level: volume 0 peaks near 12288.
    ASSERT_EQ(sipua_tonegen_rewind(p), 0);
    auto f = frame(p, spf);
    int peak = 0;
    for (int16_t v : f) peak = std::max(peak, std::abs(int(v)));
    EXPECT_NEAR(peak, 12288, 200);
    // Rewind starts the first tone again, from its first sample.
    auto again = frame(p, spf);
    ASSERT_EQ(sipua_tonegen_rewind(p), 0);
    EXPECT_EQ(frame(p, spf), f);
    (void)again;
    sipua_port_destroy(p);

    // Without looping the list plays once, then silence; a new play appends.
    p = tonegen(8000, 0);
    sipua_tone_desc once{};
    once.freq1 = 1000;
    once.on_msec = 20;
    ASSERT_EQ(sipua_tonegen_play(p, 1, &once, 0), 0);
    EXPECT_GT(goertzel(frame(p, 160), 1000, 8000), 1e6);
    auto quiet = frame(p, 160);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 0), 160);
    ASSERT_EQ(sipua_tonegen_play(p, 1, &once, 0), 0);
    EXPECT_GT(goertzel(frame(p, 160), 1000, 8000), 1e6);
    sipua_port_destroy(p);
}

TEST_F(PortTest, PortsInTheBridge) {
    sipua_port* p = tonegen(16000);
    EXPECT_EQ(sipua_conf_get_active_ports(), 1u);  // the sound device
    sipua_conf_port_id slot = -1;
    ASSERT_EQ(sipua_conf_add_port(pool, p, &slot), 0);
    EXPECT_GT(slot, 0);
    EXPECT_EQ(sipua_conf_get_active_ports(), 2u);
    EXPECT_EQ(sipua_conf_add_port(pool, p, &slot), SIPUA_EEXISTS);
    ASSERT_EQ(sipua_conf_connect(slot, 0), 0);
    // The bridge's clock pulls the port every 20 ms.
    uint64_t before = p->frames_read;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(p->frames_read.load(), before);
    EXPECT_EQ(sipua_conf_disconnect(slot, 0), 0);
    EXPECT_EQ(sipua_conf_remove_port(0), SIPUA_EINVALIDOP);
    EXPECT_EQ(sipua_conf_remove_port(slot), 0);
    EXPECT_EQ(sipua_conf_remove_port(slot), SIPUA_ENOTFOUND);
    EXPECT_EQ(sipua_conf_get_active_ports(), 1u);
    // Destroying a port still in the bridge takes it out first.
    ASSERT_EQ(sipua_conf_add_port(pool, p, &slot), 0);
    ASSERT_EQ(sipua_port_destroy(p), 0);
    EXPECT_EQ(sipua_conf_get_active_ports(), 1u);
    EXPECT_EQ(sipua_conf_add_port(pool, nullptr, &slot), SIPUA_EINVAL);
}

TEST_F(PortTest, SoundPortConsumesItsPortAtTheFrameRate) {
    sipua_port* p = tonegen(16000);
    sipua_snd_port* snd = nullptr;
    EXPECT_EQ(sipua_snd_port_create_player(pool, 3, 16000, 1, 320, 16, 0, &snd), SIPUA_ENOTFOUND);
    ASSERT_EQ(sipua_snd_port_create_player(pool, -1, 16000, 1, 320, 16, 0, &snd), 0);
    EXPECT_EQ(sipua_snd_port_get_port(snd), nullptr);
    ASSERT_EQ(sipua_snd_port_connect(snd, p), 0);
    EXPECT_EQ(sipua_snd_port_get_port(snd), p);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(sipua_snd_port_disconnect(snd), 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    uint64_t got = p->frames_read;
    // 16 sample frames a millisecond: never faster than real time, and at
    // least three quarters of it (one 20 ms frame of 320 may be due at either end).
    EXPECT_LE(got, static_cast<uint64_t>(ms * 16) + 320);
    EXPECT_GE(got + 320, static_cast<uint64_t>(ms * 16 * 3 / 4));
    EXPECT_EQ(sipua_snd_port_get_port(snd), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(p->frames_read.load(), got);  // detached: nothing more is taken
    // A port of another format is refused; a destroyed port is detached.
    sipua_port* narrow = tonegen(8000);
    EXPECT_EQ(sipua_snd_port_connect(snd, narrow), SIPUA_EINVAL);
    ASSERT_EQ(sipua_snd_port_connect(snd, p), 0);
    ASSERT_EQ(sipua_port_destroy(p), 0);
    EXPECT_EQ(sipua_snd_port_get_port(snd), nullptr);
    EXPECT_EQ(sipua_snd_port_destroy(snd), 0);
    sipua_port_destroy(narrow);
}

// The clock sleeps until something needs it (a connected port, a call with
// media) and stops after the last; a port nobody connected is not read.
TEST_F(PortTest, BridgeClockRunsOnlyWhileSomethingNeedsIt) {
    using std::chrono::milliseconds;
    sipua_media_config cfg;
    sipua_media_config_default(&cfg);
    sipua::Media media(cfg, nullptr);
    media.start();
    sipua_port* p = tonegen(16000);
    int slot = -1;
    ASSERT_EQ(media.add_port(p, &slot), SIPUA_SUCCESS);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(media.clock_ticks(), 0u);
    EXPECT_EQ(p->frames_read.load(), 0u);

    // Snapshot once the clock has stood still for 50 ms (a turn in progress,
    // or one that a loaded machine delayed, has ended), waiting at most 2 s.
    auto settled = [&] {
        uint64_t last = media.clock_ticks();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(milliseconds(50));
            uint64_t now = media.clock_ticks();
            if (now == last) break;
            last = now;
        }
        return last;
    };
    ASSERT_EQ(media.connect(slot, 0), SIPUA_SUCCESS);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_GT(media.clock_ticks(), 0u);
    EXPECT_GT(p->frames_read.load(), 0u);
    ASSERT_EQ(media.disconnect(slot, 0), SIPUA_SUCCESS);
    uint64_t ticks = settled();
    uint64_t frames = p->frames_read;
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(media.clock_ticks(), ticks);
    EXPECT_EQ(p->frames_read.load(), frames);

    Peer peer;
    int cs = -1;
    auto m = call(media, peer, &cs);
    ASSERT_TRUE(m);
    EXPECT_GT(cs, 0);
    EXPECT_FALSE(peer.next_payload().empty());  // RTP goes out on the clock
    // The tick that sent it may not have counted itself yet.
    for (int i = 0; i < 100 && media.clock_ticks() <= ticks; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_GT(media.clock_ticks(), ticks);
    media.close(m);
    ticks = settled();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(media.clock_ticks(), ticks);
    EXPECT_EQ(p->frames_read.load(), frames);  // never connected to the call
    media.stop();
    sipua_port_destroy(p);
}

// A call fed by nothing sends silence; a port or another call connected to it
// is heard there. A call's received audio is decoded only while a call hears it.
TEST_F(PortTest, BridgeMixesSourcesIntoTheCallsTheyAreConnectedTo) {
    sipua_media_config cfg;
    sipua_media_config_default(&cfg);
    sipua::Media media(cfg, nullptr);
    media.start();
    Peer pa, pb;
    int sa = -1, sb = -1;
    auto a = call(media, pa, &sa);
    auto b = call(media, pb, &sb);
    ASSERT_TRUE(a && b);
    ASSERT_GT(sa, 0);
    ASSERT_GT(sb, 0);
    // Some packets until one of audio shows, at most a second of them.
    auto hears = [](Peer& p) {
        for (int i = 0; i < 50; ++i)
            if (!silent(p.next_payload())) return true;
        return false;
    };
    EXPECT_TRUE(silent(pb.next_payload()));
    EXPECT_TRUE(silent(pa.next_payload()));

    pa.send_tone(a->local, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> g(a->mu);
        EXPECT_TRUE(a->rx_audio.empty());  // nobody hears A
    }
    ASSERT_EQ(media.connect(sa, sb), SIPUA_SUCCESS);
    pa.send_tone(a->local, 25);
    EXPECT_TRUE(hears(pb));
    ASSERT_EQ(media.disconnect(sa, sb), SIPUA_SUCCESS);
    {
        std::lock_guard<std::mutex> g(a->mu);
        EXPECT_TRUE(a->rx_audio.empty());
    }

    sipua_port* tone = tonegen(16000);
    const sipua_tone_desc t{1000, 0, 1000, 0, 0, 0};
    ASSERT_EQ(sipua_tonegen_play(tone, 1, &t, SIPUA_TONEGEN_LOOP), 0);
    int st = -1;
    ASSERT_EQ(media.add_port(tone, &st), SIPUA_SUCCESS);
    ASSERT_EQ(media.connect(st, sb), SIPUA_SUCCESS);
    EXPECT_TRUE(hears(pb));
    EXPECT_TRUE(silent(pa.next_payload()));  // A is fed by nothing
    ASSERT_EQ(media.remove_port(st), SIPUA_SUCCESS);
    media.close(a);
    media.close(b);
    media.stop();
    sipua_port_destroy(tone);
}

}  // namespace
