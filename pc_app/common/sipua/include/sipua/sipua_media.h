// Media facilities: the conference bridge, media ports (WAV player, tone
// generator), sound device ports and the null sound device.
#pragma once

#include "sipua/sipua_types.h"

// A media port: a source of frames that can be put into the bridge or
// attached to a sound port. Opaque; destroyed with sipua_port_destroy.
struct sipua_port;
// A sound device port: plays a media port on a sound device.
struct sipua_snd_port;

struct sipua_port_info {
    unsigned clock_rate;
    unsigned channel_count;
    unsigned samples_per_frame;
    unsigned bits_per_sample;
    unsigned frame_time_usec;  // frame length in microseconds
};

struct sipua_tone_desc {
    short freq1;
    short freq2;
    short on_msec;
    short off_msec;
    short volume;  // 0: the generator's default level
    short flags;
};

enum {
    SIPUA_TONEGEN_LOOP = 1,  // tonegen_create2 / tonegen_play: repeat the tones
    SIPUA_FILE_NO_LOOP = 1,  // wav_player_port_create: play once
};

// Memory pools (sipua_pool_create needs a created engine).
sipua_pool_t* sipua_pool_create(const char* name, size_t init_size, size_t increment);
void sipua_pool_release(sipua_pool_t* pool);

// Conference bridge. Slot 0 is the sound device.
sipua_status_t sipua_conf_connect(sipua_conf_port_id source, sipua_conf_port_id sink);
sipua_status_t sipua_conf_disconnect(sipua_conf_port_id source, sipua_conf_port_id sink);
// level: 0.0 mutes, 1.0 leaves the samples unchanged, 2.0 doubles them.
sipua_status_t sipua_conf_adjust_tx_level(sipua_conf_port_id slot, float level);
sipua_status_t sipua_conf_adjust_rx_level(sipua_conf_port_id slot, float level);
sipua_status_t sipua_conf_add_port(sipua_pool_t* pool, sipua_port* port, sipua_conf_port_id* p_id);
sipua_status_t sipua_conf_remove_port(sipua_conf_port_id slot);
unsigned sipua_conf_get_active_ports();

// Sound device: the null device (no hardware). Its clock thread drives the
// bridge every 20 ms.
sipua_status_t sipua_set_null_snd_dev();

// Media ports. A WAV player reads a PCM 16-bit file (8, 16, 44.1 or 48 kHz,
// mono or stereo) and loops it unless SIPUA_FILE_NO_LOOP; a missing file gives
// SIPUA_EFILE, any other file SIPUA_ENOTVALIDWAVE, and no port either way.
sipua_status_t sipua_wav_player_port_create(sipua_pool_t* pool, const char* filename,
                                            unsigned ptime, unsigned flags, ptrdiff_t buff_size,
                                            sipua_port** p_port);
sipua_status_t sipua_tonegen_create2(sipua_pool_t* pool, const sipua_str_t* name,
                                     unsigned clock_rate, unsigned channel_count,
                                     unsigned samples_per_frame, unsigned bits_per_sample,
                                     unsigned options, sipua_port** p_port);
// Appends tones (at most 32 in the list); SIPUA_TONEGEN_LOOP here or at
// creation repeats the list.
sipua_status_t sipua_tonegen_play(sipua_port* tonegen, unsigned count,
                                  const sipua_tone_desc tones[], unsigned options);
// Back to the first tone of the list, from its start.
sipua_status_t sipua_tonegen_rewind(sipua_port* tonegen);
sipua_status_t sipua_port_get_info(const sipua_port* port, sipua_port_info* info);
// Takes the port out of the bridge and off any sound port, then frees it.
sipua_status_t sipua_port_destroy(sipua_port* port);

// Sound ports on the null playback device (index -1 or 0), which takes one
// frame of the attached port every frame time. A port must have the sound
// port's rate and channel count.
sipua_status_t sipua_snd_port_create_player(sipua_pool_t* pool, int index, unsigned clock_rate,
                                            unsigned channel_count, unsigned samples_per_frame,
                                            unsigned bits_per_sample, unsigned options,
                                            sipua_snd_port** p_port);
// The media port attached to a sound port, or nullptr.
sipua_port* sipua_snd_port_get_port(sipua_snd_port* snd_port);
sipua_status_t sipua_snd_port_connect(sipua_snd_port* snd_port, sipua_port* port);
sipua_status_t sipua_snd_port_disconnect(sipua_snd_port* snd_port);
sipua_status_t sipua_snd_port_destroy(sipua_snd_port* snd_port);
