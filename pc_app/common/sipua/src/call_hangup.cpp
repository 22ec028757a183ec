// Hang-up: code 0 means BYE for an answered call, 603 for an unanswered
// incoming call and CANCEL for an unanswered outgoing one (libre holds the
// CANCEL until a provisional response has come). DISCONNECTED is raised here,
// on the calling thread. Called off the loop, the session goes at once: its
// BYE or CANCEL is on the wire when the hang-up returns.
#include "engine.h"
#include "call.h"
#include "media.h"

namespace sipua {

void call_reject(Engine* e, Call* c, unsigned code, std::string reason, const std::string& extra) {
    if (reason.empty()) reason = code == 603 ? "Decline" : code == 486 ? "Busy Here" : "Rejected";
    if (c->accepted && c->sess)
        (void)sipsess_reject(c->sess.get(), static_cast<uint16_t>(code), reason.c_str(),
                             "%s%sContent-Length: 0\r\n\r\n", sip_ua_header(e).c_str(),
                             extra.c_str());
    else if (c->invite)
        reply(e, c->invite.get(), static_cast<uint16_t>(code), reason.c_str(), extra.c_str());
    MsgView v;
    v.from_tx(SIPUA_INVITE_METHOD, "INVITE", static_cast<int>(code), reason.c_str());
    call_disconnect(e, c, static_cast<int>(code), reason.c_str(), &v.ev);
}

namespace {

sipua_status_t hangup(Engine* e, Call* c, unsigned code, const std::string& reason,
                      const std::string& extra) {
    if (c->state == SIPUA_INV_STATE_DISCONNECTED) return SIPUA_ESIPSTATE;
    MsgView v;
    bool answered = c->state == SIPUA_INV_STATE_CONNECTING || c->state == SIPUA_INV_STATE_CONFIRMED;
    if (c->role == SIPUA_ROLE_UAS && !answered) {
        if (code == 0) code = 603;
        if (code < 300 || code > 699) return SIPUA_EINVAL;
        call_reject(e, c, code, reason, extra);
    } else if (c->role == SIPUA_ROLE_UAC && !answered) {
        v.from_tx(SIPUA_CANCEL_METHOD, "CANCEL", 0, nullptr);
        call_disconnect(e, c, 487, "Request Terminated", &v.ev);
    } else {
        v.from_tx(SIPUA_BYE_METHOD, "BYE", 0, nullptr);
        call_disconnect(e, c, 200, "Normal call clearing", &v.ev);
    }
    return SIPUA_SUCCESS;
}

}  // namespace

void call_hangup_all_now(Engine* e) {
    for (auto& c : e->calls)
        if (c.in_use) (void)hangup(e, &c, 0, std::string(), std::string());
}

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_call_hangup(sipua_call_id call_id, unsigned code, const sipua_str_t* reason,
                                 const sipua_msg_data* msg_data) {
    std::string extra;
    if (msg_data_headers(msg_data, &extra)) return SIPUA_EINVAL;
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    Call* c = call_get(e, call_id);
    if (!c) return SIPUA_ENOTFOUND;
    return hangup(e, c, code, to_string(reason), extra);
}

void sipua_call_hangup_all() {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    if (e) call_hangup_all_now(e);
}
