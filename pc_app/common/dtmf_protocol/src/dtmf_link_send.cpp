#include <cstdlib>
#include <cstring>

#include "dtmf_link_internal.h"
#include "dtmf_protocol/dtmf_msg.h"
#include "log/log.h"
#include "phone/vx_phone_dtmf.h"

namespace {

// A transmission whose job could not be built counts as one without reply:
// the reply time-out is armed as after a hand-over.
void arm_reply_timeout(dtmf_link* link) {
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->state == DTMF_LINK_STOPPED) return;
    link->state = DTMF_LINK_AWAITING_REPLY;
    dtmf_link_arm_locked(link, DTMF_LINK_REPLY_TIMEOUT_MS);
}

}  // namespace

int dtmf_link_send_message(dtmf_link* link, const char* text) {
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state != DTMF_LINK_IDLE) return 1;
        if (strnlen(text, DTMF_MSG_MAX + 1) > DTMF_MSG_MAX) return 3;
        link->attempts = 0;
        dtmf_frame_encode(text, link->tx_frame);
    }
    dtmf_link_transmit(link);
    return 0;
}

void dtmf_link_transmit(dtmf_link* link) {
    auto* job = static_cast<vx_phone_dtmf_job*>(std::malloc(sizeof(vx_phone_dtmf_job)));
    char* digits = static_cast<char*>(std::malloc(DTMF_FRAME_BUF));
    char trace[DTMF_FRAME_BUF];
    int32_t call_id = 0;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state == DTMF_LINK_STOPPED) {
            std::free(digits);
            std::free(job);
            return;
        }
        link->rx_len = 0;
        link->state = DTMF_LINK_SENDING;
        call_id = link->call_id;
        if (digits) std::memcpy(digits, link->tx_frame, DTMF_FRAME_BUF);
        dtmf_link_trace_frame(link->tx_frame, trace);
    }
    log_printf(log_level_names[LOG_LEVEL_INFO], log_module_names[LOG_MODULE_OSTREL_SERVER],
               "-> '%s'", trace);
    if (!job || !digits) {
        std::free(digits);
        std::free(job);
        arm_reply_timeout(link);
        return;
    }
    job->digits = digits;
    job->call_id = call_id;
    job->pause_ms = DTMF_LINK_PAUSE_MS;
    job->cb_done = dtmf_link_on_sent;
    job->index = nullptr;
    // A frame with a secret is logged masked by the phone layer as well.
    job->log_digits = std::strcmp(trace, digits) != 0 ? strdup(trace) : nullptr;
    vx_phone_dtmf_send(job);  // owns the job from here; may complete inside
}

void dtmf_link_on_sent(int32_t call_id) {
    (void)call_id;
    dtmf_link* link = dtmf_link_current.load();
    if (link) arm_reply_timeout(link);
}
