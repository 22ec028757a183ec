// Session state machine: authenticate, optionally reset and apply a preset,
// send the parameters in 08 batches, compare checksums, confirm the write and
// always close with 0601. Driven by the unit's replies through the link.
//
// Threads: every step runs on the main thread (the first from main, the rest
// from inside dtmf_link_poll). The call-end callback may finish the session
// from another thread (dtmf_session_call_ended). `state` and `result` are
// changed only under link.lock and may be read without it.
#pragma once
#include <atomic>
#include <cstdint>

#include "dtmf_protocol/checksum.h"
#include "dtmf_protocol/config_param.h"
#include "dtmf_protocol/dtmf_link.h"
#include "dtmf_protocol/dtmf_msg.h"

enum dtmf_session_state : int16_t {
    DTMF_SESSION_START = 0,  // nothing sent yet
    DTMF_SESSION_AUTH,       // 0690 and the password sent
    DTMF_SESSION_RESET,      // 0699 and the password sent
    DTMF_SESSION_PRESET,     // 0698 and the preset digit sent
    DTMF_SESSION_BEGIN,      // 0691 sent
    DTMF_SESSION_DATA,       // an 08 message without the last parameter sent
    DTMF_SESSION_LAST,       // the 08 message with the last parameter sent
    DTMF_SESSION_HASH,       // 09 sent
    DTMF_SESSION_CONFIRM,    // 0692 sent
    DTMF_SESSION_END,        // 0601 sent
    DTMF_SESSION_ERROR,      // a failure was recorded; 0601 follows at once
    DTMF_SESSION_FINISHED,   // the session is over
};

enum dtmf_session_result : int32_t {
    DTMF_RESULT_SUCCESS = 0,
    DTMF_RESULT_RUNNING = 1,
    DTMF_RESULT_CALL_INTERRUPTED = 2,
    DTMF_RESULT_PARSE_ERROR = 3,
    DTMF_RESULT_AUTH_FAILED = 4,
    DTMF_RESULT_PARAMS_REJECTED = 5,
    DTMF_RESULT_STEP_FAILED = 6,
    DTMF_RESULT_CHECKSUM_FAILED = 7,
};

enum {
    DTMF_SESSION_PASSWORD_MAX = 30,
    // 0601 goes out at most this often; answers that never parse then end
    // the session with the result it has.
    DTMF_SESSION_MAX_END_SENDS = 5,
};

struct dtmf_session {
    std::atomic<int16_t> state;         // a dtmf_session_state
    dtmf_link link;
    std::atomic<int32_t> result;        // a dtmf_session_result
    char msg[DTMF_MSG_BUF];             // the message being built and sent
    int32_t next_param;                 // index of the next parameter to send
    checksum_context checksum_ctx;
    const checksum_ops* ops;
    char password[DTMF_SESSION_PASSWORD_MAX + 2];
    int32_t reset;                      // 1: reset before the transfer
    int32_t preset;                     // 0-9, or -1 for none
    const config_param* params;         // main's array; outlives the session
    int32_t param_count;
    int32_t total_steps;                // progress total
    int32_t done_steps;                 // progress count
    int32_t batch_count;                // parameters in the 08 message built last
    int32_t batch_first;                // index of its first parameter
    char error_text[100];               // the failure that ended the session
    int32_t end_sends;                  // 0601 messages sent
};

// Fills a zeroed session for the transfer on call_id and starts its link:
// result RUNNING, state START, total_steps, the link idle and registered as
// dtmf_link_current. Returns 0 when the session is ready for its first step;
// 1 when the password is longer than 30 characters (only the result is set,
// the link stays stopped); 2 when the call ended before (the result is then
// DTMF_RESULT_CALL_INTERRUPTED, the link stays stopped).
int32_t dtmf_session_setup(dtmf_session* s, const char* password, int32_t reset, int32_t preset,
                           const config_param* params, int32_t param_count,
                           const checksum_ops* ops, int32_t call_id);

// One step: message is a received, decoded message, or nullptr for the
// first step (which sends the authentication).
void dtmf_session_step(dtmf_session* s, const char* message);

// The link's on_message callback; ctx is the session.
void dtmf_session_on_message(void* ctx, const char* message);

// One turn of main's transfer loop: polls the link. Returns 1 while the link
// runs; 0 once it has stopped, after turning a result still RUNNING into
// DTMF_RESULT_STEP_FAILED.
int32_t dtmf_session_poll(dtmf_session* s);

// The call carrying the session has ended: stops the link, finishes the
// session and turns a result still RUNNING into DTMF_RESULT_CALL_INTERRUPTED.
// Safe from any thread.
void dtmf_session_call_ended(dtmf_session* s);
