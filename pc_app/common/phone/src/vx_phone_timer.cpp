// The layer's engine timers: one heap entry per scheduling, released by the
// callback that it fires. The entries still pending are kept with the
// release of their user data, so that the stop can release the records of
// timers the engine dropped when it was destroyed.
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vx_phone_internal.h"

namespace {

using release_fn = void (*)(void*);

std::mutex pending_lock;  // guards pending only; never held across an engine call or a callback
std::unordered_map<sipua_timer_entry*, release_fn> pending;

void forget(sipua_timer_entry* entry) {
    std::lock_guard<std::mutex> guard(pending_lock);
    pending.erase(entry);
}

}  // namespace

sipua_status_t vx_phone_schedule(void* user_data, sipua_timer_heap_callback* cb, release_fn release,
                                 long msec, const char* src_file, int src_line) {
    sipua_timer_entry* entry = new (std::nothrow) sipua_timer_entry{};
    if (!entry) return SIPUA_ENOMEM;
    sipua_timer_entry_init(entry, 0, user_data, cb);
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        pending.emplace(entry, release);
    }
    sipua_time_val delay{0, msec};
    sipua_status_t status = sipua_schedule_timer_dbg(entry, &delay, src_file, src_line);
    if (status != SIPUA_SUCCESS) {
        forget(entry);
        delete entry;
    }
    return status;
}

void* vx_phone_timer_release(sipua_timer_entry* entry) {
    forget(entry);
    void* user_data = entry->user_data;
    delete entry;
    return user_data;
}

void vx_phone_timers_release_pending() {
    std::vector<std::pair<sipua_timer_entry*, release_fn>> dropped;
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        dropped.assign(pending.begin(), pending.end());
        pending.clear();
    }
    // The releases run outside the lock: a DTMF job's completion is a callback.
    for (auto& [entry, release] : dropped) {
        if (release) release(entry->user_data);
        delete entry;
    }
}
