// Session state machine: each reply of the unit moves the session one step
// and sends the next message; every session closes with 0601.
#include "dtmf_protocol/dtmf_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dtmf_link_internal.h"
#include "log/log.h"

namespace {

constexpr int32_t kKeepResult = -1;

// Moves the session from one state to the next (and sets the result when
// one is given), unless the state changed meanwhile: the call-end callback
// may have finished the session from another thread.
bool move(dtmf_session* s, int16_t from, int16_t to, int32_t result = kKeepResult) {
    std::lock_guard<std::mutex> guard(s->link.lock);
    if (s->state != from) return false;
    s->state = to;
    if (result != kKeepResult) s->result = result;
    return true;
}

// Writes nothing but the state change when the move fails: then the call
// has ended and nothing may go out any more.
void send(dtmf_session* s, int16_t from, int16_t to, int32_t result = kKeepResult) {
    if (move(s, from, to, result)) dtmf_link_send_message(&s->link, s->msg);
}

void send_end(dtmf_session* s, int16_t from, int32_t result = kKeepResult) {
    if (s->end_sends >= DTMF_SESSION_MAX_END_SENDS) {
        if (move(s, from, DTMF_SESSION_FINISHED, result)) dtmf_link_stop(&s->link);
        return;
    }
    ++s->end_sends;
    dtmf_msg_format_command(s->msg, DTMF_CMD_END);
    send(s, from, DTMF_SESSION_END, result);
}

__attribute__((format(printf, 3, 4))) void fail(dtmf_session* s, int32_t code,
                                                const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> guard(s->link.lock);
        if (s->state == DTMF_SESSION_FINISHED) return;
        size_t kept = strnlen(text, sizeof s->error_text - 1);  // cut to 99 characters
        std::memcpy(s->error_text, text, kept);
        s->error_text[kept] = '\0';
        s->result = code;
        s->state = DTMF_SESSION_ERROR;
    }
    log_printf(log_level_names[LOG_LEVEL_ERR], log_module_names[LOG_MODULE_OVCONFIG], "%s", text);
    dtmf_session_step(s, nullptr);
}

void begin_step(dtmf_session* s, int16_t from) {
    if (s->param_count >= 1) {
        dtmf_msg_format_command(s->msg, DTMF_CMD_BEGIN);
        send(s, from, DTMF_SESSION_BEGIN);
    } else {
        send_end(s, from, DTMF_RESULT_SUCCESS);
    }
}

void preset_step(dtmf_session* s, int16_t from) {
    if (s->preset >= 0) {
        dtmf_msg_format_command_digit(s->msg, DTMF_CMD_PRESET, s->preset);
        send(s, from, DTMF_SESSION_PRESET);
    } else {
        begin_step(s, from);
    }
}

void batch_step(dtmf_session* s, int16_t from) {
    s->batch_first = s->next_param;
    s->batch_count = dtmf_msg_build_batch(s->msg, s->params + s->next_param,
                                          s->param_count - s->next_param);
    s->next_param += s->batch_count;
    s->ops->update(&s->checksum_ctx, reinterpret_cast<const uint8_t*>(s->msg + 2),
                   uint32_t(std::strlen(s->msg) - 2));
    int16_t to = s->next_param >= s->param_count ? DTMF_SESSION_LAST : DTMF_SESSION_DATA;
    send(s, from, to);
}

void compare_checksums(dtmf_session* s, const char* remote_text) {
    uint8_t computed[CHECKSUM_OUT] = {};
    uint8_t remote[CHECKSUM_OUT] = {};
    s->ops->final(&s->checksum_ctx, computed);
    if (s->ops->parse_remote(remote_text, remote) != 0) {
        fail(s, DTMF_RESULT_CHECKSUM_FAILED, "Invalid remote hash");
    } else if (!s->ops->equal(computed, remote)) {
        fail(s, DTMF_RESULT_CHECKSUM_FAILED, "Checksum failed!");
    } else {
        dtmf_msg_format_command(s->msg, DTMF_CMD_CONFIRM);
        send(s, DTMF_SESSION_HASH, DTMF_SESSION_CONFIRM);
    }
}

void batch_refused(dtmf_session* s) {
    fail(s, DTMF_RESULT_PARAMS_REJECTED,
         "Parameters sending failed! Check config file at line(s) %d-%d.",
         s->params[s->batch_first].line, s->params[s->next_param - 1].line);
}

void on_reply(dtmf_session* s, uint8_t type, uint8_t code, const char* payload) {
    const bool accepted = type == DTMF_MSG_ANSWER && code == 1;
    const int16_t state = s->state;
    switch (state) {
    case DTMF_SESSION_AUTH:
        if (!accepted) return fail(s, DTMF_RESULT_AUTH_FAILED, "Authentication failed!");
        ++s->done_steps;
        if (s->reset) {
            dtmf_msg_format_command_text(s->msg, DTMF_CMD_RESET, s->password);
            return send(s, state, DTMF_SESSION_RESET);
        }
        return preset_step(s, state);
    case DTMF_SESSION_RESET:
        if (!accepted) return fail(s, DTMF_RESULT_STEP_FAILED, "Parameters reset failed!");
        ++s->done_steps;
        return preset_step(s, state);
    case DTMF_SESSION_PRESET:
        if (!accepted) return fail(s, DTMF_RESULT_STEP_FAILED, "Parameters preset failed!");
        ++s->done_steps;
        return begin_step(s, state);
    case DTMF_SESSION_BEGIN:
        if (!accepted) return fail(s, DTMF_RESULT_STEP_FAILED, "Transfer failed!");
        ++s->done_steps;
        s->ops->init(&s->checksum_ctx);
        std::memset(s->msg, 0, sizeof s->msg);
        s->next_param = 0;
        return batch_step(s, state);
    case DTMF_SESSION_DATA:
        if (!accepted) return batch_refused(s);
        s->done_steps += s->batch_count;
        std::memset(s->msg, 0, sizeof s->msg);
        return batch_step(s, state);
    case DTMF_SESSION_LAST:
        if (!accepted) return batch_refused(s);
        s->done_steps += s->batch_count;
        dtmf_msg_format_type(s->msg, DTMF_MSG_CHECKSUM);
        return send(s, state, DTMF_SESSION_HASH);
    case DTMF_SESSION_HASH:
        if (type != DTMF_MSG_CHECKSUM)
            return fail(s, DTMF_RESULT_STEP_FAILED, "Reading remote hash failed!");
        ++s->done_steps;
        return compare_checksums(s, payload);
    case DTMF_SESSION_CONFIRM:
        if (!accepted) return fail(s, DTMF_RESULT_STEP_FAILED, "Write confirmation failed!");
        ++s->done_steps;
        return send_end(s, state, DTMF_RESULT_SUCCESS);
    case DTMF_SESSION_END:
        ++s->done_steps;
        if (move(s, state, DTMF_SESSION_FINISHED)) dtmf_link_stop(&s->link);
        return;
    default:
        return;  // START, ERROR and FINISHED take no reply
    }
}

}  // namespace

void dtmf_session_step(dtmf_session* s, const char* message) {
    if (!message) {
        const int16_t state = s->state;
        if (state == DTMF_SESSION_START) {
            dtmf_msg_format_command_text(s->msg, DTMF_CMD_AUTH, s->password);
            send(s, state, DTMF_SESSION_AUTH);
        } else if (state == DTMF_SESSION_ERROR) {
            send_end(s, state);
        }
        return;
    }
    uint8_t type = 0, code = 0;
    const char* payload = nullptr;
    if (!dtmf_msg_parse(message, &type, &code, &payload)) {
        fail(s, DTMF_RESULT_PARSE_ERROR, "Cannot parse decoded message '%s'", message);
        return;
    }
    on_reply(s, type, code, payload);
}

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
