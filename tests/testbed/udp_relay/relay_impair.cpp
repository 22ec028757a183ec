#include "relay_impair.h"

#include <algorithm>

RelayImpairer::RelayImpairer(const relay_impairment& imp, uint64_t seed) : imp_(imp), rng_(seed) {}

double RelayImpairer::uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

relay_fate RelayImpairer::on_packet(uint64_t now_ms) {
    ++counts_.in;
    // Independent losses, or with burst > 1 two-state loss: a lost packet
    // starts a run whose length is geometric with mean `burst`, and the entry
    // rate keeps the overall share at `loss`.
    double u = uniform();
    bool lost;
    if (imp_.burst <= 1.0 || imp_.loss >= 1.0) {
        lost = u < imp_.loss;
    } else {
        double leave = 1.0 / imp_.burst;
        double enter = std::min(1.0, leave * imp_.loss / (1.0 - imp_.loss));
        lost = u < (in_burst_ ? 1.0 - leave : enter);
    }
    in_burst_ = lost;
    // Draw every number each time so one packet's fate never shifts another's.
    double jitter = uniform() * 2.0 - 1.0;
    bool ahead = uniform() < imp_.reorder;
    if (lost) {
        ++counts_.dropped;
        return {RELAY_DROP, now_ms};
    }
    if (ahead) {
        ++counts_.ahead;
        return {RELAY_AHEAD, now_ms};
    }
    double delay = static_cast<double>(imp_.delay_ms) + jitter * imp_.jitter_ms;
    uint64_t at = now_ms + static_cast<uint64_t>(std::max(0.0, delay));
    last_at_ = std::max(last_at_, at);
    return {RELAY_QUEUE, last_at_};
}
