// The engine under load: a callee on the SIP engine that answers every call,
// hangs up once a DTMF digit has come in (or after a watchdog when none does),
// and on SIGTERM prints what it saw as one line of "key=value" counts.
//   vesk_bench_answer --port N [--ready-file FILE] [--max-calls N]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sipua/sipua.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A call with no digit this long after the answer is hung up anyway.
constexpr std::chrono::seconds kWatchdog{10};

enum event_kind { EV_INCOMING, EV_DIGIT, EV_STATE };

struct event {
    event_kind kind;
    sipua_call_id call_id;
    sipua_inv_state state = SIPUA_INV_STATE_NULL;
};

std::mutex queue_lock;
std::condition_variable queue_cond;
std::deque<event> queue;
std::atomic<bool> stop_requested{false};

void push(event ev) {
    {
        std::lock_guard<std::mutex> g(queue_lock);
        queue.push_back(ev);
    }
    queue_cond.notify_one();
}

void on_incoming_call(sipua_acc_id, sipua_call_id call_id, sipua_rx_data*) {
    push({EV_INCOMING, call_id});
}

void on_dtmf_digit(sipua_call_id call_id, int) { push({EV_DIGIT, call_id}); }

void on_call_state(sipua_call_id call_id, sipua_event*) {
    sipua_call_info info;
    if (sipua_call_get_info(call_id, &info) != SIPUA_SUCCESS) return;
    push({EV_STATE, call_id, info.state});
}

void on_signal(int) { stop_requested.store(true); }

struct call_slot {
    bool active = false;
    bool digit = false;
    bool hung_up = false;
    clock_type::time_point answered;
};

struct counts {
    long incoming = 0, answered = 0, answer_failed = 0, digits = 0, hangups = 0,
         watchdog = 0, ended = 0;
    unsigned concurrent = 0, peak_concurrent = 0;
};

bool start_engine(int port, unsigned max_calls) {
    if (sipua_create() != SIPUA_SUCCESS) return false;
    sipua_config cfg;
    sipua_config_default(&cfg);
    std::string agent = "Vesk Bench Answer";
    cfg.user_agent = {agent.data(), static_cast<ptrdiff_t>(agent.size())};
    cfg.max_calls = max_calls;
    cfg.cb.on_incoming_call = on_incoming_call;
    cfg.cb.on_call_state = on_call_state;
    cfg.cb.on_dtmf_digit = on_dtmf_digit;
    sipua_logging_config log_cfg;
    sipua_logging_config_default(&log_cfg);
    log_cfg.level = 0;
    log_cfg.console_level = 0;
    sipua_media_config media_cfg;
    sipua_media_config_default(&media_cfg);
    if (sipua_init(&cfg, &log_cfg, &media_cfg) != SIPUA_SUCCESS) return false;
    sipua_transport_config tcfg;
    sipua_transport_config_default(&tcfg);
    tcfg.port = static_cast<unsigned>(port);
    std::string bound = "127.0.0.1";
    tcfg.bound_addr = {bound.data(), static_cast<ptrdiff_t>(bound.size())};
    sipua_transport_id tid = -1;
    if (sipua_transport_create(SIPUA_TRANSPORT_UDP, &tcfg, &tid) != SIPUA_SUCCESS) return false;
    if (sipua_start() != SIPUA_SUCCESS) return false;
    if (sipua_set_null_snd_dev() != SIPUA_SUCCESS) return false;
    sipua_acc_id local = -1;
    return sipua_acc_add_local(tid, SIPUA_TRUE, &local) == SIPUA_SUCCESS;
}

void handle(const event& ev, std::vector<call_slot>& calls, counts& n) {
    if (ev.call_id < 0 || static_cast<size_t>(ev.call_id) >= calls.size()) return;
    call_slot& c = calls[static_cast<size_t>(ev.call_id)];
    switch (ev.kind) {
    case EV_INCOMING:
        ++n.incoming;
        if (sipua_call_answer(ev.call_id, 200, nullptr, nullptr) == SIPUA_SUCCESS) {
            ++n.answered;
            c = call_slot{true, false, false, clock_type::now()};
            n.peak_concurrent = std::max(n.peak_concurrent, ++n.concurrent);
        } else {
            ++n.answer_failed;
        }
        break;
    case EV_DIGIT:
        if (!c.active || c.digit) break;
        c.digit = true;
        ++n.digits;
        if (!c.hung_up) {
            c.hung_up = true;
            ++n.hangups;
            sipua_call_hangup(ev.call_id, 0, nullptr, nullptr);
        }
        break;
    case EV_STATE:
        if (ev.state == SIPUA_INV_STATE_DISCONNECTED && c.active) {
            c.active = false;
            ++n.ended;
            --n.concurrent;
        }
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    unsigned max_calls = SIPUA_MAX_CALLS;
    std::string ready_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--ready-file")) ready_file = argv[i + 1];
        else if (!std::strcmp(argv[i], "--max-calls")) max_calls = std::atoi(argv[i + 1]);
    }
    if (port <= 0 || max_calls == 0 || max_calls > SIPUA_MAX_CALLS) {
        std::fprintf(stderr, "usage: vesk_bench_answer --port N [--ready-file F] [--max-calls N]\n");
        return 1;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    if (!start_engine(port, max_calls)) {
        std::fprintf(stderr, "engine start failed\n");
        sipua_destroy();
        return 3;
    }
    if (!ready_file.empty()) std::ofstream(ready_file) << "ready\n";

    std::vector<call_slot> calls(max_calls);
    counts n;
    while (!stop_requested.load()) {
        std::vector<event> batch;
        {
            std::unique_lock<std::mutex> g(queue_lock);
            queue_cond.wait_for(g, std::chrono::milliseconds(100), [] { return !queue.empty(); });
            batch.assign(queue.begin(), queue.end());
            queue.clear();
        }
        for (const event& ev : batch) handle(ev, calls, n);
        auto now = clock_type::now();
        for (size_t i = 0; i < calls.size(); ++i) {
            call_slot& c = calls[i];
            if (c.active && !c.hung_up && now - c.answered > kWatchdog) {
                c.hung_up = true;
                ++n.watchdog;
                sipua_call_hangup(static_cast<sipua_call_id>(i), 0, nullptr, nullptr);
            }
        }
    }
    std::printf("incoming=%ld answered=%ld answer_failed=%ld digits=%ld hangups=%ld watchdog=%ld "
                "ended=%ld peak_concurrent=%u\n",
                n.incoming, n.answered, n.answer_failed, n.digits, n.hangups, n.watchdog, n.ended,
                n.peak_concurrent);
    std::fflush(stdout);
    sipua_destroy();
    return 0;
}
