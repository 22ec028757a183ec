// Stopping the layer: the ring sounds first, then the engine.
#include "vx_phone_internal.h"

int vx_phone_stop() {
    if (vx_phone_settings()->media_extras == 1) {
        if (sipua_port* ringback = vx_phone_ringback_port.exchange(nullptr)) {
            int32_t slot = vx_phone_ringback_slot.exchange(-1);
            if (slot != -1) sipua_conf_remove_port(slot);
            sipua_port_destroy(ringback);
        }
        if (sipua_snd_port* player = vx_phone_snd_player.exchange(nullptr)) sipua_snd_port_destroy(player);
        if (sipua_port* wav = vx_phone_wav_port.exchange(nullptr)) sipua_port_destroy(wav);
        vx_phone_ringback_users = 0;
        if (sipua_pool_t* pool = vx_phone_pool.exchange(nullptr)) sipua_pool_release(pool);
    }
    if (sipua_destroy() != SIPUA_SUCCESS) return 1;
    vx_phone_timers_release_pending();
    VX_PHONE_LOG_INFO("phone was stopped.");
    return 0;
}
