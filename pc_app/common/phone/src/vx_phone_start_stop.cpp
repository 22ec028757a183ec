// Starting the layer: the engine, its transport, the local account and,
// with media extras, the ring sounds; stopping it releases the ring sounds
// first, then the engine. A start that fails after the engine was created
// stops again, so that nothing it made outlives it.
#include <cstring>
#include <string>
#include <string_view>

#include "vx_phone_internal.h"

namespace {

// A counted text over a fixed-size text field, never past its last byte.
sipua_str_t field_text(const char* field, size_t size) {
    return sipua_str_t{const_cast<char*>(field), static_cast<ptrdiff_t>(strnlen(field, size - 1))};
}

void reset_all_slots(const vx_phone_config* cfg) {
    for (vx_phone_call& slot : vx_phone_calls) {
        slot.line_id = -1;
        slot.confirmed = 0;
        slot.conf_slot = -1;
        slot.mic_muted = cfg->mic_muted;
        slot.video_window = -1;
    }
}

// server_uri receives the text ua->sip_server points into.
void fill_ua_config(const vx_phone_config* cfg, sipua_config* ua, std::string* server_uri) {
    sipua_config_default(ua);
    if (cfg->sip_server && cfg->sip_server[0] != '\0') {
        *server_uri = std::string("sip:") + cfg->sip_server;
        ua->sip_server = vx_phone_cstr(server_uri->c_str());
    }
    if (cfg->user_agent[0] != '\0') ua->user_agent = field_text(cfg->user_agent, sizeof cfg->user_agent);
    ua->max_calls = cfg->max_calls;
    ua->cb.on_call_state = vx_phone_on_call_state;
    ua->cb.on_incoming_call = vx_phone_on_incoming_call;
    ua->cb.on_call_tsx_state = vx_phone_on_call_tsx_state;
    ua->cb.on_call_media_state = vx_phone_on_call_media_state;
    ua->cb.on_dtmf_digit = vx_phone_on_dtmf_digit;
    ua->cb.on_reg_state2 = vx_phone_on_reg_state;
    ua->cb.on_pager = vx_phone_on_pager;
    if (cfg->use_srtp >= 0 && cfg->use_srtp <= 2) ua->use_srtp = static_cast<sipua_srtp_use>(cfg->use_srtp);
}

// The engine's errors and warnings (a request refused because it did not
// come from the server, a certificate refused, a held call) go into our log,
// without the engine's time stamp and line end. Errors are written "err ";
// warnings "info", as the tool writes only those two levels and a warning
// reports what the far end or a stranger did, not a failure of ours.
constexpr int kEngineWarning = 2;
void engine_log_cb(int level, const char* data, int len) {
    if (level > kEngineWarning) return;
    std::string_view line(data, static_cast<size_t>(len > 0 ? len : 0));
    size_t stamp_end = line.find(' ');
    if (stamp_end != std::string_view::npos) line.remove_prefix(stamp_end + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (level < kEngineWarning)
        log_err(LOG_MODULE_PJSIP_PHONE, "%.*s", static_cast<int>(line.size()), line.data());
    else
        log_info(LOG_MODULE_PJSIP_PHONE, "%.*s", static_cast<int>(line.size()), line.data());
}

void fill_log_config(const vx_phone_config* cfg, sipua_logging_config* lc) {
    sipua_logging_config_default(lc);
    lc->console_level = 0;
    lc->level = kEngineWarning;
    lc->cb = engine_log_cb;
    if (cfg->pjsua_log_file_on == 1) {
        lc->log_file_flags |= SIPUA_O_APPEND;
        lc->level = 5;
        lc->log_filename = vx_phone_cstr(cfg->pjsua_log_file);
    }
}

// The video settings of the local account. Its texts are copied into the
// layer's pool, or into a pool of this step's own when media extras are off.
void enable_local_video(sipua_acc_id local_acc) {
    sipua_pool_t* pool = vx_phone_pool.load();
    sipua_pool_t* own_pool = nullptr;
    if (!pool) pool = own_pool = sipua_pool_create("pjsua-acc", 1000, 1000);
    sipua_acc_config acc_cfg;
    sipua_acc_config_default(&acc_cfg);
    sipua_acc_get_config(local_acc, pool, &acc_cfg);
    acc_cfg.vid_in_auto_show = SIPUA_TRUE;
    acc_cfg.vid_wnd_flags = SIPUA_VID_DEV_WND_BORDER | SIPUA_VID_DEV_WND_RESIZABLE;
    acc_cfg.vid_rend_dev = SIPUA_VID_DEFAULT_RENDER_DEV;
    sipua_acc_modify(local_acc, &acc_cfg);
    if (own_pool) sipua_pool_release(own_pool);
}

// The WAV ring player and the ringback tone; 0 or the result of the start.
int start_ring_sounds(const vx_phone_config* cfg) {
    char wav_file[sizeof cfg->ring_wav_file];
    std::memcpy(wav_file, cfg->ring_wav_file, sizeof wav_file);
    wav_file[sizeof wav_file - 1] = '\0';

    sipua_pool_t* pool = vx_phone_pool.load();
    sipua_port* wav = nullptr;
    sipua_status_t status = sipua_wav_player_port_create(pool, wav_file, 20, 0, 0, &wav);
    if (status != SIPUA_SUCCESS) {
        vx_phone_stop();
        return status;
    }
    vx_phone_wav_port = wav;

    if (vx_phone_set_player() != 0) {
        vx_phone_stop();
        return 1;
    }

    sipua_media_config media;
    sipua_media_config_default(&media);
    vx_phone_ringback_slot = -1;
    vx_phone_ringback_users = 0;
    unsigned samples_per_frame = media.clock_rate * media.channel_count * media.audio_frame_ptime / 1000;
    char name[] = "ringback";
    sipua_str_t name_text = sipua_str(name);
    sipua_port* ringback = nullptr;
    status = sipua_tonegen_create2(pool, &name_text, media.clock_rate, media.channel_count,
                                   samples_per_frame, 16, SIPUA_TONEGEN_LOOP, &ringback);
    if (status != SIPUA_SUCCESS) {
        log_err(LOG_MODULE_PJSIP_PHONE, "ringback tone generator was not created {status : %d}", status);
        vx_phone_stop();
        return status;
    }
    vx_phone_ringback_port = ringback;

    sipua_tone_desc tone{};
    tone.freq1 = 425;
    tone.freq2 = 425;
    tone.on_msec = 1000;
    tone.off_msec = 7000;
    tone.volume = 0;
    tone.flags = 0;
    sipua_tonegen_play(ringback, 1, &tone, SIPUA_TONEGEN_LOOP);

    sipua_conf_port_id slot = -1;
    status = sipua_conf_add_port(pool, ringback, &slot);
    if (status != SIPUA_SUCCESS) {
        log_err(LOG_MODULE_PJSIP_PHONE, "ringback tone generator was not added into conf port {status : %d}", status);
        vx_phone_stop();
        return status;
    }
    vx_phone_ringback_slot = slot;
    return 0;
}

}  // namespace

int vx_phone_start(const vx_phone_config* cfg) {
    if (!cfg) return SIPUA_EINVAL;
    reset_all_slots(cfg);
    vx_phone_cfg = cfg;
    // Nothing is logged while the engine is created; its log settings below
    // then let its errors and warnings through (engine_log_cb).
    sipua_log_set_level(0);

    sipua_status_t status = sipua_create();
    if (status != SIPUA_SUCCESS) {
        log_err(LOG_MODULE_PJSIP_PHONE, "Error in pjsua_create() {status : %d}", status);
        return status;
    }
    if (cfg->media_extras == 1) vx_phone_pool = sipua_pool_create("pjsua-app", 1000, 1000);

    sipua_config ua;
    std::string server_uri;
    fill_ua_config(cfg, &ua, &server_uri);
    sipua_logging_config lc;
    fill_log_config(cfg, &lc);
    status = sipua_init(&ua, &lc, nullptr);
    if (status != SIPUA_SUCCESS) {
        log_err(LOG_MODULE_PJSIP_PHONE, "Error in pjsua_init() {status : %d}", status);
        vx_phone_stop();  // the engine made by the create, and the pool
        return status;
    }
    log_info(LOG_MODULE_PJSIP_PHONE, "pjsua_init() started");

    sipua_transport_config tc;
    sipua_transport_config_default(&tc);
    tc.port = cfg->local_port;
    tc.tls_setting.qos_type = tc.qos_type;
    tc.tls_setting.qos_params = tc.qos_params;
    if (cfg->tls_cert_file[0] != '\0')
        tc.tls_setting.cert_file = field_text(cfg->tls_cert_file, sizeof cfg->tls_cert_file);

    static const struct {
        sipua_transport_type_e type;
        const char* name;
    } kTransports[] = {{SIPUA_TRANSPORT_UDP, "UDP"}, {SIPUA_TRANSPORT_TCP, "TCP"}, {SIPUA_TRANSPORT_TLS, "TLS"}};
    if (cfg->transport < 0 || cfg->transport > 2) {
        // No transport type of that number: fail as a transport that cannot start.
        status = SIPUA_EINVAL;
        log_err(LOG_MODULE_PJSIP_PHONE, "pjsua transport layer not started {status : %d}", status);
        vx_phone_stop();
        return status;
    }
    log_info(LOG_MODULE_PJSIP_PHONE, "pjsua transport layer (%s) starting on local port %d",
             kTransports[cfg->transport].name, static_cast<int>(cfg->local_port));
    sipua_transport_id tid = -1;
    status = sipua_transport_create(kTransports[cfg->transport].type, &tc, &tid);
    if (status != SIPUA_SUCCESS) {
        log_err(LOG_MODULE_PJSIP_PHONE, "pjsua transport layer not started {status : %d}", status);
        vx_phone_stop();
        return status;
    }
    log_info(LOG_MODULE_PJSIP_PHONE, "pjsua transport layer started, transport id:%d", tid);

    if (cfg->null_snd_dev != 0) sipua_set_null_snd_dev();

    // The local account for direct calls. In the tool it takes none: the line
    // becomes the default account once added, and with the server named the
    // gate refuses every request outside a dialog from anyone else.
    sipua_acc_id local_acc = -1;
    status = sipua_acc_add_local(tid, SIPUA_TRUE, &local_acc);
    if (status != SIPUA_SUCCESS)
        log_err(LOG_MODULE_PJSIP_PHONE, "local account not added {status : %d}", status);
    else
        log_info(LOG_MODULE_PJSIP_PHONE, "local account for P2P calls added");

    if (cfg->video_on == 1) enable_local_video(local_acc);

    vx_phone_video_width = 600;
    vx_phone_video_height = 400;
    vx_phone_video_x = 10;
    vx_phone_video_y = 10;

    status = sipua_start();
    if (status != SIPUA_SUCCESS) {
        log_err(LOG_MODULE_PJSIP_PHONE, "pjsua not started {status : %d}", status);
        vx_phone_stop();
        return status;
    }

    if (cfg->media_extras == 1) {
        int result = start_ring_sounds(cfg);
        if (result != 0) return result;
    }
    log_info(LOG_MODULE_PJSIP_PHONE, "pjsua started");
    return 0;
}

// Stopping the layer: the ring sounds first, then the engine.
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
    log_info(LOG_MODULE_PJSIP_PHONE, "phone was stopped.");
    return 0;
}
