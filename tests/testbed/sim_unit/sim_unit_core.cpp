// Reception of the tool's digits: the wake-up 'A', frames from 'C' to 'D',
// retransmissions, and the delivery faults of the answers.
#include "sim_unit_core.h"

#include <cstring>

#include "dtmf_protocol/dtmf_frame.h"
#include "dtmf_protocol/dtmf_msg.h"

namespace {

void note(std::vector<sim_unit_action>* out, std::string text) {
    out->push_back({SIM_UNIT_NOTE, std::move(text), 0});
}

// The message as it may appear in a log: the password of 0690 and 0699 hidden.
std::string loggable(const std::string& message) {
    if (message.rfind("0690", 0) == 0 || message.rfind("0699", 0) == 0)
        return message.substr(0, 4) + "<password>";
    return message;
}

// Sends the stored answer to the current message, unless a fault says otherwise.
void deliver(sim_unit_core* core, std::vector<sim_unit_action>* out) {
    const sim_unit_faults& f = core->settings.faults;
    if (f.silent_message == core->message_no && core->transmissions <= f.silent_count) {
        note(out, "stays silent (transmission " + std::to_string(core->transmissions) + ")");
        return;
    }
    char frame[DTMF_FRAME_BUF];
    dtmf_frame_encode(core->last_answer.c_str(), frame);
    std::string digits = frame;
    if (f.invalid_reply == core->message_no && !core->answer_spoiled) {
        digits = sim_unit_spoil_frame(core->last_answer);
        core->answer_spoiled = true;
        note(out, "answer with a wrong check digit");
    }
    bool slow = f.slow_reply == -1 || f.slow_reply == core->message_no;
    uint32_t pace = slow ? core->settings.slow_pace_ms : core->settings.pace_ms;
    note(out, "-> " + core->last_answer + " as " + digits);
    out->push_back({SIM_UNIT_SEND, digits, pace});
}

void on_frame(sim_unit_core* core, std::vector<sim_unit_action>* out) {
    char message[DTMF_FRAME_BUF];
    if (!dtmf_frame_decode(message, core->rx.c_str())) {
        note(out, "invalid frame of " + std::to_string(core->rx.size()) + " digits ignored");
        return;
    }
    std::string text = message;
    if (core->message_no > 0 && text == core->last_message) {
        ++core->transmissions;
        note(out, "<- " + loggable(text) + " again (transmission " +
                      std::to_string(core->transmissions) + ")");
        deliver(core, out);
        return;
    }
    ++core->message_no;
    core->last_message = text;
    core->transmissions = 1;
    note(out, "<- " + loggable(text) + " (message " + std::to_string(core->message_no) + ")");
    core->last_answer = sim_unit_core_answer(core, text);
    if (core->settings.faults.hangup_at == core->message_no) {
        note(out, "hangs up instead of answering");
        core->hung_up = true;
        out->push_back({SIM_UNIT_HANGUP, "", 0});
        return;
    }
    deliver(core, out);
}

}  // namespace

void sim_unit_core_init(sim_unit_core* core, const sim_unit_settings& settings) {
    *core = sim_unit_core{};
    core->settings = settings;
    sim_unit_ops(settings.model).init(&core->checksum);
}

std::vector<sim_unit_action> sim_unit_core_on_digit(sim_unit_core* core, char digit,
                                                    uint32_t now_ms) {
    std::vector<sim_unit_action> out;
    if (core->hung_up) return out;
    if (digit >= 'a' && digit <= 'd') digit = static_cast<char>(digit - 'a' + 'A');
    if (core->in_frame && now_ms - core->last_digit_ms > SIM_UNIT_FRAME_GAP_MS) {
        note(&out, "partial frame of " + std::to_string(core->rx.size()) + " digits dropped");
        core->in_frame = false;
    }
    core->last_digit_ms = now_ms;

    if (digit == 'C') {
        if (core->in_frame)
            note(&out, "partial frame of " + std::to_string(core->rx.size()) + " digits dropped");
        core->in_frame = true;
        core->rx = "C";
        return out;
    }
    if (!core->in_frame) {
        if (digit != 'A') return out;
        if (core->settings.faults.ignore_wakeup) {
            note(&out, "ignores 'A'");
            return out;
        }
        note(&out, "'A' answered with 'B'");
        out.push_back({SIM_UNIT_SEND, "B", core->settings.pace_ms});
        return out;
    }
    core->rx += digit;
    if (digit == 'D') {
        core->in_frame = false;
        on_frame(core, &out);
    } else if (core->rx.size() >= SIM_UNIT_FRAME_MAX) {
        note(&out, "frame longer than 40 digits dropped");
        core->in_frame = false;
    }
    return out;
}
