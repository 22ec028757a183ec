// Sound ports on the null playback device: a thread per port that takes one
// frame of the attached media port every frame time and discards it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "port.h"

struct sipua_snd_port {
    unsigned clock_rate = 0, channel_count = 0, samples_per_frame = 0;
    std::mutex mu;  // port and running
    std::condition_variable cv;
    sipua_port* port = nullptr;
    bool running = true;
    std::thread clock;
};

namespace sipua {
// Detaches `port` from every sound port that plays it.
void snd_ports_forget(sipua_port* port);
}  // namespace sipua
