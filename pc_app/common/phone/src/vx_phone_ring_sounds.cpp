// The ring sounds: the WAV ring's sound port and the stop of one call's
// ringback and ring.
#include <cstdint>

#include "vx_phone_internal.h"

std::atomic<sipua_pool_t*> vx_phone_pool{nullptr};
std::atomic<sipua_port*> vx_phone_wav_port{nullptr};
std::atomic<sipua_snd_port*> vx_phone_snd_player{nullptr};
std::atomic<sipua_port*> vx_phone_ringback_port{nullptr};
std::atomic<int32_t> vx_phone_ringback_slot{-1};
std::atomic<int32_t> vx_phone_ringback_users{0};

// The sound port that plays the WAV ring.
int vx_phone_set_player() {
    if (vx_phone_settings()->media_extras != 1) return 0;
    sipua_pool_t* pool = vx_phone_pool.load();
    sipua_port* wav = vx_phone_wav_port.load();
    if (!pool || !wav) {
        log_err(LOG_MODULE_PJSIP_PHONE, "vx_phone_set_player - null ports! (pool:0x%p, wav_port:0x%p)",
                static_cast<void*>(pool), static_cast<void*>(wav));
        return 1;
    }

    bool had_port = false;
    if (sipua_snd_port* old = vx_phone_snd_player.exchange(nullptr)) {
        had_port = sipua_snd_port_get_port(old) != nullptr;
        sipua_snd_port_destroy(old);
    }

    sipua_port_info info{};
    sipua_status_t status = sipua_port_get_info(wav, &info);
    sipua_snd_port* player = nullptr;
    if (status == SIPUA_SUCCESS) {
        uint64_t samples = uint64_t{info.clock_rate} * info.channel_count * info.frame_time_usec / 1000000;
        status = sipua_snd_port_create_player(pool, -1, info.clock_rate, info.channel_count,
                                              static_cast<unsigned>(samples), info.bits_per_sample, 0,
                                              &player);
    }
    if (status != SIPUA_SUCCESS) {
        char msg[255];
        sipua_strerror(status, msg, sizeof msg);
        log_err(LOG_MODULE_PJSIP_PHONE, "sound port player not created {status : %d} msg: \"%s\"", status, msg);
        return 1;
    }
    vx_phone_snd_player = player;

    if (had_port && player && wav) {
        sipua_snd_port_disconnect(player);
        sipua_snd_port_connect(player, wav);
    }
    return 0;
}

// Stopping the ring sounds of one slot: the shared ringback and the WAV ring.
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
