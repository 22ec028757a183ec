// Shared parts of the media ports: frame sizes, the conversion to the
// bridge's format and port destruction.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "engine.h"
#include "media.h"
#include "port.h"
#include "snd_port.h"

namespace sipua {

namespace {
std::mutex g_ports_mu;  // the live ports
std::vector<std::unique_ptr<sipua_port>> g_ports;
}  // namespace

sipua_port* port_adopt(std::unique_ptr<sipua_port> port) {
    std::lock_guard<std::mutex> g(g_ports_mu);
    g_ports.push_back(std::move(port));
    return g_ports.back().get();
}

unsigned port_samples_per_frame(unsigned rate, unsigned channels, unsigned ptime_ms) {
    return rate * channels * ptime_ms / 1000;
}

void PortResampler::run(const int16_t* in, size_t in_frames, unsigned channels,
                        unsigned in_rate, int16_t* out, size_t out_n, unsigned out_rate) {
    auto mono = [&](long i) -> double {
        if (i < 0) return last;
        if (static_cast<size_t>(i) >= in_frames) i = static_cast<long>(in_frames) - 1;
        if (channels == 2) return (in[2 * i] + in[2 * i + 1]) / 2.0;
        return in[i];
    };
    const double step = static_cast<double>(in_rate) / out_rate;
    // Output sample k lies at input position phase + k*step, counted from
    // the previous call's last sample (position -1).
    for (size_t k = 0; k < out_n; ++k) {
        double x = phase + k * step - 1.0;
        long i = static_cast<long>(std::floor(x));
        double f = x - i;
        double v = mono(i) * (1.0 - f) + mono(i + 1) * f;
        out[k] = static_cast<int16_t>(std::lround(v));
    }
    phase += out_n * step - static_cast<double>(in_frames);
    if (in_frames) last = static_cast<int16_t>(mono(static_cast<long>(in_frames) - 1));
}

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_port_get_info(const sipua_port* port, sipua_port_info* info) {
    if (!port || !info) return SIPUA_EINVAL;
    *info = port->info;
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_port_destroy(sipua_port* port) {
    if (!port) return SIPUA_EINVAL;
    // A port still in the bridge or on a sound port is taken out first, so
    // nothing reads it after it is gone.
    {
        EngineLock lock;
        Engine* e = engine_get(nullptr);
        if (e && e->media) e->media->forget_port(port);
    }
    snd_ports_forget(port);
    std::unique_ptr<sipua_port> gone;  // destroyed outside the list's lock
    {
        std::lock_guard<std::mutex> g(g_ports_mu);
        auto it = std::find_if(g_ports.begin(), g_ports.end(),
                               [port](const auto& p) { return p.get() == port; });
        if (it != g_ports.end()) {
            gone = std::move(*it);
            g_ports.erase(it);
        }
    }
    return gone ? SIPUA_SUCCESS : SIPUA_ENOTFOUND;
}
