// Link steps shared by the link's files and the session; the caller holds
// link->lock.
#pragma once
#include "dtmf_protocol/dtmf_link.h"

void dtmf_link_start_locked(dtmf_link* link, int32_t call_id,
                            void (*on_message)(void* ctx, const char* text), void* ctx);
void dtmf_link_stop_locked(dtmf_link* link);
void dtmf_link_arm_locked(dtmf_link* link, uint32_t timeout_ms);
