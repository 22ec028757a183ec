// The UDP relay's impairment of one direction: which packets are lost, when
// each of the others leaves, and which overtake the queue. Driven by the
// packets' arrival times and a seeded generator, so the same seed gives the
// same fate to the n-th packet of a direction in every run.
#pragma once

#include <cstdint>
#include <random>

struct relay_impairment {
    double loss = 0;            // share of packets lost, 0..1
    double burst = 1;           // mean length of a run of lost packets; <= 1: independent losses
    uint32_t delay_ms = 0;      // mean one-way delay
    uint32_t jitter_ms = 0;     // the delay varies evenly by this much either way
    double reorder = 0;         // share of packets sent at once, ahead of the queue
};

enum relay_fate_kind {
    RELAY_DROP = 0,
    RELAY_QUEUE = 1,    // leaves at `at_ms`, after every packet queued before it
    RELAY_AHEAD = 2,    // leaves at once, overtaking the queue
};

struct relay_fate {
    relay_fate_kind kind;
    uint64_t at_ms;
};

struct relay_direction_counts {
    uint64_t in = 0, dropped = 0, ahead = 0;
};

class RelayImpairer {
  public:
    RelayImpairer(const relay_impairment& imp, uint64_t seed);
    // The fate of a packet that arrived at now_ms (non-decreasing).
    relay_fate on_packet(uint64_t now_ms);
    const relay_direction_counts& counts() const { return counts_; }

  private:
    double uniform();  // [0, 1)

    relay_impairment imp_;
    std::mt19937_64 rng_;  // its output sequence is fixed by the standard
    bool in_burst_ = false;
    uint64_t last_at_ = 0;
    relay_direction_counts counts_;
};
