// The layer's engine timers: one heap entry per scheduling, released by the
// callback that it fires. The entries still pending are kept in a set so
// that the stop can release the records of timers the engine dropped when
// it was destroyed.
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include <cstdlib>

#include "vx_phone_internal.h"

namespace {

std::mutex pending_lock;  // guards pending only; never held across an engine call or a callback
std::unordered_set<sipua_timer_entry*> pending;

void forget(sipua_timer_entry* entry) {
    std::lock_guard<std::mutex> guard(pending_lock);
    pending.erase(entry);
}

}  // namespace

sipua_status_t vx_phone_schedule(void* user_data, sipua_timer_heap_callback* cb, long msec,
                                 const char* src_file, int src_line) {
    sipua_timer_entry* entry = new (std::nothrow) sipua_timer_entry{};
    if (!entry) return SIPUA_ENOMEM;
    sipua_timer_entry_init(entry, 0, user_data, cb);
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        pending.insert(entry);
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
    std::vector<sipua_timer_entry*> dropped;
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        dropped.assign(pending.begin(), pending.end());
        pending.clear();
    }
    for (sipua_timer_entry* entry : dropped) {
        void* user_data = entry->user_data;
        if (entry->cb == vx_phone_dtmf_timer_cb) {
            vx_phone_dtmf_job_end(static_cast<vx_phone_dtmf_job*>(user_data));
        } else if (entry->cb == vx_phone_incoming_notify_cb) {
            auto* job = static_cast<vx_phone_incoming_job*>(user_data);
            std::free(job->number);
            delete job;
        } else if (entry->cb == vx_phone_incoming_watch_cb) {
            std::free(user_data);
        }
        delete entry;
    }
}
