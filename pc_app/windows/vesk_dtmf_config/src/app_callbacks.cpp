// The six application callbacks: they turn the phone layer's events into the
// shared values and settings of app_event, and during the transfer feed the
// unit's digits to the link and stop the session when the call ends.
#include "log/log.h"
#include "phone/vx_phone_pjsip.h"
#include "dtmf_protocol/dtmf_session.h"
#include "vesk_dtmf_config/app.h"

platform_event* app_event = nullptr;
std::atomic<int32_t> app_phase{APP_PHASE_NONE};
std::atomic<int32_t> app_auto_answer{0};
std::atomic<const char*> app_unit_number{nullptr};
std::atomic<int32_t> app_call_accepted{0};
std::atomic<int32_t> app_incoming_call_id{-1};
std::atomic<int32_t> app_reg_status{0};
std::atomic<int32_t> app_prog_ready{0};
std::atomic<int32_t> app_prog_call_ended{0};
dtmf_session app_session;

void app_on_incoming_call(int32_t line_id, int32_t call_id, const char* number) {
    int accept = app_auto_answer.load() == 1 &&
                 app_unit_number_matches(app_unit_number.load(), number);
    vx_phone_answer(call_id, accept);
    if (!accept) return;
    log_info(LOG_MODULE_OVCONFIG, "Received call from '%s'; line_id=%d, call_id=%d\n", number,
               line_id, call_id);
    if (call_id >= 0 && call_id < VX_PHONE_CALL_SLOTS &&
        vx_phone_calls[call_id].confirmed.load() != 0) {
        app_incoming_call_id.store(call_id);
        app_call_accepted.store(1);
        platform_event_set(app_event);
    }
}

void app_on_dtmf_digit(int32_t /*line_id*/, int32_t /*call_id*/, int32_t digit) {
    switch (app_phase.load()) {
    case APP_PHASE_PROG_ENTRY:
        if (digit == 'B') {
            app_prog_ready.store(1);
            platform_event_set(app_event);
        }
        break;
    case APP_PHASE_TRANSFER:
        dtmf_link_on_digit(&app_session.link, static_cast<char>(digit));
        break;
    default:
        break;
    }
}

void app_on_call_ended(int32_t /*line_id*/, int32_t /*call_id*/, int32_t /*completed_elsewhere*/) {
    int32_t phase = app_phase.load();
    if (phase == APP_PHASE_HANGUP) return;
    log_info(LOG_MODULE_OVCONFIG, "Call interrupted by remote end.");
    // From programming-mode entry on, the end finishes the session: a call
    // that ends in the pause before the transfer then reads as interrupted
    // instead of running the link against a call that is gone.
    if (phase == APP_PHASE_PROG_ENTRY || phase == APP_PHASE_TRANSFER)
        dtmf_session_call_ended(&app_session);
    // During the wake-up main stops sending 'A' at once instead of trying
    // until its attempts run out on a call that is gone.
    if (phase == APP_PHASE_PROG_ENTRY) {
        app_prog_call_ended.store(1);
        platform_event_set(app_event);
    }
}

void app_on_call_confirmed(int32_t /*line_id*/, int32_t /*call_id*/, const char* /*number*/) {
    app_call_accepted.store(1);
    platform_event_set(app_event);
}

void app_on_call_not_accepted(int32_t /*line_id*/, int32_t /*call_id*/,
                              int32_t /*completed_elsewhere*/) {
    app_call_accepted.store(0);
    platform_event_set(app_event);
}

void app_on_reg_state(int32_t /*line_id*/, const char* /*reason*/, int32_t status, int32_t ok) {
    app_reg_status.store(status);
    // While the phase is still 0 (main waits for the registration) a success,
    // 403 or 404 ends that wait; other failures leave it to its time-out. A
    // renewal's result later in the run must not end an unrelated wait (the
    // countdown, the remote-party wait or programming-mode entry) as if it
    // were its answer.
    if (app_phase.load() != APP_PHASE_NONE) return;
    if (ok != 0 || status == 403 || status == 404) platform_event_set(app_event);
}
