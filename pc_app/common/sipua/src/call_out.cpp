// Outgoing calls: INVITE with an SDP offer; CALLING inside make_call, EARLY
// on each provisional response with a To tag (100 excepted), then media,
// CONNECTING and CONFIRMED on the 2xx once the ACK is out (the session
// handlers are in call_sess.cpp).
#include <cstring>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "transport.h"

namespace sipua {

namespace {

// "sip:x" from "sip:x", "<sip:x>" or "Name <sip:x>".
std::string bare_uri(const std::string& s) {
    // Takes the text between the first '<' and the last '>': "Bob <sip:b@h>" gives "sip:b@h";
    // input without both brackets in that order is returned unchanged.
    auto lt = s.find('<'), gt = s.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        return s.substr(lt + 1, gt - lt - 1);
    return s;
}

// Returns the text before '<', trimmed of spaces and tabs, with one pair of quotes removed: "
// \"Al\" <sip:a@h>" gives "Al"; input without '<' gives an empty name.
std::string display_name(const std::string& s) {
    auto lt = s.find('<');
    if (lt == std::string::npos) return std::string();
    std::string d = s.substr(0, lt);
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
    while (!d.empty() && (d.front() == ' ' || d.front() == '\t')) d.erase(0, 1);
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
    return d;
}

}  // namespace

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_call_make_call(sipua_acc_id acc_id, const sipua_str_t* dst_uri,
                                    const sipua_call_setting* opt, void* user_data,
                                    const sipua_msg_data* msg_data, sipua_call_id* p_call_id) {
    std::string extra;
    if (msg_data_headers(msg_data, &extra)) return SIPUA_EINVAL;
    extra += kAllowHeader;
    // Constructed before the engine lock is taken, from the bare destination URI.
    ResolveAhead ahead(bare_uri(to_string(dst_uri)));
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get_to_start(&st);
    if (!e) return st;
    if (!e->started) return SIPUA_EINVALIDOP;
    if (acc_id < 0 || acc_id >= SIPUA_MAX_ACC || !e->accounts[acc_id]) return SIPUA_ENOTFOUND;
    std::string dst = to_string(dst_uri);
    if (sipua_verify_sip_url(dst.c_str()) != 0) return SIPUA_EINVALIDURI;
    Account* acc = e->accounts[acc_id].get();
    std::string target = uri_for_account(e, acc, bare_uri(dst));
    sa dst_addr;
    std::string route;
    // EINVAL from the next-hop lookup means the URI itself is unusable; any other error counts as
    // a transport failure.
    int herr = next_hop(target, &dst_addr, &route);
    if (herr == EINVAL) return SIPUA_EINVALIDURI;
    if (herr) return SIPUA_ETRANSPORT;
    const char* routev[] = {route.c_str()};
    // At most one route is passed, and a null route list is passed when none was found.
    uint32_t routec = route.empty() ? 0 : 1;
    const sa* laddr = laddr_for(e, &dst_addr);
    if (!laddr) return SIPUA_ETRANSPORT;
    Call* c = call_alloc(e);
    if (!c) return SIPUA_ETOOMANY;
    c->role = SIPUA_ROLE_UAC;
    c->acc_id = acc_id;
    c->user_data = user_data;
    if (opt) c->setting = *opt;
    // Video streams are always set to zero, whether or not settings were given.
    c->setting.vid_cnt = 0;
    c->remote_info = "<" + bare_uri(dst) + ">";
    // A destination written with angle brackets, such as "Bob <sip:b@h>", keeps its display name;
    // a bare URI is wrapped in brackets.
    if (dst.find('<') != std::string::npos) c->remote_info = dst;

    char buf[128];
    std::string from_uri, cuser, from_name;
    // A local account has no identity URI, so both the From and the Contact are the local address;
    // other accounts take the From from their configured id, with "sipua" as the default Contact
    // user.
    if (acc->local) {
        re_snprintf(buf, sizeof buf, "sip:%J", laddr);
        from_uri = buf;
        cuser = from_uri;  // Contact without user part, as the From
    } else {
        from_uri = bare_uri(acc->cfg.id);
        from_name = display_name(acc->cfg.id);
        cuser = acc->contact_user.empty() ? std::string("sipua") : acc->contact_user;
    }
    c->local_info = acc->local ? "<" + from_uri + ">" : acc->cfg.id;
    if (acc->local) {
        c->local_contact = "<" + from_uri + ">";
    } else {
        re_snprintf(buf, sizeof buf, "<sip:%s@%J%s>", cuser.c_str(), laddr,
                    acc_transport_param(e, acc));
        c->local_contact = buf;
    }

    st = sdp_prepare(e, c, laddr);
    mbuf* offer = nullptr;
    if (!st) st = sdp_offer(c, &offer);
    // A media or SDP failure after the slot was taken goes through call_disconnect with a 500,
    // unlike the later session failure, which frees the slot without a report.
    if (st) {
        mem_deref(offer);
        call_disconnect(e, c, 500, "Internal Server Error", nullptr);
        return st;
    }
    tls_expect_host(e, target);
    int err = sipsess_connect(mem_out(c->sess), e->sock.get(), target.c_str(),
                              from_name.empty() ? nullptr : from_name.c_str(), from_uri.c_str(),
                              cuser.c_str(), routec ? routev : nullptr, routec, "application/sdp",
                              offer, call_auth_h, c->ctx.get(), true, call_offer_h, call_answer_h,
                              call_progr_h, call_estab_h, nullptr, nullptr, call_close_h,
                              c->ctx.get(), "%s", extra.c_str());
    mem_deref(offer);
    if (err) {
        // Free the slot without a report: make_call fails as a whole.
        (void)c->sess.release();  // libre sets it only on success
        call_free(e, c);
        return SIPUA_ETRANSPORT;
    }
    // The Call-ID is known only once libre has created the dialog.
    c->call_id = sip_dialog_callid(sipsess_dialog(c->sess.get()));
    sipua_call_id id = c->id;
    if (p_call_id) *p_call_id = id;
    MsgView v;
    // A code of 0 makes this event describe the outgoing INVITE request.
    v.from_tx(SIPUA_INVITE_METHOD, "INVITE", 0, nullptr);
    call_set_state(e, c, SIPUA_INV_STATE_CALLING, &v.ev);
    return SIPUA_SUCCESS;
}
