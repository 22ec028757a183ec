// DTMF in both directions: the string sender and the reception of digits.
#include <cstdlib>
#include <cstring>

#include "vx_phone_internal.h"

// The DTMF string sender: one digit handed to the engine at a time, with a
// timer pause between digits; the job is released when it ends.

// The digits as the log may show them: secret ones masked by the caller.
// A masked text of another length than the digits is not used.
const char* vx_phone_dtmf_masked_text(const vx_phone_dtmf_job* job) {
    const char* digits = job->digits ? job->digits : "";
    if (job->log_digits && std::strlen(job->log_digits) == std::strlen(digits)) return job->log_digits;
    return digits;
}

// The end of a job in every case: the completion once, then the records.
void vx_phone_dtmf_job_end(vx_phone_dtmf_job* job) {
    if (job->cb_done) job->cb_done(job->call_id);
    std::free(job->index);
    std::free(job->digits);
    std::free(job->log_digits);
    std::free(job);
}

namespace {

// A job whose pause timer the engine dropped at its destruction.
void release_job(void* job) { vx_phone_dtmf_job_end(static_cast<vx_phone_dtmf_job*>(job)); }

}  // namespace

const char* vx_phone_dtmf_refusal(int32_t status) {
    switch (status) {
    case SIPUA_ENOTELEVENT: return "the far end accepted no telephone-event";
    case SIPUA_EHELD: return "the far end holds the call";
    case SIPUA_ENOAUDIO: return "call has no audio";
    case SIPUA_EDTMFQUEUE: return "too many digits are waiting";
    case SIPUA_EDTMFDIGIT: return "it is not a DTMF digit";
    case SIPUA_ENOTFOUND: return "there is no such call";
    default: return "the engine refused it";
    }
}

int vx_phone_dtmf_send(vx_phone_dtmf_job* job) {
    if (!job) return 1;
    vx_phone_call* slot = vx_phone_slot(job->call_id);
    if (!slot || slot->confirmed.load() == 0) {
        log_err(LOG_MODULE_PJSIP_PHONE,
                "outgoing dtmf {digits : %s} on call {call_id : %d} cannot be sent, call is not confirmed.",
                vx_phone_dtmf_masked_text(job), job->call_id);
        vx_phone_dtmf_job_end(job);
        return 1;
    }
    job->index = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    if (!job->index) {
        vx_phone_dtmf_job_end(job);
        return 1;
    }
    *job->index = 0;
    return vx_phone_dtmf_send_next(job);
}

int vx_phone_dtmf_send_next(vx_phone_dtmf_job* job) {
    size_t length = job->digits ? std::strlen(job->digits) : 0;
    if (static_cast<size_t>(*job->index) >= length) {
        // Nothing left to send (an empty string): never read past the text.
        vx_phone_dtmf_job_end(job);
        return 1;
    }
    char digit[2] = {job->digits[*job->index], '\0'};
    sipua_str_t text = sipua_str(digit);
    sipua_status_t status = sipua_call_dial_dtmf(job->call_id, &text);
    char shown = vx_phone_dtmf_masked_text(job)[*job->index];
    if (status != SIPUA_SUCCESS) {
        // A digit that did not go out is logged as a failed send, not as sent.
        log_err(LOG_MODULE_PJSIP_PHONE,
                "outgoing dtmf {digits : %c} on call {call_id : %d} cannot be sent, %s.", shown, job->call_id,
                vx_phone_dtmf_refusal(status));
        vx_phone_dtmf_job_end(job);
        return 1;
    }
    log_info(LOG_MODULE_PJSIP_PHONE, "outgoing dtmf {digits : %c} on call {call_id : %d}", shown,
             job->call_id);
    *job->index += 1;
    if (static_cast<size_t>(*job->index) == length) {
        vx_phone_dtmf_job_end(job);
        return 0;
    }
    // Once the timer is scheduled the job belongs to its callback.
    if (VX_PHONE_SCHEDULE(job, vx_phone_dtmf_timer_cb, release_job, job->pause_ms > 0 ? job->pause_ms : 0) !=
        SIPUA_SUCCESS)
        vx_phone_dtmf_job_end(job);
    return 0;
}

void vx_phone_dtmf_timer_cb(sipua_timer_heap_t* /*timer_heap*/, sipua_timer_entry* entry) {
    auto* job = static_cast<vx_phone_dtmf_job*>(vx_phone_timer_release(entry));
    vx_phone_dtmf_send_next(job);
}

// DTMF reception: a digit on a confirmed call goes to the application.
void vx_phone_on_dtmf_digit(sipua_call_id call_id, int digit) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot || slot->confirmed.load() == 0) return;
    log_info(LOG_MODULE_PJSIP_PHONE, "incoming dtmf {digit : %c} on line {call_id : %d}", digit, call_id);
    if (auto cb = vx_phone_settings()->cb_dtmf_digit) cb(slot->line_id.load(), call_id, digit);
}
