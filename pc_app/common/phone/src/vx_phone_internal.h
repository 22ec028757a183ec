// Helpers shared by the layer's own files.
#pragma once

#include <cstdint>
#include <string>

#include "log/log.h"
#include "phone/vx_phone_pjsip.h"

#define VX_PHONE_LOG_INFO(...) \
    log_printf(log_level_names[LOG_LEVEL_INFO], log_module_names[LOG_MODULE_PJSIP_PHONE], __VA_ARGS__)
#define VX_PHONE_LOG_ERR(...) \
    log_printf(log_level_names[LOG_LEVEL_ERR], log_module_names[LOG_MODULE_PJSIP_PHONE], __VA_ARGS__)

// The settings in force: the stored reference, or an all-zero record while
// the layer has not been started (handlers then find every option off).
const vx_phone_config* vx_phone_settings();

// The slot of a call id, or nullptr for an id outside the table.
vx_phone_call* vx_phone_slot(int32_t call_id);

// Writes the reset values into a slot (line_id, confirmed, conf_slot,
// mic_muted, completed_elsewhere, video_window); ids outside the table are ignored.
void vx_phone_call_reset(int32_t call_id);

// A NUL-terminated copy of a counted text (empty for an absent one).
std::string vx_phone_text(const sipua_str_t* s);

// A counted text over a NUL-terminated text the engine only reads.
sipua_str_t vx_phone_cstr(const char* s);

// Schedules cb with user_data after msec milliseconds on a timer entry of
// its own, which the callback releases with vx_phone_timer_release. Returns
// the engine's status; on failure the entry is already released.
sipua_status_t vx_phone_schedule(void* user_data, sipua_timer_heap_callback* cb, long msec,
                                 const char* src_file, int src_line);
#define VX_PHONE_SCHEDULE(user_data, cb, msec) \
    vx_phone_schedule((user_data), (cb), (msec), __FILE__, __LINE__)

// Takes the user data of a fired entry and releases the entry.
void* vx_phone_timer_release(sipua_timer_entry* entry);

// After the engine is destroyed: releases the entries it never fired and
// their records (a DTMF job still running ends with its completion).
void vx_phone_timers_release_pending();

// Ends a DTMF job: its completion once, then its counter, text and record.
void vx_phone_dtmf_job_end(vx_phone_dtmf_job* job);
const char* vx_phone_dtmf_log_text(const vx_phone_dtmf_job* job);
