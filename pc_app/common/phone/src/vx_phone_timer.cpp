// The layer's engine timers: one heap entry per scheduling, released by the
// callback that it fires.
#include <new>

#include "vx_phone_internal.h"

sipua_status_t vx_phone_schedule(void* user_data, sipua_timer_heap_callback* cb, long msec,
                                 const char* src_file, int src_line) {
    sipua_timer_entry* entry = new (std::nothrow) sipua_timer_entry{};
    if (!entry) return SIPUA_ENOMEM;
    sipua_timer_entry_init(entry, 0, user_data, cb);
    sipua_time_val delay{0, msec};
    sipua_status_t status = sipua_schedule_timer_dbg(entry, &delay, src_file, src_line);
    if (status != SIPUA_SUCCESS) delete entry;
    return status;
}

void* vx_phone_timer_release(sipua_timer_entry* entry) {
    void* user_data = entry->user_data;
    delete entry;
    return user_data;
}
