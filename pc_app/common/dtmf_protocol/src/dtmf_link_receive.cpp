#include <cstring>

#include "dtmf_link_internal.h"
#include "log/log.h"

void dtmf_link_on_digit(dtmf_link* link, char digit) {
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->rx_len < DTMF_LINK_RX_MAX) link->rx_buf[link->rx_len++] = digit;
    dtmf_link_arm_locked(link, DTMF_LINK_SILENCE_MS);
}

namespace {

enum class poll_outcome { none, timeout, valid, invalid };

const char* info() { return log_level_names[LOG_LEVEL_INFO]; }
const char* ostrel() { return log_module_names[LOG_MODULE_OSTREL_SERVER]; }

}  // namespace

void dtmf_link_poll(dtmf_link* link) {
    poll_outcome outcome = poll_outcome::none;
    bool again = false;
    char received[DTMF_FRAME_BUF];
    char text[DTMF_FRAME_BUF];
    void (*on_message)(void*, const char*) = nullptr;
    void* ctx = nullptr;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state != DTMF_LINK_AWAITING_REPLY || !link->timer_armed) return;
        if (uint32_t(dtmf_link_now_ms() - link->timer_start_ms) < link->timeout_ms) return;
        link->timer_armed = 0;
        if (link->rx_len == 0) {
            outcome = poll_outcome::timeout;
        } else {
            // Terminated and decoded under the lock: no digit is stored meanwhile.
            link->rx_buf[link->rx_len] = '\0';
            std::memcpy(received, link->rx_buf, size_t(link->rx_len) + 1);
            int valid = dtmf_frame_decode(link->rx_buf, link->rx_buf);
            std::memcpy(text, link->rx_buf, sizeof text);
            text[sizeof text - 1] = '\0';
            outcome = valid ? poll_outcome::valid : poll_outcome::invalid;
        }
        if (outcome == poll_outcome::valid) {
            // Idle before the callback, so that it can send the next message.
            link->state = DTMF_LINK_IDLE;
            on_message = link->on_message;
            ctx = link->on_message_ctx;
        } else {
            again = ++link->attempts < DTMF_LINK_MAX_TRANSMISSIONS;
            if (!again) dtmf_link_stop_locked(link);
        }
    }

    if (outcome == poll_outcome::timeout) {
        log_printf(info(), ostrel(), "Message response timeout!");
    } else {
        log_printf(info(), ostrel(), "<- '%s'", received);
        if (outcome == poll_outcome::invalid)
            log_printf(info(), ostrel(), "Invalid message received: '%s'", text);
    }

    if (outcome == poll_outcome::valid) {
        if (on_message) on_message(ctx, text);
    } else if (again) {
        dtmf_link_transmit(link);
    } else {
        log_printf(log_level_names[LOG_LEVEL_ERR], ostrel(), "Too many attempts -> stopping");
    }
}
