// Who may reach us: a request outside a dialog is taken only from the
// registrar of the account it is for (when the account says so), a request
// inside a dialog from wherever the dialog's route brings it. What is refused
// gets no answer, so that a scanner cannot tell that we are here, and one log
// line per source address, so that a flood cannot fill the log.
#include <algorithm>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "transport.h"

namespace sipua {

namespace {

constexpr size_t kMaxRefusedLogged = 64;  // sources named in the log; later ones are not

bool in_dialog(Engine* e, const sip_msg* msg) {
    if (!pl_isset(&msg->to.tag)) return false;
    for (const Call& c : e->calls) {
        if (!c.in_use || !c.sess) continue;
        const sip_dialog* d = sipsess_dialog(c.sess.get());
        if (d && sip_dialog_cmp(d, msg)) return true;
    }
    return false;
}

// Whether an account takes requests outside a dialog from src.
bool account_admits(const Account* a, const sa* src) {
    if (!a || a->local || a->cfg.reg_uri.empty() || !a->cfg.cfg.sip_from_server_only) return true;
    return std::any_of(a->servers.begin(), a->servers.end(),
                       [src](const sa& s) { return sa_cmp(&s, src, SA_ADDR); });
}

bool account_of_request_admits(Engine* e, const sip_msg* msg) {
    int id = acc_for_request(e, msg);
    return id < 0 || account_admits(e->accounts[id].get(), &msg->src);
}

void note_refused(Engine* e, const sa* src, const char* what) {
    auto& seen = e->refused_sources;
    bool known = std::any_of(seen.begin(), seen.end(),
                             [src](const sa& s) { return sa_cmp(&s, src, SA_ADDR); });
    if (known || seen.size() > kMaxRefusedLogged) return;
    seen.push_back(*src);
    if (seen.size() > kMaxRefusedLogged) {
        elog(2, "SIP: more sources refused; no further one is named");
        return;
    }
    char a[64];
    re_snprintf(a, sizeof a, "%J", src);
    elog(2, "SIP: %s from %s refused, not the account's server: no answer given "
            "(further requests from this address are not logged)", what, a);
}

}  // namespace

bool gate_refuses(Engine* e, const sip_msg* msg) {
    if (!msg->req || in_dialog(e, msg) || account_of_request_admits(e, msg)) return false;
    note_refused(e, &msg->src, to_string(msg->met).c_str());
    return true;
}

bool gate_refuses_stun(Engine* e, const sa* src) {
    // No Request-URI: the account a request without a user would be for.
    int id = acc_for_user(e, std::string());
    if (id < 0 || account_admits(e->accounts[id].get(), src)) return false;
    note_refused(e, src, "STUN");
    return true;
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
