// Registration results of every line: one log line and the application's report.
#include <string>

#include "vx_phone_internal.h"

void vx_phone_on_reg_state(sipua_acc_id line_id, sipua_reg_info* info) {
    if (!info || !info->cbparam) return;
    const sipua_regc_cbparam* param = info->cbparam;
    int ok = (param->status == SIPUA_SUCCESS && param->code >= 200 && param->code <= 299) ? 1 : 0;
    // The reason phrase is counted: only its own characters are printed and passed on.
    std::string reason = vx_phone_text(&param->reason);
    int len = static_cast<int>(reason.size());
    if (ok)
        VX_PHONE_LOG_INFO("line {%d} register {state:%s, code:%d, reason:%.*s}", line_id, "successfull",
                          param->code, len, reason.data());
    else
        VX_PHONE_LOG_ERR("line {%d} register {state : %s, code %d, reason : %.*s}", line_id, "unsuccessfull",
                         param->code, len, reason.data());
    if (auto cb = vx_phone_settings()->cb_reg_state) cb(line_id, reason.c_str(), param->code, ok);
}
