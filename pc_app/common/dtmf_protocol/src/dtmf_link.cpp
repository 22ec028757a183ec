// Link layer: one message at a time as a DTMF frame over the call, the
// unit's reply collected digit by digit, time-outs and retransmission.
#include "dtmf_protocol/dtmf_link.h"

#include <cstdlib>
#include <cstring>

#include "dtmf_link_internal.h"
#include "dtmf_protocol/dtmf_msg.h"
#include "log/log.h"
#include "phone/vx_phone_dtmf.h"
#include "platform/clock.h"

std::atomic<dtmf_link*> dtmf_link_current{nullptr};

namespace {

std::atomic<uint32_t (*)()> clock_source{nullptr};

constexpr size_t kSecretPrefix = 4;  // "0690" / "0699" after the 'C'

// Start and length are written with the flag under one lock (the caller
// holds link->lock), so the poll never sees the flag with an earlier
// arming's values.
void arm_locked(dtmf_link* link, uint32_t timeout_ms) {
    link->timeout_ms = timeout_ms;
    link->timer_start_ms = dtmf_link_now_ms();
    link->timer_armed = 1;
}

// A transmission whose job could not be built counts as one without reply:
// the reply time-out is armed as after a hand-over.
void arm_reply_timeout(dtmf_link* link) {
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->state == DTMF_LINK_STOPPED) return;
    link->state = DTMF_LINK_AWAITING_REPLY;
    arm_locked(link, DTMF_LINK_REPLY_TIMEOUT_MS);
}

// Releases the parts of a job that was not handed over.
void free_job(vx_phone_dtmf_job* job, char* digits, char* masked) {
    std::free(masked);
    std::free(digits);
    std::free(job);
}

enum class poll_outcome { none, timeout, valid, invalid };

}  // namespace

uint32_t dtmf_link_now_ms() {
    uint32_t (*source)() = clock_source.load();
    return source ? source() : platform_monotonic_ms();
}

void dtmf_link_set_clock(uint32_t (*source)()) { clock_source.store(source); }

void dtmf_link_start_locked(dtmf_link* link, int32_t call_id,
                            void (*on_message)(void* ctx, const char* text), void* ctx) {
    link->call_id = call_id;
    link->on_message = on_message;
    link->on_message_ctx = ctx;
    link->state = DTMF_LINK_IDLE;
    dtmf_link_current.store(link);
}

void dtmf_link_start(dtmf_link* link, int32_t call_id,
                     void (*on_message)(void* ctx, const char* text), void* ctx) {
    std::lock_guard<std::mutex> guard(link->lock);
    dtmf_link_start_locked(link, call_id, on_message, ctx);
}

void dtmf_link_stop_locked(dtmf_link* link) {
    link->state = DTMF_LINK_STOPPED;
    link->timer_armed = 0;
}

void dtmf_link_stop(dtmf_link* link) {
    std::lock_guard<std::mutex> guard(link->lock);
    dtmf_link_stop_locked(link);
}

void dtmf_link_trace_frame(const char* frame, char* out) {
    size_t len = strnlen(frame, DTMF_FRAME_MAX);
    std::memcpy(out, frame, len);
    out[len] = '\0';
    if (len < kSecretPrefix + 3) return;  // 'C', the prefix, check digit, 'D'

    // The first message characters with the repeat markers expanded.
    char prefix[kSecretPrefix + 1];
    for (size_t i = 0; i < kSecretPrefix; ++i) {
        char c = frame[i + 1];
        prefix[i] = (i > 0 && (c == 'B' || c == 'b')) ? prefix[i - 1] : c;
    }
    prefix[kSecretPrefix] = '\0';
    if (std::strcmp(prefix, "0690") != 0 && std::strcmp(prefix, "0699") != 0) return;
    for (size_t i = kSecretPrefix + 1; i + 1 < len; ++i) out[i] = '*';
}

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
    char trace[DTMF_FRAME_BUF];
    char digits_now[DTMF_FRAME_BUF];
    int32_t call_id = 0;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state == DTMF_LINK_STOPPED) return;
        link->rx_len = 0;
        link->state = DTMF_LINK_SENDING;
        call_id = link->call_id;
        std::memcpy(digits_now, link->tx_frame, DTMF_FRAME_BUF);
        dtmf_link_trace_frame(link->tx_frame, trace);
    }
    log_info(LOG_MODULE_OSTREL_SERVER, "-> '%s'", trace);

    // A frame with a secret goes out only together with its masked copy,
    // which the phone layer logs in place of the digits.
    const bool secret = std::strcmp(trace, digits_now) != 0;
    auto* job = static_cast<vx_phone_dtmf_job*>(std::malloc(sizeof(vx_phone_dtmf_job)));
    char* digits = strdup(digits_now);
    char* masked = secret ? strdup(trace) : nullptr;
    if (!job || !digits || (secret && !masked)) {
        free_job(job, digits, masked);
        arm_reply_timeout(link);
        return;
    }
    job->digits = digits;
    job->call_id = call_id;
    job->pause_ms = DTMF_LINK_PAUSE_MS;
    job->cb_done = dtmf_link_on_sent;
    job->index = nullptr;
    job->log_digits = masked;
    vx_phone_dtmf_send(job);  // owns the job from here; may complete inside
}

void dtmf_link_on_sent(int32_t call_id) {
    (void)call_id;
    dtmf_link* link = dtmf_link_current.load();
    if (link) arm_reply_timeout(link);
}

void dtmf_link_on_digit(dtmf_link* link, char digit) {
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->rx_len < DTMF_LINK_RX_MAX) link->rx_buf[link->rx_len++] = digit;
    arm_locked(link, DTMF_LINK_SILENCE_MS);
}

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
        log_info(LOG_MODULE_OSTREL_SERVER, "Message response timeout!");
    } else {
        log_info(LOG_MODULE_OSTREL_SERVER, "<- '%s'", received);
        if (outcome == poll_outcome::invalid)
            log_info(LOG_MODULE_OSTREL_SERVER, "Invalid message received: '%s'", text);
    }

    if (outcome == poll_outcome::valid) {
        if (on_message) on_message(ctx, text);
    } else if (again) {
        dtmf_link_transmit(link);
    } else {
        log_err(LOG_MODULE_OSTREL_SERVER, "Too many attempts -> stopping");
    }
}
