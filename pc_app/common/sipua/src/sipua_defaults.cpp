// The *_default fillers and record initialisers: plain values, no engine.
#include "sipua_defaults.h"

#include <cstring>

#include "sipua/sipua.h"

namespace sipua {
std::atomic<int> g_default_srtp{SIPUA_MEDIA_SRTP_DISABLED};
}  // namespace sipua

void sipua_config_default(sipua_config* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->max_calls = 4;
    cfg->use_srtp = SIPUA_MEDIA_SRTP_DISABLED;
}

void sipua_logging_config_default(sipua_logging_config* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->msg_logging = SIPUA_TRUE;
    cfg->level = 5;
    cfg->console_level = 4;
}

void sipua_media_config_default(sipua_media_config* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->clock_rate = 16000;
    cfg->channel_count = 1;
    cfg->audio_frame_ptime = 20;
    cfg->max_media_ports = 254;
}

void sipua_transport_config_default(sipua_transport_config* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->port = 5060;
    cfg->qos_type = SIPUA_QOS_TYPE_BEST_EFFORT;
    cfg->tls_setting.qos_type = SIPUA_QOS_TYPE_BEST_EFFORT;
}

void sipua_acc_config_default(sipua_acc_config* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->reg_timeout = 300;
    cfg->reg_delay_before_refresh = 5;
    cfg->unreg_timeout = 4000;
    cfg->reg_retry_interval = 300;
    cfg->register_on_acc_add = SIPUA_TRUE;
    cfg->sip_from_server_only = SIPUA_TRUE;
    cfg->transport_id = SIPUA_INVALID_ID;
    cfg->use_srtp = static_cast<sipua_srtp_use>(sipua::g_default_srtp.load());
    cfg->vid_cap_dev = SIPUA_VID_DEFAULT_CAPTURE_DEV;
    cfg->vid_rend_dev = SIPUA_VID_DEFAULT_RENDER_DEV;
}

void sipua_call_setting_default(sipua_call_setting* opt) {
    std::memset(opt, 0, sizeof *opt);  // vid_cnt 0: no video
}

void sipua_msg_data_init(sipua_msg_data* msg_data) {
    std::memset(msg_data, 0, sizeof *msg_data);
}

sipua_timer_entry* sipua_timer_entry_init(sipua_timer_entry* entry, int id, void* user_data,
                                          sipua_timer_heap_callback* cb) {
    entry->id = id;
    entry->user_data = user_data;
    entry->cb = cb;
    entry->_timer_id = 0;
    return entry;
}
