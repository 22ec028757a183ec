// The call table, the settings in force, the slot reset and the small text
// helpers every part of the layer uses.
#include <cstring>

#include "vx_phone_internal.h"

vx_phone_call vx_phone_calls[VX_PHONE_CALL_SLOTS];

std::atomic<const vx_phone_config*> vx_phone_cfg{nullptr};

const vx_phone_config* vx_phone_settings() {
    static const vx_phone_config off{};
    const vx_phone_config* cfg = vx_phone_cfg.load();
    return cfg ? cfg : &off;
}

vx_phone_call* vx_phone_slot(int32_t call_id) {
    if (call_id < 0 || call_id >= VX_PHONE_CALL_SLOTS) return nullptr;
    return &vx_phone_calls[call_id];
}

void vx_phone_call_reset(int32_t call_id) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return;
    slot->line_id = -1;
    slot->confirmed = 0;
    slot->conf_slot = -1;
    slot->mic_muted = vx_phone_settings()->mic_muted;
    slot->completed_elsewhere = 0;
    slot->video_window = -1;
}

std::string vx_phone_text(const sipua_str_t* s) {
    if (!s || !s->ptr || s->slen <= 0) return std::string();
    return std::string(s->ptr, static_cast<size_t>(s->slen));
}

sipua_str_t vx_phone_cstr(const char* s) {
    sipua_str_t out{const_cast<char*>(s ? s : ""), 0};
    out.slen = static_cast<ptrdiff_t>(std::strlen(out.ptr));
    return out;
}
