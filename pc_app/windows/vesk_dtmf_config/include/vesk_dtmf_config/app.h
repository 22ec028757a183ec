// The tool's side of the phone layer: the values the application callbacks
// share with main, and the callbacks themselves.
//
// Threads: main writes app_phase, app_auto_answer and app_unit_number; the
// callbacks (engine worker and media threads) write the others before they
// set app_event, and main reads them after a wait. Every shared value is an
// atomic, so a read after the wait sees the write made before the set.
#pragma once

#include <atomic>
#include <cstdint>

#include "dtmf_protocol/dtmf_session.h"
#include "platform/event.h"

enum app_phase_value {
    APP_PHASE_NONE = 0,
    APP_PHASE_WAITING = 1,
    APP_PHASE_CALLING = 2,
    APP_PHASE_PROG_ENTRY = 3,
    APP_PHASE_TRANSFER = 4,
    APP_PHASE_HANGUP = 5,
};

extern platform_event* app_event;
extern std::atomic<int32_t> app_phase;
extern std::atomic<int32_t> app_auto_answer;
extern std::atomic<const char*> app_unit_number;
extern std::atomic<int32_t> app_call_accepted;
extern std::atomic<int32_t> app_incoming_call_id;
extern std::atomic<int32_t> app_reg_status;
// 1 once the unit answered 'A' with 'B' during programming-mode entry.
extern std::atomic<int32_t> app_prog_ready;
// 1 once the far end ended the call during programming-mode entry.
extern std::atomic<int32_t> app_prog_call_ended;
// The one session of the run with its link; all zero at process start.
extern dtmf_session app_session;

void app_on_incoming_call(int32_t line_id, int32_t call_id, const char* number);
void app_on_dtmf_digit(int32_t line_id, int32_t call_id, int32_t digit);
void app_on_call_ended(int32_t line_id, int32_t call_id, int32_t completed_elsewhere);
void app_on_call_confirmed(int32_t line_id, int32_t call_id, const char* number);
void app_on_call_not_accepted(int32_t line_id, int32_t call_id, int32_t completed_elsewhere);
void app_on_reg_state(int32_t line_id, const char* reason, int32_t status, int32_t ok);

// 1 when the caller's number (as the phone layer read it from the caller's
// SIP address) names the unit given on the command line, else 0.
int app_unit_number_matches(const char* unit, const char* caller);
