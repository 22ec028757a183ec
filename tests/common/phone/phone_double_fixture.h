// Fixture of the tests over the engine double: a fresh log, a reset double,
// a settings record with every application callback recording what it got.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vx_phone_internal.h"
#include "phone_log.h"
#include "sipua_double.h"

inline std::vector<std::string> g_events;

inline std::string fmt_event(const char* name, long a, long b, const std::string& c) {
    return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b) + " " + c;
}

inline void rec_incoming(int32_t line, int32_t call, const char* number) {
    g_events.push_back(fmt_event("incoming", line, call, number));
}
inline void rec_confirmed(int32_t line, int32_t call, const char* number) {
    g_events.push_back(fmt_event("confirmed", line, call, number));
}
inline void rec_dtmf(int32_t line, int32_t call, int32_t digit) {
    g_events.push_back(fmt_event("dtmf", line, call, std::string(1, static_cast<char>(digit))));
}
inline void rec_ended(int32_t line, int32_t call, int32_t elsewhere) {
    g_events.push_back(fmt_event("ended", line, call, std::to_string(elsewhere)));
}
inline void rec_reg(int32_t line, const char* reason, int32_t code, int32_t ok) {
    g_events.push_back("reg " + std::to_string(line) + " " + reason + " " + std::to_string(code) + " " +
                       std::to_string(ok));
}
inline void rec_not_accepted(int32_t line, int32_t call, int32_t elsewhere) {
    g_events.push_back(fmt_event("not_accepted", line, call, std::to_string(elsewhere)));
}
inline void rec_pager(int32_t call, const char* from, const char* to, const char* body) {
    g_events.push_back("pager " + std::to_string(call) + " " + from + " " + to + " " + body);
}
inline void rec_video(int32_t call, void* hwnd) {
    char h[32];
    std::snprintf(h, sizeof h, "%p", hwnd);
    g_events.push_back("video " + std::to_string(call) + " " + h);
}
inline void rec_done(int32_t call) { g_events.push_back("done " + std::to_string(call)); }

struct PhoneDoubleTest : ::testing::Test {
    PhoneLog log;
    vx_phone_config cfg{};

    PhoneDoubleTest() {
        dbl_reset();
        g_events.clear();
        // The start leaves these as an earlier test left them.
        for (vx_phone_call& slot : vx_phone_calls) {
            slot.ringback_on = 0;
            slot.ring_player_on = 0;
            slot.completed_elsewhere = 0;
        }
        vx_phone_ringback_users = 0;
        cfg.max_calls = 4;
        cfg.mic_muted = 1;
        cfg.null_snd_dev = 1;
        cfg.cb_incoming_call = rec_incoming;
        cfg.cb_call_confirmed = rec_confirmed;
        cfg.cb_dtmf_digit = rec_dtmf;
        cfg.cb_call_ended = rec_ended;
        cfg.cb_reg_state = rec_reg;
        cfg.cb_call_not_accepted = rec_not_accepted;
        cfg.cb_pager = rec_pager;
        cfg.cb_video_window = rec_video;
    }
    ~PhoneDoubleTest() override {
        // Let every pending job and watch end so that nothing stays on the heap.
        dbl.calls.clear();
        for (int i = 0; i < 1000 && dbl_run_timer(); ++i) {
        }
        if (vx_phone_cfg.load() == &cfg) vx_phone_stop();
        vx_phone_cfg = nullptr;
        dbl_reset();
    }

    // Starts the layer over the double, then forgets what the start did.
    void start() {
        ASSERT_EQ(vx_phone_start(&cfg), 0);
        dbl.journal.clear();
        dbl.acc_count = 1;
    }

    // Timers pending now, as their delays in milliseconds.
    static std::vector<long> timer_delays() {
        std::vector<long> out;
        for (const dbl_timer& t : dbl.timers) out.push_back(t.msec);
        return out;
    }
};
