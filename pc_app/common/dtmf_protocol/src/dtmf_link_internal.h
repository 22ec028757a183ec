// The link's start and stop for the session, which runs them under the
// link's lock together with its own fields; the caller holds link->lock.
#pragma once
#include "dtmf_protocol/dtmf_link.h"

void dtmf_link_start_locked(dtmf_link* link, int32_t call_id,
                            void (*on_message)(void* ctx, const char* text), void* ctx);
void dtmf_link_stop_locked(dtmf_link* link);
