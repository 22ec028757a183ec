#include <atomic>

#include "dtmf_protocol/dtmf_link.h"
#include "platform/clock.h"

namespace {
std::atomic<uint32_t (*)()> clock_source{nullptr};
}

uint32_t dtmf_link_now_ms() {
    uint32_t (*source)() = clock_source.load();
    return source ? source() : platform_monotonic_ms();
}

void dtmf_link_set_clock(uint32_t (*source)()) { clock_source.store(source); }
