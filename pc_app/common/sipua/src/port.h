// Media ports: sources of 16-bit frames at their own rate and channel count
// (WAV player, tone generator), pulled by the bridge or by a sound port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sipua/sipua_media.h"

struct sipua_port {
    virtual ~sipua_port() = default;
    sipua_port_info info{};
    std::string name;
    std::mutex mu;  // the generator's state; taken by every reader
    std::atomic<uint64_t> frames_read{0};  // sample frames handed out (for tests)

    // Fills `frames` sample frames (interleaved channels) at info.clock_rate.
    void read(int16_t* out, size_t frames) {
        std::lock_guard<std::mutex> g(mu);
        generate(out, frames);
        frames_read += frames;
    }

protected:
    virtual void generate(int16_t* out, size_t frames) = 0;  // under mu
};

namespace sipua {

// A WAV file held in memory, played from the start, looping unless told not to.
struct WavPort final : sipua_port {
    std::vector<int16_t> samples;  // interleaved
    size_t pos = 0;
    bool loop = true;
protected:
    void generate(int16_t* out, size_t frames) override;
};

// Tones: each two frequencies for on_msec, then silence for off_msec; the
// list repeats when looping.
struct TonePort final : sipua_port {
    enum { MAX_TONES = 32 };
    std::vector<sipua_tone_desc> tones;
    bool loop_default = false;  // SIPUA_TONEGEN_LOOP at creation
    bool loop = false;
    size_t cur = 0;       // tone being played
    uint64_t at = 0;      // samples of it played so far
    double ph1 = 0, ph2 = 0;
protected:
    void generate(int16_t* out, size_t frames) override;
};

// Takes a new port into the list of live ports, which owns it until
// sipua_port_destroy; gives the handle the API hands out.
sipua_port* port_adopt(std::unique_ptr<sipua_port> port);

// Default tone level when a description gives volume 0.
constexpr int kToneVolume = 12288;

// Samples of a port frame of ptime_ms (all channels).
unsigned port_samples_per_frame(unsigned rate, unsigned channels, unsigned ptime_ms);

// Converts `frames` sample frames of a port (any rate, 1 or 2 channels) to
// mono at out_rate by linear interpolation, keeping the phase between calls.
struct PortResampler {
    double phase = 0;  // position of the next output sample in input frames
    int16_t last = 0;  // previous call's last mono input sample
    void run(const int16_t* in, size_t in_frames, unsigned channels, unsigned in_rate,
             int16_t* out, size_t out_n, unsigned out_rate);
};

}  // namespace sipua
