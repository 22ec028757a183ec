// Incoming calls: 100 Trying at once, on_incoming_call, then the answers the
// application gives (1xx rings, 2xx accepts with SDP, 3xx-6xx rejects). The
// SIP session is created with the first answer; until then a CANCEL is
// handled here, and a final answer (a 487, a rejection) goes out in libre's
// server transaction (see reply()). A received CANCEL is reported to
// on_call_tsx_state first.
#include <cstring>

#include "engine.h"
#include "account.h"
#include "call.h"

namespace sipua {

namespace {

Call* find_uas(Engine* e, const pl& callid) {
    for (auto& c : e->calls) {
        if (!c.in_use || c.role != SIPUA_ROLE_UAS) continue;
        if (!pl_strcmp(&callid, c.call_id.c_str())) return &c;
    }
    return nullptr;
}

// The incoming call whose INVITE transaction a CANCEL is for (RFC 3261 9.2):
// a call of its Call-ID whose INVITE has the CANCEL's top Via branch and
// sent-by (17.2.3; libre's transaction layer matches so once the call rings),
// and, for a branch without the RFC 3261 cookie, also its Request-URI, From
// and To tags and CSeq number. nullptr when none matches.
Call* find_cancelled(Engine* e, const sip_msg* cancel) {
    Call* c = find_uas(e, cancel->callid);
    const sip_msg* inv = c ? c->invite.get() : nullptr;
    if (!inv || pl_cmp(&inv->via.branch, &cancel->via.branch) ||
        pl_casecmp(&inv->via.sentby, &cancel->via.sentby))
        return nullptr;
    static const char kCookie[] = "z9hG4bK";
    const pl& b = inv->via.branch;
    if (b.l >= sizeof kCookie - 1 && std::memcmp(b.p, kCookie, sizeof kCookie - 1) == 0) return c;
    bool same = !pl_cmp(&inv->ruri, &cancel->ruri) && !pl_cmp(&inv->from.tag, &cancel->from.tag) &&
                !pl_cmp(&inv->to.tag, &cancel->to.tag) && inv->cseq.num == cancel->cseq.num;
    return same ? c : nullptr;
}

bool ringing(const Call* c) {
    return c->state == SIPUA_INV_STATE_INCOMING || c->state == SIPUA_INV_STATE_EARLY;
}

}  // namespace

void call_connect_handler(const sip_msg* msg, void* arg) {
    auto* e = static_cast<Engine*>(arg);
    if (!e->started || e->destroying.load()) {
        reply(e, msg, 503, "Service Unavailable");
        return;
    }
    if (Call* old = find_uas(e, msg->callid)) {
        // A retransmission before the first answer: say Trying again.
        if (!old->accepted) reply(e, msg, 100, "Trying");
        return;
    }
    const sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    sip_addr caddr;
    if (!contact || sip_addr_decode(&caddr, &contact->val) || !pl_isset(&msg->from.auri) ||
        !pl_isset(&msg->callid)) {
        reply(e, msg, 400, "Bad Request");
        return;
    }
    bool has_body = msg->mb && mbuf_get_left(msg->mb) > 0;
    if (has_body && !msg_ctype_cmp(&msg->ctyp, "application", "sdp")) {
        reply(e, msg, 415, "Unsupported Media Type");
        return;
    }
    int acc = acc_for_request(e, msg);
    if (acc < 0) {
        reply(e, msg, 404, "Not Found");
        return;
    }
    Call* c = call_alloc(e);
    if (!c) {
        reply(e, msg, 486, "Busy Here");
        return;
    }
    c->role = SIPUA_ROLE_UAS;
    c->acc_id = acc;
    c->call_id = to_string(msg->callid);
    c->remote_info = name_addr(msg->from.dname, msg->from.auri);
    c->remote_contact = "<" + to_string(caddr.auri) + ">";
    c->local_info = name_addr(msg->to.dname, msg->to.auri);
    c->invite.reset(static_cast<const sip_msg*>(mem_ref(const_cast<sip_msg*>(msg))));
    Account* a = e->accounts[acc].get();
    char buf[128];
    if (a->local || a->contact_user.empty())
        re_snprintf(buf, sizeof buf, "<sip:%J>", &msg->dst);
    else
        re_snprintf(buf, sizeof buf, "<sip:%s@%J>", a->contact_user.c_str(), &msg->dst);
    c->local_contact = buf;
    if (sdp_prepare(e, c, &msg->dst) != SIPUA_SUCCESS) {
        reply(e, msg, 500, "Server Error");
        call_free(e, c);
        return;
    }
    if (has_body) {
        // An unparsable body is a bad request; a valid offer without a
        // common codec is not acceptable.
        sipua_status_t sst = sdp_take_remote(c, msg->mb, true);
        if (sst != SIPUA_SUCCESS) {
            if (sst == SIPUA_EINVAL) reply(e, msg, 400, "Bad Request");
            else reply(e, msg, 488, "Not Acceptable Here");
            call_free(e, c);
            return;
        }
    }
    reply(e, msg, 100, "Trying");
    c->state = SIPUA_INV_STATE_INCOMING;
    c->last_status = 100;
    elog(4, "call %d incoming from %s", c->id, c->remote_info.c_str());
    if (e->cb.on_incoming_call) {
        MsgView v;
        v.from_rx(msg);
        e->cb.on_incoming_call(acc, c->id, &v.rdata);
    }
}

bool call_request_handler(const sip_msg* msg, void* arg) {
    auto* e = static_cast<Engine*>(arg);
    if (call_require_refused(e, msg)) return true;
    if (!pl_strcmp(&msg->met, "CANCEL")) {
        Call* c = find_cancelled(e, msg);
        if (!c) {
            // Not the transaction of a ringing call with its Call-ID: the call goes on.
            Call* same_id = find_uas(e, msg->callid);
            if (!same_id || !ringing(same_id)) return false;
            reply(e, msg, 481, "Call/Transaction Does Not Exist");
            return true;
        }
        if (c->accepted || c->state != SIPUA_INV_STATE_INCOMING) return false;
        // The CANCEL's 200 takes the To tag of the 487 (as libre's answer to
        // a repeated CANCEL does); the 487 goes out in a server transaction.
        if (c->invite) const_cast<sip_msg*>(msg)->tag = c->invite->tag;
        reply(e, msg, 200, "OK");
        if (c->invite) reply(e, c->invite.get(), 487, "Request Terminated");
        MsgView v;
        v.from_rx(msg);
        call_disconnect(e, c, 487, "Request Terminated", &v.ev);
        return true;
    }
    if (!pl_strcmp(&msg->met, "MESSAGE")) {
        pager_request(e, msg);
        return true;
    }
    if (!pl_strcmp(&msg->met, "OPTIONS")) {
        if (pl_isset(&msg->to.tag) && !call_of_dialog(e, msg)) {
            reply(e, msg, 481, "Call/Transaction Does Not Exist");
            return true;
        }
        (void)sip_replyf(e->stack.get(), msg, 200, "OK",
                         "%s%s"
                         "Accept: application/sdp\r\n"
                         "Content-Length: 0\r\n"
                         "\r\n",
                         sip_ua_header(e).c_str(), kAllowHeader);
        return true;
    }
    return false;
}

void call_trace_rx(Engine* e, const uint8_t* pkt, size_t len) {
    static const char kCancel[] = "CANCEL ";
    if (len < sizeof kCancel || std::memcmp(pkt, kCancel, sizeof kCancel - 1) != 0) return;
    mem_ptr<sip_msg> msg(msg_decode_copy(pkt, len));
    if (!msg) return;
    Call* c = find_cancelled(e, msg.get());
    if (c && !c->cancel_reported && ringing(c)) {
        c->cancel_reported = true;
        MsgView v;
        v.from_rx(msg.get());
        v.tsx.method.id = SIPUA_CANCEL_METHOD;
        v.tsx.role = SIPUA_ROLE_UAS;
        v.tsx.state = SIPUA_TSX_STATE_TRYING;
        if (e->cb.on_call_tsx_state) e->cb.on_call_tsx_state(c->id, &v.tsx, &v.ev);
    }
}

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_call_answer(sipua_call_id call_id, unsigned code, const sipua_str_t* reason,
                                 const sipua_msg_data* msg_data) {
    return sipua_call_answer2(call_id, nullptr, code, reason, msg_data);
}

sipua_status_t sipua_call_answer2(sipua_call_id call_id, const sipua_call_setting* opt,
                                  unsigned code, const sipua_str_t* reason,
                                  const sipua_msg_data* msg_data) {
    std::string extra;
    if (msg_data_headers(msg_data, &extra)) return SIPUA_EINVAL;
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    // A rejection still ends a call inside destroy; nothing else starts there.
    Engine* e = code >= 300 ? engine_get(&st) : engine_get_to_start(&st);
    if (!e) return st;
    Call* c = call_get(e, call_id);
    if (!c) return SIPUA_ENOTFOUND;
    if (c->role != SIPUA_ROLE_UAS ||
        (c->state != SIPUA_INV_STATE_INCOMING && c->state != SIPUA_INV_STATE_EARLY))
        return SIPUA_ESIPSTATE;
    if (code < 100 || code > 699) return SIPUA_EINVAL;
    if (opt) {
        c->setting = *opt;
        c->setting.vid_cnt = 0;
    }
    std::string rsn = to_string(reason);
    std::string ua = sip_ua_header(e) + extra;
    char cuser[128];
    Account* a = (c->acc_id >= 0) ? e->accounts[c->acc_id].get() : nullptr;
    if (!a || a->local || a->contact_user.empty())
        re_snprintf(cuser, sizeof cuser, "sip:%J", &c->invite->dst);
    else
        re_snprintf(cuser, sizeof cuser, "%s", a->contact_user.c_str());

    if (code >= 300) {
        call_reject(e, c, code, rsn, extra);
        return SIPUA_SUCCESS;
    }

    mbuf* desc = nullptr;
    bool remote_offer = c->sdpm && sdp_media_rport(c->sdpm) != 0;
    if (code >= 200) {
        if (rsn.empty()) rsn = "OK";
        st = remote_offer ? sdp_answer(c, &desc) : sdp_offer(c, &desc);
        if (st) return st;
    } else if (rsn.empty()) {
        rsn = code == 180 ? "Ringing" : code == 183 ? "Session Progress" : "Trying";
    }
    if (code == 100) {
        reply(e, c->invite.get(), 100, rsn.c_str(), extra.c_str());
        return SIPUA_SUCCESS;
    }
    int err;
    if (!c->accepted) {
        err = sipsess_accept(mem_out(c->sess), e->sock.get(), c->invite.get(),
                             static_cast<uint16_t>(code), rsn.c_str(), cuser, "application/sdp",
                             desc, call_auth_h, c->ctx.get(), true, call_offer_h, call_answer_h,
                             call_estab_h, nullptr, nullptr, call_close_h, c->ctx.get(), "%s%s",
                             ua.c_str(), kAllowHeader);
        if (!err) c->accepted = true;
    } else if (code < 200) {
        err = sipsess_progress(c->sess.get(), static_cast<uint16_t>(code), rsn.c_str(), nullptr,
                               "%s%s", ua.c_str(), kAllowHeader);
    } else {
        err = sipsess_answer(c->sess.get(), static_cast<uint16_t>(code), rsn.c_str(), desc,
                             "%s%s", ua.c_str(), kAllowHeader);
    }
    mem_deref(desc);
    if (err) return SIPUA_ESIPSTATE;
    c->last_status = static_cast<int>(code);
    c->last_status_text = rsn;
    uint64_t gen = c->gen;
    MsgView v;
    v.from_tx(SIPUA_INVITE_METHOD, "INVITE", static_cast<int>(code), rsn.c_str());
    if (code < 200) {
        call_set_state(e, c, SIPUA_INV_STATE_EARLY, &v.ev);
        return SIPUA_SUCCESS;
    }
    if (remote_offer) media_update(e, c);
    if (!c->in_use || c->gen != gen || c->state == SIPUA_INV_STATE_DISCONNECTED)
        return SIPUA_SUCCESS;
    call_set_state(e, c, SIPUA_INV_STATE_CONNECTING, &v.ev);
    return SIPUA_SUCCESS;
}
