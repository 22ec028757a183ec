#include "dtmf_link_internal.h"

std::atomic<dtmf_link*> dtmf_link_current{nullptr};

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

// Start and length are written with the flag under one lock, so the poll
// never sees the flag with an earlier arming's values.
void dtmf_link_arm_locked(dtmf_link* link, uint32_t timeout_ms) {
    link->timeout_ms = timeout_ms;
    link->timer_start_ms = dtmf_link_now_ms();
    link->timer_armed = 1;
}
