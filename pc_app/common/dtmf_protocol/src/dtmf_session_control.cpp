#include <cstring>

#include "dtmf_link_internal.h"
#include "dtmf_protocol/dtmf_session.h"

int32_t dtmf_session_setup(dtmf_session* s, const char* password, int32_t reset, int32_t preset,
                           const config_param* params, int32_t param_count,
                           const checksum_ops* ops, int32_t call_id) {
    std::lock_guard<std::mutex> guard(s->link.lock);
    if (s->state == DTMF_SESSION_FINISHED) {
        // The call ended before the transfer began.
        s->result = DTMF_RESULT_CALL_INTERRUPTED;
        return 2;
    }
    s->result = DTMF_RESULT_RUNNING;
    if (strnlen(password, DTMF_SESSION_PASSWORD_MAX + 1) > DTMF_SESSION_PASSWORD_MAX) return 1;

    s->state = DTMF_SESSION_START;
    std::memset(s->msg, 0, sizeof s->msg);
    std::memset(s->error_text, 0, sizeof s->error_text);
    std::memset(s->password, 0, sizeof s->password);
    std::memcpy(s->password, password, std::strlen(password));
    s->reset = reset;
    s->preset = preset;
    s->params = params;
    s->param_count = param_count;
    s->ops = ops;
    s->done_steps = 0;
    s->end_sends = 0;
    s->total_steps = (param_count >= 1 ? param_count + 5 : 2) + (reset ? 1 : 0) +
                     (preset >= 0 ? 1 : 0);
    dtmf_link_start_locked(&s->link, call_id, dtmf_session_on_message, s);
    return 0;
}

int32_t dtmf_session_poll(dtmf_session* s) {
    dtmf_link_poll(&s->link);
    std::lock_guard<std::mutex> guard(s->link.lock);
    if (s->link.state != DTMF_LINK_STOPPED) return 1;
    if (s->result == DTMF_RESULT_RUNNING) s->result = DTMF_RESULT_STEP_FAILED;
    return 0;
}

void dtmf_session_call_ended(dtmf_session* s) {
    std::lock_guard<std::mutex> guard(s->link.lock);
    dtmf_link_stop_locked(&s->link);
    s->state = DTMF_SESSION_FINISHED;
    if (s->result == DTMF_RESULT_RUNNING) s->result = DTMF_RESULT_CALL_INTERRUPTED;
}

void dtmf_session_on_message(void* ctx, const char* message) {
    dtmf_session_step(static_cast<dtmf_session*>(ctx), message);
}
