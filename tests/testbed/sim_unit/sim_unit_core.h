// The simulated unit's side of the DTMF data protocol, without SIP: it is fed
// the tool's digits one at a time (with the time each arrived) and answers
// with the digits the unit sends back and the things it does. The SIP glue
// sends the digits and carries out the hang-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dtmf_protocol/checksum.h"

enum sim_unit_model {
    SIM_UNIT_MODEL_SHA256 = 0,
    SIM_UNIT_MODEL_CRC32 = 1,
};

inline const checksum_ops& sim_unit_ops(sim_unit_model model) {
    return model == SIM_UNIT_MODEL_CRC32 ? checksum_ops_crc32 : checksum_ops_sha256;
}

// Misbehaviour on request. Message numbers count the tool's distinct messages
// from 1 (a retransmission of a message keeps its number); batch numbers count
// the 08 messages from 1. 0 switches a numbered fault off.
struct sim_unit_faults {
    bool refuse_password = false;  // answer 0690 with 010 whatever the password
    int refuse_batch = 0;          // answer this 08 batch with 010
    bool wrong_checksum = false;   // answer 09 with a well-formed but wrong checksum
    int silent_message = 0;        // leave this message unanswered ...
    int silent_count = 0;          // ... for its first this many transmissions
    int invalid_reply = 0;         // first answer to this message has a wrong check digit
    int hangup_at = 0;             // hang up on this message instead of answering it
    bool ignore_wakeup = false;    // never answer 'A' with 'B'
    int slow_reply = 0;            // this message's answer goes out at slow_pace_ms; -1: every answer
};

struct sim_unit_settings {
    sim_unit_model model = SIM_UNIT_MODEL_SHA256;
    std::string service_password;
    uint32_t pace_ms = 60;        // between the digits of an answer
    uint32_t slow_pace_ms = 900;  // the same for a slow answer
    sim_unit_faults faults;
};

enum sim_unit_action_kind {
    SIM_UNIT_SEND = 0,    // send digits, one every pace_ms
    SIM_UNIT_HANGUP = 1,  // end the call
    SIM_UNIT_NOTE = 2,    // a line for the unit's log (never holds a password)
};

struct sim_unit_action {
    sim_unit_action_kind kind;
    std::string text;  // the digits to send, or the note
    uint32_t pace_ms;  // SIM_UNIT_SEND only
};

struct sim_unit_param {
    uint16_t number;
    std::string value;
};

// A partial frame whose next digit is this late is dropped.
constexpr uint32_t SIM_UNIT_FRAME_GAP_MS = 3000;
constexpr size_t SIM_UNIT_FRAME_MAX = 40;

struct sim_unit_core {
    sim_unit_settings settings;

    // Reception.
    bool in_frame = false;
    std::string rx;            // digits of the frame being received, from its 'C'
    uint32_t last_digit_ms = 0;

    // The message being answered, for telling a retransmission from a new one.
    int message_no = 0;        // distinct messages so far
    std::string last_message;  // decoded text of message message_no
    int transmissions = 0;     // frames of message message_no received
    std::string last_answer;   // the answer to it (a message text)
    bool answer_spoiled = false;  // the invalid-frame fault has been used
    bool hung_up = false;

    // Session.
    bool authenticated = false;
    bool begun = false;        // 0691 accepted
    int batch_no = 0;          // 08 messages received so far
    checksum_context checksum{};   // over the bodies of the accepted 08 messages
    std::vector<sim_unit_param> received;
    bool confirmed = false;    // 0692 accepted: the unit keeps `received`
    bool ended = false;        // 0601 answered
};

void sim_unit_core_init(sim_unit_core* core, const sim_unit_settings& settings);

// One received DTMF character at now_ms (any monotonic millisecond count).
std::vector<sim_unit_action> sim_unit_core_on_digit(sim_unit_core* core, char digit,
                                                    uint32_t now_ms);

// The answer to one message the tool sent (decoded text), as a message text;
// changes the session as the message asks. Faults of the answer's content
// (refusals, wrong checksum) apply here; those of its delivery do not.
std::string sim_unit_core_answer(sim_unit_core* core, const std::string& message);

// The unit's checksum text after 09 for the data absorbed in ctx: SHA-256 as
// six five-digit numbers (little-endian pairs of the first 12 digest bytes),
// CRC-32 as one decimal number. wrong: a well-formed text that does not match.
std::string sim_unit_checksum_text(sim_unit_model model, const checksum_context& ctx, bool wrong);

// Splits an 08 body into items; false when it is not number 'A' value pairs
// with numbers 0 to 999 and values of at most 30 characters.
bool sim_unit_parse_items(const std::string& body, std::vector<sim_unit_param>* out);

// A frame of text whose check digit is wrong (same length, valid otherwise).
std::string sim_unit_spoil_frame(const std::string& text);

// "number;value" lines, one per kept parameter, in order.
std::string sim_unit_kept_text(const std::vector<sim_unit_param>& params);
