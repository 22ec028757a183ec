// Incoming calls: ring at once, watch the unanswered call, read the caller's
// number and report the call to the application 50 ms later; the
// application's answer with 200 or its rejection.
#include <cstdlib>
#include <new>
#include <string>

#include "vx_phone_internal.h"

namespace {
constexpr long kNotifyDelayMs = 50;
constexpr long kWatchPeriodMs = 500;
constexpr size_t kNumberSize = 256;

// Records of timers the engine dropped at its destruction.
void release_notify(void* user_data) {
    auto* job = static_cast<vx_phone_incoming_job*>(user_data);
    std::free(job->number);
    delete job;
}
void release_watch(void* watch) { std::free(watch); }
}  // namespace

void vx_phone_on_incoming_call(sipua_acc_id acc_id, sipua_call_id call_id, sipua_rx_data* /*rdata*/) {
    sipua_call_info info{};
    sipua_call_get_info(call_id, &info);
    std::string remote_info = vx_phone_text(&info.remote_info);
    vx_phone_call* slot = vx_phone_slot(call_id);
    char* number = static_cast<char*>(std::calloc(kNumberSize, 1));
    if (!slot || !number) {
        std::free(number);
        sipua_call_hangup(call_id, 0, nullptr, nullptr);
        return;
    }
    slot->line_id = acc_id;
    slot->confirmed = 0;

    sipua_call_answer(call_id, 180, nullptr, nullptr);

    if (int32_t* watch = static_cast<int32_t*>(std::malloc(sizeof(int32_t)))) {
        *watch = call_id;
        vx_phone_incoming_watch_schedule(watch);
    }

    const vx_phone_config* cfg = vx_phone_settings();
    if (cfg->media_extras == 1 && slot->ring_player_on.exchange(1) != 1)
        sipua_snd_port_connect(vx_phone_snd_player.load(), vx_phone_wav_port.load());

    if (vx_phone_parse_clip(remote_info.c_str(), &number) != 0) {
        log_err(LOG_MODULE_PJSIP_PHONE, "incoming clip {clip: %s} was not parsed", remote_info.c_str());
        vx_phone_answer(call_id, 0);
        std::free(number);
        return;
    }
    if (cfg->cb_incoming_call) {
        auto* job = new (std::nothrow) vx_phone_incoming_job{number, call_id, acc_id};
        if (!job || VX_PHONE_SCHEDULE(job, vx_phone_incoming_notify_cb, release_notify, kNotifyDelayMs) != SIPUA_SUCCESS) {
            // The report cannot be made: release it rather than lose it on the heap.
            delete job;
            std::free(number);
        }
        return;
    }
    vx_phone_answer(call_id, 1);
    std::free(number);
}

void vx_phone_incoming_notify_cb(sipua_timer_heap_t* /*timer_heap*/, sipua_timer_entry* entry) {
    auto* job = static_cast<vx_phone_incoming_job*>(vx_phone_timer_release(entry));
    if (auto cb = vx_phone_settings()->cb_incoming_call) cb(job->line_id, job->call_id, job->number);
    std::free(job->number);
    delete job;
}

void vx_phone_incoming_watch_schedule(int32_t* watch) {
    if (VX_PHONE_SCHEDULE(watch, vx_phone_incoming_watch_cb, release_watch, kWatchPeriodMs) != SIPUA_SUCCESS)
        std::free(watch);
}

void vx_phone_incoming_watch_cb(sipua_timer_heap_t* /*timer_heap*/, sipua_timer_entry* entry) {
    auto* watch = static_cast<int32_t*>(vx_phone_timer_release(entry));
    int32_t id = *watch;
    vx_phone_call* slot = vx_phone_slot(id);
    if (slot && slot->line_id.load() != -1 && slot->confirmed.load() == 0) {
        sipua_call_info info{};
        if (sipua_call_get_info(id, &info) != SIPUA_SUCCESS || info.state == SIPUA_INV_STATE_NULL ||
            info.state == SIPUA_INV_STATE_DISCONNECTED) {
            vx_phone_call_ended(id);
        } else if (info.state == SIPUA_INV_STATE_INCOMING || info.state == SIPUA_INV_STATE_EARLY) {
            vx_phone_incoming_watch_schedule(watch);
            return;
        }
    }
    std::free(watch);
}

// Answering an incoming call with 200, or rejecting it.
int vx_phone_answer(int32_t call_id, int32_t accept) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return 1;
    vx_phone_stop_ring_sounds(call_id);
    if (accept == 1) {
        sipua_call_setting opt;
        sipua_call_setting_default(&opt);
        if (vx_phone_settings()->video_on == 1) opt.vid_cnt = 1;
        if (sipua_call_answer2(call_id, &opt, 200, nullptr, nullptr) == SIPUA_SUCCESS) {
            slot->confirmed = 1;
            return 0;
        }
    }
    vx_phone_call_reset(call_id);
    return sipua_call_hangup(call_id, 0, nullptr, nullptr) == SIPUA_SUCCESS ? 0 : 1;
}
