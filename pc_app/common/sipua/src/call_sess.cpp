// The SIP session handlers of a call, both directions: offers and answers,
// provisional responses, the established and closed session (the digest
// answers are in call_auth.cpp).
#include <cstring>

#include "engine.h"
#include "call.h"

namespace sipua {

namespace {

Engine* eng() { return g_engine.load(); }

std::string contact_of(const sip_msg* msg) {
    const sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    if (!h) return std::string();
    sip_addr a;
    if (sip_addr_decode(&a, &h->val)) return std::string();
    return "<" + to_string(a.auri) + ">";
}

int offer_h(mbuf** descp, const sip_msg* msg, void* arg) {
    // A re-INVITE (or an offer in a 2xx): answer with our formats. A
    // re-INVITE without a body asks for our offer: our full offer goes into
    // the 200 and the answer comes with the ACK (answer_h).
    Engine* e = eng();
    Call* c = e ? call_from_ctx(e, arg) : nullptr;
    if (!c) return EINVAL;
    if (msg->req && (!msg->mb || mbuf_get_left(msg->mb) == 0))
        return sdp_offer(c, descp) ? ENOMEM : 0;
    if (sdp_take_remote(c, msg->mb, true)) return EPROTO;
    if (sdp_answer(c, descp)) return ENOMEM;
    media_update(e, c);
    return 0;
}

int answer_h(const sip_msg* msg, void* arg) {
    Engine* e = eng();
    Call* c = e ? call_from_ctx(e, arg) : nullptr;
    if (!c) return 0;
    if (c->role == SIPUA_ROLE_UAC) {
        std::string rc = contact_of(msg);
        if (!rc.empty()) c->remote_contact = rc;
    }
    // A refused answer (mandatory SRTP, no key) ends the call once the ACK is out.
    if (sdp_take_remote(c, msg->mb, false) == SIPUA_SUCCESS) {
        media_update(e, c);
    } else {
        c->media_status = SIPUA_CALL_MEDIA_ERROR;
    }
    return 0;
}

void progr_h(const sip_msg* msg, void* arg) {
    Engine* e = eng();
    Call* c = e ? call_from_ctx(e, arg) : nullptr;
    if (!c || msg->scode <= 100 || !pl_isset(&msg->to.tag)) return;
    if (c->state != SIPUA_INV_STATE_CALLING && c->state != SIPUA_INV_STATE_EARLY) return;
    c->last_status = msg->scode;
    c->last_status_text = to_string(msg->reason);
    std::string rc = contact_of(msg);
    if (!rc.empty()) c->remote_contact = rc;
    MsgView v;
    v.from_rx(msg);
    call_set_state(e, c, SIPUA_INV_STATE_EARLY, &v.ev);
}

void estab_h(const sip_msg* msg, void* arg) {
    Engine* e = eng();
    Call* c = e ? call_from_ctx(e, arg) : nullptr;
    if (!c) return;
    uint64_t gen = c->gen;
    MsgView v;
    v.from_rx(msg);
    if (c->role == SIPUA_ROLE_UAC && c->srtp_refused) {
        elog(3, "call %d: the answer offers no SRTP key, which this call requires", c->id);
        v.from_tx(SIPUA_BYE_METHOD, "BYE", 0, nullptr);
        call_disconnect(e, c, 488, "Not Acceptable Here", &v.ev);
        return;
    }
    if (c->role == SIPUA_ROLE_UAC) {
        c->last_status = msg->scode;
        c->last_status_text = to_string(msg->reason);
        call_set_state(e, c, SIPUA_INV_STATE_CONNECTING, &v.ev);
        if (!c->in_use || c->gen != gen || c->state == SIPUA_INV_STATE_DISCONNECTED) return;
    }
    call_set_state(e, c, SIPUA_INV_STATE_CONFIRMED, &v.ev);
}

void close_h(int err, const sip_msg* msg, void* arg) {
    Engine* e = eng();
    Call* c = e ? call_from_ctx(e, arg) : nullptr;
    if (!c) return;
    // libre ends the session itself: it must not be released again.
    engine_reap(e, c->sess.release());
    if (msg) {
        call_challenge_note(c, msg);
        MsgView v;
        v.from_rx(msg);
        std::string reason = to_string(msg->reason);
        call_disconnect(e, c, msg->scode, reason.c_str(), &v.ev);
        return;
    }
    MsgView v;
    if (err == ECONNRESET) {
        bool answered = c->state == SIPUA_INV_STATE_CONFIRMED ||
                        c->state == SIPUA_INV_STATE_CONNECTING;
        if (answered) {
            v.from_tx(SIPUA_BYE_METHOD, "BYE", 0, nullptr);
            call_disconnect(e, c, 200, "Normal call clearing", &v.ev);
        } else {
            v.from_tx(SIPUA_CANCEL_METHOD, "CANCEL", 487, "Request Terminated");
            call_disconnect(e, c, 487, "Request Terminated", &v.ev);
        }
    } else if (err == ETIMEDOUT) {
        v.from_tx(SIPUA_INVITE_METHOD, "INVITE", 408, "Request Timeout");
        call_disconnect(e, c, 408, "Request Timeout", &v.ev);
    } else {
        v.from_tx(SIPUA_INVITE_METHOD, "INVITE", 503, "Service Unavailable");
        call_disconnect(e, c, 503, "Service Unavailable", &v.ev);
    }
}

}  // namespace

sipsess_offer_h* const call_offer_h = offer_h;
sipsess_progr_h* const call_progr_h = progr_h;
sipsess_answer_h* const call_answer_h = answer_h;
sipsess_estab_h* const call_estab_h = estab_h;
sipsess_close_h* const call_close_h = close_h;

}  // namespace sipua
