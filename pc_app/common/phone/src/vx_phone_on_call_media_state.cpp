// Media state: the call's audio replaces the ring sounds and is connected in
// the bridge; a call's video window is shown, placed and sized.
#include "platform/window.h"
#include "vx_phone_internal.h"

namespace {

void on_audio(sipua_call_id c, const sipua_call_info& info, vx_phone_call* slot) {
    vx_phone_stop_ring_sounds(c);
    if (info.media_status != SIPUA_CALL_MEDIA_ACTIVE) return;
    sipua_conf_connect(info.conf_slot, 0);
    if (!slot) return;
    slot->conf_slot = info.conf_slot;
    if (slot->mic_muted.load() == 0 && info.conf_slot >= 0) sipua_conf_connect(0, info.conf_slot);
}

void on_video_window(sipua_call_id c, sipua_vid_win_id w, vx_phone_call* slot) {
    if (w < 0 || w > 15) return;
    if (sipua_vid_win_set_show(w, SIPUA_TRUE) != SIPUA_SUCCESS) return;
    void* hwnd = nullptr;
    sipua_vid_win_info wi{};
    if (sipua_vid_win_get_info(w, &wi) == SIPUA_SUCCESS) {
        sipua_rect_size size{static_cast<unsigned>(vx_phone_video_width.load()),
                             static_cast<unsigned>(vx_phone_video_height.load())};
        sipua_vid_win_set_size(w, &size);
        sipua_coord pos{vx_phone_video_x.load(), vx_phone_video_y.load()};
        sipua_vid_win_set_pos(w, &pos);
        platform_window_disable_close(wi.hwnd);
        hwnd = wi.hwnd;
    }
    if (slot) slot->video_window = w;
    if (auto cb = vx_phone_settings()->cb_video_window) cb(c, hwnd);
}

}  // namespace

void vx_phone_on_call_media_state(sipua_call_id call_id) {
    sipua_call_info info{};
    if (sipua_call_get_info(call_id, &info) != SIPUA_SUCCESS) return;
    vx_phone_call* slot = vx_phone_slot(call_id);
    constexpr unsigned kMaxMedia = SIPUA_MAX_SDP_MEDIA;
    unsigned count = info.media_cnt < kMaxMedia ? info.media_cnt : kMaxMedia;
    for (unsigned i = 0; i < count; ++i) {
        if (info.media[i].type == SIPUA_MEDIA_TYPE_AUDIO) {
            on_audio(call_id, info, slot);
        } else if (info.media[i].type == SIPUA_MEDIA_TYPE_VIDEO) {
            if (info.media_status != SIPUA_CALL_MEDIA_ACTIVE) return;
            on_video_window(call_id, info.media[i].stream.vid.win_in, slot);
        }
    }
}
