// The engine under load (sipp calling the answering program) and the peer
// figure (baresip holding one call through the same SIP server).
#pragma once

#include <functional>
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

// The peer's audio source. baresip 1.0.0 has no generator of silence: its
// file source loads the whole file into memory, and its tone source runs
// only at 48 kHz for 10-20000 Hz. So two peers run: one sends true silence
// from a file (its CPU figure compares with ours; its memory holds the
// file), one a tone above the call's band (its memory figure compares with
// ours; its CPU includes computing the sine). At 20 kHz the 8 kHz
// resampling leaves a residue of about -60 dBFS (PCMU 0x7b/0xfb).
enum peer_source { PEER_SILENT_FILE, PEER_HIGH_TONE };

constexpr int kPeerToneHz = 20000;

struct peer_result {
    peer_source source = PEER_SILENT_FILE;
    bool ran = false;
    std::string note;       // why it did not run, or how long it held the call
    double hold_s = 0;      // from the start to the hang-up request
    long source_kb = 0;     // the silent file's samples, which it holds in memory
    bench_usage usage;
};

struct peer_env {
    std::string server;                          // "127.0.0.1:PORT"
    std::string unit;                            // the simulated unit, the callee
    std::string caller_user, caller_password;    // baresip's account
    std::string callee_user, callee_password;
    std::string dir;                             // a fresh folder
    peer_source source = PEER_SILENT_FILE;
    int max_hold_s = 60;    // the longest call, and the silent file's length
};

// baresip calling the simulated unit registered as callee_user. It holds
// the call until `hang_up` turns true (polled every 2 ms), then quits on
// SIGTERM (hang-up and un-REGISTER, as our tool ends), or after
// env.max_hold_s.
peer_result peer_run(const peer_env& env, const std::function<bool()>& hang_up);
