// Application timers on the worker thread. None fires once sipua_destroy
// has begun; a cancel still takes its timer off until the engine is gone.
// An entry carries its timer's id; ids are never reused within the process,
// so an entry left from an earlier engine never names a timer of this one.
#include <atomic>
#include <cstdint>

#include "engine.h"

using namespace sipua;

namespace {

std::atomic<uint64_t> g_next_timer{1};

void timer_handler(void* arg) {
    auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
    Engine* e = g_engine.load();
    if (!e || e->destroying.load()) return;
    auto it = e->timers.find(key);
    if (it == e->timers.end()) return;
    std::unique_ptr<TimerRec> rec = std::move(it->second);
    e->timers.erase(it);
    sipua_timer_entry* entry = rec->entry;
    entry->_timer_id = 0;
    rec.reset();
    if (entry->cb) entry->cb(nullptr, entry);
}

}  // namespace

sipua_status_t sipua_schedule_timer_dbg(sipua_timer_entry* entry, const sipua_time_val* delay,
                                        const char* src_file, int src_line) {
    (void)src_file;
    (void)src_line;
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get_to_start(&st);
    if (!e) return st;
    if (!entry || !delay || delay->sec < 0 || delay->msec < 0) return SIPUA_EINVAL;
    if (entry->_timer_id && e->timers.count(entry->_timer_id)) return SIPUA_EEXISTS;
    auto rec = std::make_unique<TimerRec>();
    rec->entry = entry;
    rec->key = g_next_timer.fetch_add(1);
    tmr_init(&rec->t);
    entry->_timer_id = rec->key;
    uint64_t ms = static_cast<uint64_t>(delay->sec) * 1000 + static_cast<uint64_t>(delay->msec);
    tmr_start(&rec->t, ms, timer_handler, reinterpret_cast<void*>(static_cast<uintptr_t>(rec->key)));
    e->timers[rec->key] = std::move(rec);
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_schedule_timer(sipua_timer_entry* entry, const sipua_time_val* delay) {
    return sipua_schedule_timer_dbg(entry, delay, __FILE__, __LINE__);
}

void sipua::timers_release(Engine* e) {
    for (auto& rec : e->timers) {
        tmr_cancel(&rec.second->t);
        rec.second->entry->_timer_id = 0;
    }
    e->timers.clear();
}

void sipua_cancel_timer(sipua_timer_entry* entry) {
    EngineLock lock;
    // Also while sipua_destroy runs: the application may free the entry once
    // this returns. g_engine is cleared under the loop before the engine goes.
    Engine* e = g_engine.load();
    if (!e || !entry || !entry->_timer_id) return;
    auto it = e->timers.find(entry->_timer_id);
    if (it != e->timers.end()) {
        tmr_cancel(&it->second->t);
        e->timers.erase(it);
    }
    entry->_timer_id = 0;
}
