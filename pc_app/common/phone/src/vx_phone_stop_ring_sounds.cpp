// Stopping the ring sounds of one slot: the shared ringback and the WAV ring.
#include "vx_phone_internal.h"

void vx_phone_stop_ring_sounds(int32_t call_id) {
    if (vx_phone_settings()->media_extras != 1) return;
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return;
    int32_t was_on = 1;
    if (slot->ringback_on.compare_exchange_strong(was_on, 0)) {
        int32_t ringback_slot = vx_phone_ringback_slot.load();
        if (vx_phone_ringback_users.fetch_sub(1) - 1 == 0 && ringback_slot != -1) {
            sipua_conf_disconnect(ringback_slot, 0);
            if (sipua_port* ringback = vx_phone_ringback_port.load()) sipua_tonegen_rewind(ringback);
        }
    }
    if (slot->ring_player_on.exchange(0) != 0) {
        // After the stop released the player there is nothing left to detach.
        if (sipua_snd_port* player = vx_phone_snd_player.load()) sipua_snd_port_disconnect(player);
    }
}
