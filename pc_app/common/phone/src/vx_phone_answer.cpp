// Answering an incoming call with 200, or rejecting it.
#include "vx_phone_internal.h"

int vx_phone_answer(int32_t call_id, int32_t accept) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return 1;
    vx_phone_stop_ring_sounds(call_id);
    if (accept == 1) {
        sipua_call_setting opt;
        sipua_call_setting_default(&opt);
        if (vx_phone_settings()->video_on == 1) opt.vid_cnt = 1;
        if (sipua_call_answer2(call_id, &opt, 200, nullptr, nullptr) == SIPUA_SUCCESS) {
            slot->confirmed = 1;
            return 0;
        }
    }
    vx_phone_call_reset(call_id);
    return sipua_call_hangup(call_id, 0, nullptr, nullptr) == SIPUA_SUCCESS ? 0 : 1;
}
