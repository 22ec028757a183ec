// The relay's impairment model: the shares it promises, order kept except
// for the packets sent ahead, and the same fates from the same seed.
#include <gtest/gtest.h>

#include <vector>

#include "relay_impair.h"

namespace {

constexpr int kPackets = 200000;

struct Observed {
    double loss = 0, ahead = 0, mean_run = 0;
    bool ordered = true;     // queued packets leave in arrival order
    bool delay_bounded = true;
    std::vector<relay_fate_kind> kinds;
};

// Packets every 20 ms through one direction.
Observed observe(const relay_impairment& imp, uint64_t seed) {
    RelayImpairer r(imp, seed);
    Observed o;
    uint64_t last_at = 0, lost = 0, ahead = 0, runs = 0;
    bool prev_lost = false;
    for (int i = 0; i < kPackets; ++i) {
        uint64_t now = 1000 + 20ull * i;
        relay_fate f = r.on_packet(now);
        o.kinds.push_back(f.kind);
        bool is_lost = f.kind == RELAY_DROP;
        if (is_lost) {
            ++lost;
            if (!prev_lost) ++runs;
        }
        prev_lost = is_lost;
        if (f.kind == RELAY_AHEAD) {
            ++ahead;
            if (f.at_ms != now) o.delay_bounded = false;
        }
        if (f.kind == RELAY_QUEUE) {
            if (f.at_ms < last_at) o.ordered = false;
            last_at = f.at_ms;
            if (f.at_ms + imp.jitter_ms < now + imp.delay_ms) o.delay_bounded = false;
        }
    }
    o.loss = double(lost) / kPackets;
    o.ahead = double(ahead) / kPackets;
    o.mean_run = runs ? double(lost) / double(runs) : 0;
    return o;
}

struct Case {
    const char* name;
    relay_impairment imp;
    double mean_run;  // expected mean run of lost packets, 0: not checked
};

class RelayImpairment : public ::testing::TestWithParam<Case> {};

TEST_P(RelayImpairment, KeepsItsShares) {
    const Case& c = GetParam();
    Observed o = observe(c.imp, 42);
    EXPECT_NEAR(o.loss, c.imp.loss, 0.1 * c.imp.loss + 0.001);
    EXPECT_NEAR(o.ahead, c.imp.reorder * (1 - c.imp.loss), 0.1 * c.imp.reorder + 0.001);
    if (c.mean_run > 0) {
        EXPECT_NEAR(o.mean_run, c.mean_run, 0.1 * c.mean_run);
    }
    EXPECT_TRUE(o.ordered);
    EXPECT_TRUE(o.delay_bounded);
    EXPECT_EQ(observe(c.imp, 42).kinds, o.kinds) << "same seed, same fates";
    if (c.imp.loss > 0) {
        EXPECT_NE(observe(c.imp, 43).kinds, o.kinds) << "another seed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RelayImpairment,
    ::testing::Values(Case{"None", {0, 1, 0, 0, 0}, 0},
                      Case{"Loss1", {0.01, 1, 50, 20, 0.01}, 1.0 / 0.99},
                      Case{"Loss10", {0.10, 1, 50, 20, 0.01}, 1.0 / 0.9},
                      Case{"Bursts", {0.03, 20, 50, 20, 0.01}, 20},
                      Case{"ReorderOnly", {0, 1, 50, 20, 0.05}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayImpairmentDelay, NoneLeavesEveryPacketAtItsArrival) {
    RelayImpairer r(relay_impairment{}, 7);
    for (uint64_t t = 0; t < 1000; t += 20) {
        relay_fate f = r.on_packet(t);
        EXPECT_EQ(f.kind, RELAY_QUEUE);
        EXPECT_EQ(f.at_ms, t);
    }
}

}  // namespace
