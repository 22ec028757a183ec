// Lines: registering accounts and their registration results.
#include <string>

#include "vx_phone_internal.h"

// Adding a registering line: an engine account with one Digest credential.
int vx_phone_line_register(const char* server, const char* user, const char* auth_name, const char* password,
                           int expiry, int32_t* line_id_out) {
    if (!server || !user || !line_id_out) return 1;
    const vx_phone_config* cfg = vx_phone_settings();

    sipua_acc_config acc_cfg;
    sipua_acc_config_default(&acc_cfg);
    std::string id_uri = std::string("sip:") + user + "@" + server;
    const char* cred_user = (auth_name && auth_name[0] != '\0') ? auth_name : user;
    acc_cfg.vid_in_auto_show = SIPUA_TRUE;
    if (sipua_verify_url(id_uri.c_str()) != SIPUA_SUCCESS) return 1;

    std::string reg_uri = std::string("sip:") + server;
    if (cfg->transport == 2) reg_uri += ";transport=tls";

    acc_cfg.id = vx_phone_cstr(id_uri.c_str());
    acc_cfg.reg_uri = vx_phone_cstr(reg_uri.c_str());
    acc_cfg.cred_count = 1;
    acc_cfg.cred_info[0].realm = vx_phone_cstr("*");
    acc_cfg.cred_info[0].scheme = vx_phone_cstr("Digest");
    acc_cfg.cred_info[0].username = vx_phone_cstr(cred_user);
    acc_cfg.cred_info[0].data_type = SIPUA_CRED_DATA_PLAIN_PASSWD;
    acc_cfg.cred_info[0].data = vx_phone_cstr(password);
    acc_cfg.auth_pref.algorithm = vx_phone_cstr("md5");
    acc_cfg.reg_timeout = static_cast<unsigned>(expiry);
    acc_cfg.reg_retry_interval = 20;
    if (cfg->video_on == 1) {
        acc_cfg.vid_in_auto_show = SIPUA_TRUE;
        acc_cfg.vid_wnd_flags = SIPUA_VID_DEV_WND_BORDER | SIPUA_VID_DEV_WND_RESIZABLE;
        acc_cfg.vid_rend_dev = SIPUA_VID_DEFAULT_RENDER_DEV;
    }

    if (sipua_acc_get_count() >= SIPUA_MAX_ACC) return 1;
    return sipua_acc_add(&acc_cfg, SIPUA_TRUE, line_id_out) == SIPUA_SUCCESS ? 0 : 1;
}

// Registration results of every line: one log line and the application's report.
void vx_phone_on_reg_state(sipua_acc_id line_id, sipua_reg_info* info) {
    if (!info || !info->cbparam) return;
    const sipua_regc_cbparam* param = info->cbparam;
    int ok = (param->status == SIPUA_SUCCESS && param->code >= 200 && param->code <= 299) ? 1 : 0;
    // The reason phrase is counted: only its own characters are printed and passed on.
    std::string reason = vx_phone_text(&param->reason);
    int len = static_cast<int>(reason.size());
    if (ok)
        log_info(LOG_MODULE_PJSIP_PHONE, "line {%d} register {state:%s, code:%d, reason:%.*s}", line_id,
                 "successfull", param->code, len, reason.data());
    else
        log_err(LOG_MODULE_PJSIP_PHONE, "line {%d} register {state : %s, code %d, reason : %.*s}", line_id,
                "unsuccessfull", param->code, len, reason.data());
    if (auto cb = vx_phone_settings()->cb_reg_state) cb(line_id, reason.c_str(), param->code, ok);
}
