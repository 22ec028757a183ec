// One whole session of the tool against the SIP server and the simulated
// unit, its resource use, and the lower bound that the protocol sets for the
// frames the tool's log shows.
#pragma once

#include <functional>
#include <string>

#include "bench_process.h"
#include "dtmf_protocol/dtmf_link.h"

// Fixed parts of the session's timing: the link layer's own constants.
constexpr double kDigitPauseMs = DTMF_LINK_PAUSE_MS;         // between the digits of a frame
constexpr double kSilenceMs = DTMF_LINK_SILENCE_MS;          // end of a reply
constexpr double kTimeoutMs = DTMF_LINK_REPLY_TIMEOUT_MS;    // reply time-out
// The tool's pauses around programming-mode entry (literals of its main.cpp,
// which no header exports).
constexpr double kEntryPauseMs = 500;   // before the entry
constexpr double kAfterEntryMs = 1000;  // after it
constexpr double kEntryWaitMs = 1000;   // per unanswered 'A'
// The engine sends a telephone event as 9 packets of 20 ms and 3 end packets
// (a constant of its media_dtmf.cpp, no header exports it): a sender cannot
// start digits closer than this.
constexpr double kEventMs = 240;

struct session_plan {
    std::string model;      // "sha256" or "crc32"
    int params = 0;
    int pace_ms = 60;       // the unit's pause between answer digits
    std::string label;      // "session", "pacing"
};

// What the log says, and the bounds computed from it.
struct session_log {
    bool ok = false;          // the log could be read and the transfer started
    int frames_out = 0;       // "-> '...'" lines
    int digits_out = 0;       // digits of those frames
    int frames_in = 0;        // "<- '...'" lines
    int digits_in = 0;
    int timeouts = 0;         // "Message response timeout!"
    int entry_attempts = 0;   // 'A' sent
    double bound_ms = 0;      // the protocol's bound at the unit's nominal pace
    double wire_bound_ms = 0; // the event bound: answer digits at least kEventMs apart
    // Where the time goes (from the log's time stamps).
    double start_to_call_ms = 0;     // first line to "Call accepted"
    double end_ms = 0;               // last "<- " to the last line
    double digit_gap_ms = 0;         // mean gap between the digits of one frame
    double digit_gap_max_ms = 0;     // the longest such gap
    double silence_late_ms = 0;      // mean (reply taken - last digit in) - 1000
    double answer_latency_ms = 0;    // mean (first digit in - last digit out) - pace
    double answer_gap_ms = 0;        // mean gap between received digits
    bool from_unit_log = false;      // counts taken from the unit (the tool's log wrapped)
};

struct session_result {
    session_plan plan;
    int exit_code = -1;
    bench_usage usage;
    session_log log;
    bool kept_ok = false;     // the unit kept every parameter
};

// Parses the tool's log text (all its files in order) for a run at pace_ms.
session_log session_parse_log(const std::string& text, int pace_ms);

struct session_env {
    std::string tool, unit;   // programs
    std::string server;       // "127.0.0.1:PORT"
    std::string unit_user, unit_password;
    std::string dir;          // a fresh folder for the run
    std::function<void()> on_tool_exit;  // called once the tool has ended (or could not start)
};

session_result session_run(const session_plan& plan, const session_env& env);

// The tool waiting with -w and no call: registered, answering nothing, until
// the wait runs out (exit 10).
struct idle_result {
    int seconds = 0;
    int exit_code = -1;
    bench_usage usage;
};

// The tool with `-w seconds` against env.server, registered with the unit's
// account (env.unit_user, env.unit_password); env.unit is not used.
idle_result idle_run(int seconds, const session_env& env);

// The same counts and bounds from the simulated unit's log, which keeps the
// whole session (the tool's two 100000-byte files do not at 100 parameters):
// each message it received is encoded again as the tool's frame, each answer
// is logged with its digits. The hidden password is put back for its length.
session_log session_parse_unit_log(const std::string& text, int pace_ms,
                                   const std::string& password, int entry_attempts);
