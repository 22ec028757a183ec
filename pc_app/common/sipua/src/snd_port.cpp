// Playback sound ports on the null device: they consume the attached port's
// frames at the real rate (one frame per frame time, against an absolute
// deadline), as a sound card would.
#include "snd_port.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace sipua {

namespace {
std::mutex g_snd_mu;  // the list of sound ports, which owns them
std::vector<std::unique_ptr<sipua_snd_port>> g_snd_ports;

void snd_clock(sipua_snd_port* sp) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(
        1000000ull * sp->samples_per_frame / (sp->clock_rate * sp->channel_count));
    std::vector<int16_t> frame(sp->samples_per_frame);
    std::unique_lock<std::mutex> lk(sp->mu);
    while (sp->running) {
        // Asleep while no port is attached.
        sp->cv.wait(lk, [sp] { return !sp->running || sp->port; });
        auto deadline = clock::now() + period;
        while (sp->running && sp->port) {
            if (sp->cv.wait_until(lk, deadline, [sp] { return !sp->running || !sp->port; }))
                break;
            sp->port->read(frame.data(), sp->samples_per_frame / sp->channel_count);
            deadline += period;
            if (clock::now() - deadline > 5 * period) deadline = clock::now() + period;
        }
    }
}
}  // namespace

void snd_ports_forget(sipua_port* port) {
    std::lock_guard<std::mutex> g(g_snd_mu);
    for (auto& sp : g_snd_ports) {
        std::lock_guard<std::mutex> pg(sp->mu);
        if (sp->port == port) sp->port = nullptr;
    }
}

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_snd_port_create_player(sipua_pool_t* pool, int index, unsigned clock_rate,
                                            unsigned channel_count, unsigned samples_per_frame,
                                            unsigned bits_per_sample, unsigned options,
                                            sipua_snd_port** p_port) {
    (void)options;
    if (!pool || !p_port) return SIPUA_EINVAL;
    *p_port = nullptr;
    if (index != -1 && index != 0) return SIPUA_ENOTFOUND;  // only the null device
    if (clock_rate == 0 || clock_rate > 192000 || (channel_count != 1 && channel_count != 2) ||
        samples_per_frame == 0 || samples_per_frame % channel_count || bits_per_sample != 16)
        return SIPUA_EINVAL;
    auto sp = std::make_unique<sipua_snd_port>();
    sp->clock_rate = clock_rate;
    sp->channel_count = channel_count;
    sp->samples_per_frame = samples_per_frame;
    sp->clock = std::thread(snd_clock, sp.get());
    *p_port = sp.get();
    std::lock_guard<std::mutex> g(g_snd_mu);
    g_snd_ports.push_back(std::move(sp));
    return SIPUA_SUCCESS;
}

sipua_port* sipua_snd_port_get_port(sipua_snd_port* snd_port) {
    if (!snd_port) return nullptr;
    std::lock_guard<std::mutex> g(snd_port->mu);
    return snd_port->port;
}

sipua_status_t sipua_snd_port_connect(sipua_snd_port* snd_port, sipua_port* port) {
    if (!snd_port || !port) return SIPUA_EINVAL;
    if (port->info.clock_rate != snd_port->clock_rate ||
        port->info.channel_count != snd_port->channel_count)
        return SIPUA_EINVAL;  // the device plays the port's own format only
    std::lock_guard<std::mutex> g(snd_port->mu);
    if (snd_port->port) return SIPUA_EEXISTS;
    snd_port->port = port;
    snd_port->cv.notify_all();
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_snd_port_disconnect(sipua_snd_port* snd_port) {
    if (!snd_port) return SIPUA_EINVAL;
    std::lock_guard<std::mutex> g(snd_port->mu);
    snd_port->port = nullptr;
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_snd_port_destroy(sipua_snd_port* snd_port) {
    if (!snd_port) return SIPUA_EINVAL;
    std::unique_ptr<sipua_snd_port> sp;
    {
        std::lock_guard<std::mutex> g(g_snd_mu);
        auto it = std::find_if(g_snd_ports.begin(), g_snd_ports.end(),
                               [snd_port](const auto& p) { return p.get() == snd_port; });
        if (it != g_snd_ports.end()) {
            sp = std::move(*it);
            g_snd_ports.erase(it);
        }
    }
    if (!sp) return SIPUA_ENOTFOUND;
    {
        std::lock_guard<std::mutex> g(sp->mu);
        sp->running = false;
    }
    sp->cv.notify_all();
    if (sp->clock.joinable()) sp->clock.join();
    return SIPUA_SUCCESS;
}
