// The link's parts that other layers do not call: start and stop under the
// lock for the session, which runs them together with its own fields (the
// caller holds link->lock), and the pieces the link's tests drive directly.
#pragma once
#include "dtmf_protocol/dtmf_link.h"

void dtmf_link_start_locked(dtmf_link* link, int32_t call_id,
                            void (*on_message)(void* ctx, const char* text), void* ctx);
void dtmf_link_stop_locked(dtmf_link* link);

// Makes the link ready for the first message (state idle) and registers it
// as dtmf_link_current; dtmf_session_setup does the same under its lock.
void dtmf_link_start(dtmf_link* link, int32_t call_id,
                     void (*on_message)(void* ctx, const char* text), void* ctx);

// Replaces the clock source (tests drive time with it); nullptr restores the
// platform's monotonic clock.
void dtmf_link_set_clock(uint32_t (*source)());

// The text logged for an outgoing frame: the frames of 0690 and 0699 carry
// the service password, so its characters and the check digit derived from
// them are shown as '*'. out has room for DTMF_FRAME_BUF bytes.
void dtmf_link_trace_frame(const char* frame, char* out);
