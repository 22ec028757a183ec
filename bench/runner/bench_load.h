// The engine under load (sipp calling the answering program) and the peer
// figure (baresip holding one call through the same SIP server).
#pragma once

#include <string>
#include <vector>

#include "bench_process.h"

struct load_result {
    int rate = 0;              // calls per second offered
    long offered = 0;          // calls sipp placed
    long completed = 0;        // sipp's successful calls whose digit the callee got
    long failed = 0;           // sipp's failed calls plus calls whose digit was lost
    long peak_concurrent = 0;  // the callee's most calls at once
    double cpu_ms_per_call = 0;
    long idle_rss_kb = 0, peak_rss_kb = 0;
    double rss_kb_per_call = 0;  // (peak - idle) / peak_concurrent
    std::string note;
};

struct load_env {
    std::string answer;    // the answering program
    std::string scenario;  // the sipp scenario
    std::string dir;       // a fresh folder
};

// One phase at `rate` calls per second for `seconds`, each call held 2 s,
// at most 500 at once, against a freshly started callee.
load_result load_run(int rate, int seconds, const load_env& env);

struct peer_result {
    bool ran = false;
    std::string note;       // why it did not run, or what it did
    double hold_s = 0;
    bench_usage usage;
};

// baresip registered as alice, calling the simulated unit registered as
// callee_user, quitting (and so hanging up) after hold_s seconds.
peer_result peer_run(double hold_s, const std::string& server, const std::string& unit,
                     const std::string& callee_user, const std::string& callee_password,
                     const std::string& dir);
