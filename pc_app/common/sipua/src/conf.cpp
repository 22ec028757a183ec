// Conference bridge operations, the sound device, and the video windows (none).
#include "engine.h"
#include "media.h"

using namespace sipua;

namespace {
// Takes the loop through EngineLock, or reuses it when this thread already holds it, and runs f on
// the engine's media while holding it. With no engine, or while it is being destroyed (except on
// the destroying thread), it returns engine_get's SIPUA_ENOTSTARTED. Before sipua_init has made
// the media it returns SIPUA_EINVALIDOP. Otherwise it returns whatever f returns.
template <typename F>
sipua_status_t with_media(F f) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!e->media) return SIPUA_EINVALIDOP;
    return f(*e->media);
}
}  // namespace

sipua_status_t sipua_conf_connect(sipua_conf_port_id source, sipua_conf_port_id sink) {
    return with_media([&](Media& m) { return m.connect(source, sink); });
}
sipua_status_t sipua_conf_disconnect(sipua_conf_port_id source, sipua_conf_port_id sink) {
    return with_media([&](Media& m) { return m.disconnect(source, sink); });
}
sipua_status_t sipua_conf_adjust_tx_level(sipua_conf_port_id slot, float level) {
    return with_media([&](Media& m) { return m.tx_level(slot, level); });
}
sipua_status_t sipua_conf_adjust_rx_level(sipua_conf_port_id slot, float level) {
    return with_media([&](Media& m) { return m.rx_level(slot, level); });
}
// The status from with_media is dropped, so a missing engine or missing media reads as 0 active
// ports.
unsigned sipua_conf_get_active_ports() {
    unsigned n = 0;
    (void)with_media([&](Media& m) {
        n = m.active_ports();
        return SIPUA_SUCCESS;
    });
    return n;
}
// Succeeds only once the media exists; before that it fails with the same errors as the other
// bridge entries.
sipua_status_t sipua_set_null_snd_dev() {
    // The bridge always runs on the null device's clock: no sound hardware.
    return with_media([](Media&) { return SIPUA_SUCCESS; });
}

// A null p_id is allowed. *p_id is written only on success, with the slot that add_port filled in
// (it starts at -1).
sipua_status_t sipua_conf_add_port(sipua_pool_t* pool, sipua_port* port, sipua_conf_port_id* p_id) {
    if (!pool || !port) return SIPUA_EINVAL;
    return with_media([&](Media& m) {
        int slot = -1;
        sipua_status_t st = m.add_port(port, &slot);
        if (st == SIPUA_SUCCESS && p_id) *p_id = slot;
        return st;
    });
}
sipua_status_t sipua_conf_remove_port(sipua_conf_port_id slot) {
    return with_media([&](Media& m) { return m.remove_port(slot); });
}

// Video windows: video is never negotiated, so no window exists.
sipua_status_t sipua_vid_win_set_show(sipua_vid_win_id, sipua_bool_t) { return SIPUA_ENOVIDEO; }
// These entries neither take the loop nor look for an engine, so they return SIPUA_ENOVIDEO even
// when no engine exists.
sipua_status_t sipua_vid_win_get_info(sipua_vid_win_id, sipua_vid_win_info*) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_set_size(sipua_vid_win_id, const sipua_rect_size*) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_set_pos(sipua_vid_win_id, const sipua_coord*) { return SIPUA_ENOVIDEO; }
