// The end of a call: the application's report, then the slot is freed.
#include "vx_phone_internal.h"

void vx_phone_call_ended(int32_t call_id) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return;
    if (auto cb = vx_phone_settings()->cb_call_ended)
        cb(slot->line_id.load(), call_id, slot->completed_elsewhere.load());
    vx_phone_call_reset(call_id);
}
