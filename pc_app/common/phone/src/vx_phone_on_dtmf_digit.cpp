// DTMF reception: a digit on a confirmed call goes to the application.
#include "vx_phone_internal.h"

void vx_phone_on_dtmf_digit(sipua_call_id call_id, int digit) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot || slot->confirmed.load() == 0) return;
    VX_PHONE_LOG_INFO("incoming dtmf {digit : %c} on line {call_id : %d}", digit, call_id);
    if (auto cb = vx_phone_settings()->cb_dtmf_digit) cb(slot->line_id.load(), call_id, digit);
}
