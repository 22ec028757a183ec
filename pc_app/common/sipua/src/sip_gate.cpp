// Who may reach us: a request outside a dialog is taken only from the
// registrar of the account it is for (when the account says so), or, for an
// account without one and while there is no account, from the engine's SIP
// server when one is named; a request inside a dialog from wherever the
// dialog's route brings it. What is refused gets no answer, so that a
// scanner cannot tell that we are here, and a bounded log (RefusedLog), so
// that a flood cannot fill it.
#include <algorithm>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "transport.h"

namespace sipua {

namespace {

bool in_dialog(Engine* e, const sip_msg* msg) {
    if (!pl_isset(&msg->to.tag)) return false;
    for (const Call& c : e->calls) {
        if (!c.in_use || !c.sess) continue;
        const sip_dialog* d = sipsess_dialog(c.sess.get());
        if (d && sip_dialog_cmp(d, msg)) return true;
    }
    return false;
}

bool one_of(const std::vector<sa>& servers, const sa* src) {
    return std::any_of(servers.begin(), servers.end(),
                       [src](const sa& s) { return sa_cmp(&s, src, SA_ADDR); });
}

// Whether the account with this id (SIPUA_INVALID_ID: none) takes requests
// outside a dialog from src.
bool account_admits(Engine* e, int id, const sa* src) {
    const Account* a = id >= 0 ? e->accounts[id].get() : nullptr;
    if (a && !a->cfg.cfg.sip_from_server_only) return true;
    if (a && !a->local && !a->cfg.reg_uri.empty()) return one_of(a->servers, src);
    return !e->gate_server_named || one_of(e->gate_servers, src);
}

}  // namespace

bool gate_refuses(Engine* e, const sip_msg* msg) {
    if (!msg->req || in_dialog(e, msg) || account_admits(e, acc_for_request(e, msg), &msg->src))
        return false;
    e->refused.note(msg->src, to_string(msg->met));
    return true;
}

bool gate_refuses_stun(Engine* e, const sa* src) {
    // No Request-URI: the account a request without a user would be for.
    if (account_admits(e, acc_for_user(e, std::string()), src)) return false;
    e->refused.note(*src, "STUN");
    return true;
}

int gate_set_server(Engine* e, const std::string& uri) {
    e->gate_server_named = !uri.empty();
    e->gate_servers.clear();
    if (uri.empty()) return 0;
    int err = server_addrs(uri, &e->gate_servers);
    if (err)
        elog(2, "SIP server %s has no address: requests outside a dialog refused", uri.c_str());
    return err;
}

bool gate_refuses_text(Engine* e, const sa* src, const uint8_t* pkt, size_t len) {
    mem_ptr<sip_msg> msg(msg_decode_copy(pkt, len));
    if (!msg) return false;
    msg->src = *src;
    return gate_refuses(e, msg.get());
}

namespace {

// The first request listener of ours: it takes what the gate refuses, so
// that nothing answers it.
bool gate_request(const sip_msg* msg, void* arg) { return gate_refuses(static_cast<Engine*>(arg), msg); }

}  // namespace

int gate_listen(Engine* e) {
    return sip_listen(e->gate_lsnr.out(), e->stack.get(), true, gate_request, e);
}

}  // namespace sipua
