// Inside the phone layer: its mutable globals, the engine handlers and timer
// callbacks it installs, and the helpers its files share. Included by the
// layer's own files and its tests, never by the layers above.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "log/log.h"
#include "phone/vx_phone_pjsip.h"
#include "sipua/sipua.h"

// The settings reference (vx_phone_call_table.cpp), the ring sounds (only
// with media extras, from the start to the stop; vx_phone_ring_sounds.cpp)
// and the geometry of a call's video window (vx_phone_call_events.cpp).
extern std::atomic<const vx_phone_config*> vx_phone_cfg;
extern std::atomic<sipua_pool_t*> vx_phone_pool;
extern std::atomic<sipua_port*> vx_phone_wav_port;
extern std::atomic<sipua_snd_port*> vx_phone_snd_player;
extern std::atomic<sipua_port*> vx_phone_ringback_port;
extern std::atomic<int32_t> vx_phone_ringback_slot;
extern std::atomic<int32_t> vx_phone_ringback_users;
extern std::atomic<int32_t> vx_phone_video_x;
extern std::atomic<int32_t> vx_phone_video_y;
extern std::atomic<int32_t> vx_phone_video_width;
extern std::atomic<int32_t> vx_phone_video_height;

// Start: the sound port of the WAV ring.
int vx_phone_set_player();

// Lines and registration.
void vx_phone_on_reg_state(sipua_acc_id line_id, sipua_reg_info* info);

// DTMF (vx_phone_dtmf_send is in vx_phone_dtmf.h).
int vx_phone_dtmf_send_next(vx_phone_dtmf_job* job);
void vx_phone_dtmf_timer_cb(sipua_timer_heap_t* timer_heap, sipua_timer_entry* entry);
void vx_phone_on_dtmf_digit(sipua_call_id call_id, int digit);

// Ends a DTMF job: its completion once, then its counter, text and record.
void vx_phone_dtmf_job_end(vx_phone_dtmf_job* job);
const char* vx_phone_dtmf_masked_text(const vx_phone_dtmf_job* job);

// Incoming calls.
struct vx_phone_incoming_job {
    char* number;  // 256-byte buffer on the heap
    int32_t call_id;
    int32_t line_id;
};

void vx_phone_on_incoming_call(sipua_acc_id acc_id, sipua_call_id call_id, sipua_rx_data* rdata);
void vx_phone_incoming_notify_cb(sipua_timer_heap_t* timer_heap, sipua_timer_entry* entry);
void vx_phone_incoming_watch_schedule(int32_t* watch);
void vx_phone_incoming_watch_cb(sipua_timer_heap_t* timer_heap, sipua_timer_entry* entry);

// Call state, media and instant messages.
void vx_phone_on_call_state(sipua_call_id call_id, sipua_event* e);
void vx_phone_on_call_tsx_state(sipua_call_id call_id, sipua_transaction* tsx, sipua_event* e);
void vx_phone_on_call_media_state(sipua_call_id call_id);
void vx_phone_on_pager(sipua_call_id call_id, const sipua_str_t* from, const sipua_str_t* to,
                       const sipua_str_t* contact, const sipua_str_t* mime_type,
                       const sipua_str_t* body);

// Caller number, ring stop and call-end report.
// Writes the number of a From text or contact (the URI's user part, a tel
// number, or a dotted IPv4 host; never the display name) into the 256-byte
// buffer *out (at most 255 characters and a NUL): 0 found, 1 none or a text
// that does not follow the header's grammar (the buffer is unchanged).
int vx_phone_parse_clip(const char* text, char** out);
void vx_phone_stop_ring_sounds(int32_t call_id);
void vx_phone_call_ended(int32_t call_id);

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

// The layer's timers. Each scheduling has a heap entry of its own, which the
// callback releases with vx_phone_timer_release. The entries still pending
// are kept in a set under a mutex that guards the set only and is never
// held across an engine call or a callback.
//
// Schedules cb with user_data after msec milliseconds; release frees
// user_data when the engine is destroyed before the timer fired. Returns
// the engine's status; on failure the entry is already released (user_data
// stays the caller's).
sipua_status_t vx_phone_schedule(void* user_data, sipua_timer_heap_callback* cb,
                                 void (*release)(void* user_data), long msec, const char* src_file,
                                 int src_line);
#define VX_PHONE_SCHEDULE(user_data, cb, release, msec) \
    vx_phone_schedule((user_data), (cb), (release), (msec), __FILE__, __LINE__)

// Takes the user data of a fired entry and releases the entry.
void* vx_phone_timer_release(sipua_timer_entry* entry);

// After the engine is destroyed: releases the entries it never fired and,
// through each entry's release, their records (a DTMF job still running
// ends with its completion).
void vx_phone_timers_release_pending();
