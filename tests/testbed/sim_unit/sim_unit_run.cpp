#include "sim_unit_run.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "sim_unit_engine.h"
#include "sim_unit_events.h"
#include "sim_unit_log.h"
#include "sipua/sipua.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pause when the engine's DTMF queue is full.
constexpr milliseconds kQueueRetry{20};
// After the answer to 0601 is out, the tool needs its 1 s of silence to take it.
constexpr milliseconds kEndHangupDelay{1500};
// With --hangup-after-b: inside the tool's pause before its transfer.
constexpr milliseconds kWakeupHangupDelay{100};
constexpr milliseconds kStopPoll{100};
constexpr milliseconds kLinger{500};

struct pending_digit {
    char digit;
    milliseconds pause;  // before this digit
};

// Writes text to path through a temporary file, so that a reader never sees
// a half-written file.
bool write_whole(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        if (!f.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

struct runner {
    const sim_unit_options& opts;
    sim_unit_engine eng;
    sim_unit_core core;
    int call_id = -1;
    bool call_up = false;     // CONFIRMED seen
    bool call_over = false;   // DISCONNECTED seen
    bool ready = false;
    std::optional<clock_type::time_point> answer_at;
    std::deque<pending_digit> out;
    clock_type::time_point next_digit_at;
    bool hangup_when_sent = false;
    milliseconds hangup_delay = kEndHangupDelay;  // from the last digit sent to the hang-up
    std::optional<clock_type::time_point> end_hangup_at;
    int exit_code = -1;
    uint32_t calls_done = 0;

    explicit runner(const sim_unit_options& o) : opts(o) { sim_unit_core_init(&core, o.unit); }

    void finish(int code) {
        if (exit_code < 0) exit_code = code;
    }

    void hang_up(const char* why) {
        if (call_id < 0 || call_over) return;
        sim_unit_log(std::string("hangs up: ") + why);
        sipua_call_hangup(call_id, 0, nullptr, nullptr);
    }

    void become_ready() {
        ready = true;
        std::string line = "ready " + eng.address;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (!opts.ready_file.empty() && !write_whole(opts.ready_file, line + "\n"))
            sim_unit_log("cannot write " + opts.ready_file);
        sim_unit_log(line);
        if (opts.call_uri.empty()) return;
        std::string uri = opts.call_uri;
        sipua_str_t dst{uri.data(), static_cast<ptrdiff_t>(uri.size())};
        sim_unit_log("calls " + uri);
        if (sipua_call_make_call(eng.call_acc_id, &dst, nullptr, nullptr, nullptr, &call_id) !=
            SIPUA_SUCCESS) {
            sim_unit_log("the call could not be placed");
            call_id = -1;
            finish(SIM_UNIT_EXIT_NO_CALL);
        }
    }

    void on_incoming(const sim_unit_event& ev) {
        if (call_id >= 0 || !opts.call_uri.empty()) {
            sim_unit_log("busy: another call from " + ev.text + " refused with 486");
            sipua_call_answer(ev.call_id, 486, nullptr, nullptr);
            return;
        }
        call_id = ev.call_id;
        sim_unit_log("incoming call from " + ev.text + ": ringing");
        sipua_call_answer(call_id, 180, nullptr, nullptr);
        if (!opts.no_answer) answer_at = clock_type::now() + milliseconds(opts.ring_ms);
    }

    void on_call_state(const sim_unit_event& ev) {
        if (ev.call_id != call_id || call_over) return;
        if (ev.state == SIPUA_INV_STATE_CONFIRMED && !call_up) {
            call_up = true;
            // The dialog's Call-ID, for tests that send requests into it.
            sipua_call_info info;
            std::string id;
            if (sipua_call_get_info(call_id, &info) == SIPUA_SUCCESS && info.call_id.ptr)
                id = std::string(info.call_id.ptr, static_cast<size_t>(info.call_id.slen));
            sim_unit_log("call confirmed, Call-ID " + id);
        } else if (ev.state == SIPUA_INV_STATE_DISCONNECTED) {
            call_over = true;
            sim_unit_log("call ended (last status " + std::to_string(ev.code) + ")");
            if (call_up && calls_done + 1 < opts.calls) {
                next_call();
                return;
            }
            if (!call_up) finish(SIM_UNIT_EXIT_NO_CALL);
            else finish(core.ended ? SIM_UNIT_EXIT_SESSION_DONE : SIM_UNIT_EXIT_SESSION_CUT);
        }
    }

    // With --calls: keeps what this call confirmed, then waits for the next.
    void next_call() {
        keep();
        ++calls_done;
        call_id = -1;
        call_up = call_over = false;
        answer_at.reset();
        out.clear();
        hangup_when_sent = false;
        hangup_delay = kEndHangupDelay;
        end_hangup_at.reset();
        sim_unit_core_init(&core, opts.unit);
    }

    void keep() {
        if (!core.confirmed || opts.kept_file.empty()) return;
        if (write_whole(opts.kept_file, sim_unit_kept_text(core.received)))
            sim_unit_log("kept " + std::to_string(core.received.size()) + " parameters in " +
                         opts.kept_file);
        else
            sim_unit_log("cannot write " + opts.kept_file);
    }

    void on_digit(const sim_unit_event& ev) {
        if (ev.call_id != call_id || call_over) return;
        bool was_ended = core.ended;
        for (const sim_unit_action& a : sim_unit_core_on_digit(&core, ev.digit, ev.ms)) {
            if (a.kind == SIM_UNIT_NOTE) {
                sim_unit_log(a.text);
            } else if (a.kind == SIM_UNIT_HANGUP) {
                hang_up("fault: hang up on this message");
            } else if (a.text == "B" && opts.hangup_on_a) {
                hang_up("on the wake-up 'A'");
                return;
            } else {
                if (out.empty()) next_digit_at = clock_type::now() + milliseconds(a.pace_ms);
                for (char d : a.text) out.push_back({d, milliseconds(a.pace_ms)});
                if (a.text == "B" && opts.hangup_after_b) {
                    hangup_when_sent = true;
                    hangup_delay = kWakeupHangupDelay;
                }
            }
        }
        if (core.ended && !was_ended && opts.hangup_after_end) hangup_when_sent = true;
    }

    void send_due_digit(clock_type::time_point now) {
        if (out.empty() || now < next_digit_at) return;
        char text[2] = {out.front().digit, 0};
        sipua_str_t digits{text, 1};
        sipua_status_t st = sipua_call_dial_dtmf(call_id, &digits);
        if (st == SIPUA_EDTMFQUEUE) {
            next_digit_at = now + kQueueRetry;
            return;
        }
        if (st != SIPUA_SUCCESS) sim_unit_log(std::string("digit ") + text + " not sent");
        out.pop_front();
        if (!out.empty()) next_digit_at = now + out.front().pause;
        else if (hangup_when_sent) end_hangup_at = now + hangup_delay;
    }

    void handle(const sim_unit_event& ev) {
        switch (ev.kind) {
        case SIM_UNIT_EV_REGISTERED:
            if (!ready) become_ready();
            break;
        case SIM_UNIT_EV_REG_FAILED:
            sim_unit_log("registration failed (code " + std::to_string(ev.code) + ")");
            if (!ready) finish(SIM_UNIT_EXIT_REGISTRATION);
            break;
        case SIM_UNIT_EV_INCOMING:
            on_incoming(ev);
            break;
        case SIM_UNIT_EV_CALL_STATE:
            on_call_state(ev);
            break;
        case SIM_UNIT_EV_DIGIT:
            on_digit(ev);
            break;
        }
    }

    clock_type::time_point next_wake(clock_type::time_point now) const {
        clock_type::time_point wake = now + kStopPoll;
        if (answer_at && *answer_at < wake) wake = *answer_at;
        if (!out.empty() && next_digit_at < wake) wake = next_digit_at;
        if (end_hangup_at && *end_hangup_at < wake) wake = *end_hangup_at;
        return wake;
    }

    void run_timers(clock_type::time_point now) {
        if (answer_at && now >= *answer_at) {
            answer_at.reset();
            unsigned code = opts.decline ? 603 : 200;
            sim_unit_log("answers the call with " + std::to_string(code));
            sipua_call_answer(call_id, code, nullptr, nullptr);
        }
        send_due_digit(now);
        if (end_hangup_at && now >= *end_hangup_at) {
            end_hangup_at.reset();
            hang_up(hangup_delay == kWakeupHangupDelay ? "right after 'B'"
                                                       : "the session has ended");
        }
    }

    int run(const std::atomic<bool>& stop) {
        std::string err = sim_unit_engine_start(opts, &eng);
        if (!err.empty()) {
            sim_unit_log(err);
            sim_unit_engine_stop();
            return SIM_UNIT_EXIT_SETUP;
        }
        if (!eng.registering) become_ready();
        auto deadline = clock_type::now() + std::chrono::seconds(opts.timeout_s);
        while (exit_code < 0) {
            auto now = clock_type::now();
            sim_unit_event ev;
            if (sim_unit_events_pop(&ev, next_wake(now))) handle(ev);
            if (exit_code >= 0) break;
            now = clock_type::now();
            run_timers(now);
            if (stop.load()) {
                sim_unit_log("stopped by a signal");
                finish(SIM_UNIT_EXIT_STOPPED);
            } else if (now >= deadline) {
                sim_unit_log("time-out: giving up");
                finish(SIM_UNIT_EXIT_TIMEOUT);
            }
        }
        hang_up("the unit stops");
        keep();
        // Let the last transactions (the ACK of a final answer, the BYE's 200) finish.
        std::this_thread::sleep_for(kLinger);
        sim_unit_engine_stop();
        sim_unit_log("exit code " + std::to_string(exit_code));
        return exit_code;
    }
};

}  // namespace

int sim_unit_run(const sim_unit_options& opts, const std::atomic<bool>& stop) {
    runner r(opts);
    return r.run(stop);
}
