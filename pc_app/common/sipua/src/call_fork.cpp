// A forked INVITE answered by more than one fork (RFC 3261 13.2.2.4): the
// first 2xx makes the call (libre's session takes it); each 2xx of another
// fork is ACKed and its dialog ended with a BYE at once, so that the far
// device does not retransmit for 32 s and hold a line, and the application
// sees one call. libre 1.1.0 knows one dialog per session: the INVITE's
// client transaction ends at the first 2xx, and later 2xx of another To tag
// reach the session socket, which finds no ACK of theirs and drops them.
// This listener runs ahead of the session socket's and builds the two
// requests from the 2xx itself (its Contact, Record-Route, From, To).
#include <algorithm>
#include <string>

#include "engine.h"
#include "call.h"

namespace sipua {

namespace {

// Forks of one call ended with a BYE; a later fork's 2xx is ACKed only.
constexpr size_t kMaxForksEnded = 8;

struct RouteSet {
    std::string lines;  // Route header lines, each ending in CRLF
    uri first{};        // the next hop when there is a route
    bool any = false;
};

// Record-Route of a response, last first: the UAC's route set.
bool route_h(const sip_hdr* hdr, const sip_msg* msg, void* arg) {
    (void)msg;
    auto* rs = static_cast<RouteSet*>(arg);
    if (!rs->any) {
        sip_addr a;
        if (sip_addr_decode(&a, &hdr->val)) return true;  // unusable: stop
        rs->first = a.uri;
        rs->any = true;
    }
    rs->lines += "Route: " + to_string(hdr->val) + "\r\n";
    return false;
}

void bye_resp(int err, const sip_msg* msg, void* arg) {
    (void)arg;
    if (msg) elog(4, "SIP: BYE to another fork answered %u", msg->scode);
    else elog(4, "SIP: BYE to another fork unanswered (%d)", err);
}

// ACK or BYE inside the dialog that the 2xx msg establishes.
int fork_request(Engine* e, const sip_msg* msg, const char* met, uint32_t cseq) {
    const sip_hdr* ch = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    sip_addr contact;
    if (!ch || sip_addr_decode(&contact, &ch->val)) return EBADMSG;
    RouteSet rs;
    (void)sip_msg_hdr_apply(msg, false, SIP_HDR_RECORD_ROUTE, route_h, &rs);
    std::string target = to_string(contact.auri);
    bool bye = std::string(met) == "BYE";
    return sip_requestf(nullptr, e->stack.get(), bye, met, target.c_str(),
                        rs.any ? &rs.first : &contact.uri, nullptr, nullptr,
                        bye ? bye_resp : nullptr, nullptr,
                        "%s"
                        "To: %r\r\n"
                        "From: %r\r\n"
                        "Call-ID: %r\r\n"
                        "CSeq: %u %s\r\n"
                        "%s"
                        "Content-Length: 0\r\n"
                        "\r\n",
                        rs.lines.c_str(), &msg->to.val, &msg->from.val, &msg->callid, cseq, met,
                        sip_ua_header(e).c_str());
}

// Whether msg is a 2xx of another fork of the INVITE of dlg; false for the
// dialog's own 2xx, which libre ACKs again.
bool of_other_fork(const sip_dialog* dlg, const sip_msg* msg) {
    return dlg && sip_dialog_established(dlg) && sip_dialog_cmp_half(dlg, msg) &&
           !sip_dialog_cmp(dlg, msg);
}

void end_fork(Engine* e, int call_id, CallCtx* ctx, const sip_msg* msg) {
    std::string tag = to_string(msg->to.tag);
    auto& ended = ctx->forks_ended;
    bool known = std::find(ended.begin(), ended.end(), tag) != ended.end();
    int err = fork_request(e, msg, "ACK", msg->cseq.num);
    if (known || ended.size() >= kMaxForksEnded) return;
    ended.push_back(tag);
    if (!err) err = fork_request(e, msg, "BYE", msg->cseq.num + 1);
    if (err) elog(2, "call %d: 2xx of another fork not ended (%d)", call_id, err);
    else elog(3, "call %d: 2xx of another fork acknowledged and ended with BYE", call_id);
}

}  // namespace

bool call_fork_response(const sip_msg* msg, void* arg) {
    auto* e = static_cast<Engine*>(arg);
    if (msg->scode < 200 || msg->scode > 299 || pl_strcmp(&msg->cseq.met, "INVITE") != 0)
        return false;
    for (Call& c : e->calls) {
        if (!c.in_use || !c.sess || !c.ctx || c.role != SIPUA_ROLE_UAC) continue;
        if (!of_other_fork(sipsess_dialog(c.sess.get()), msg)) continue;
        end_fork(e, c.id, c.ctx.get(), msg);
        return true;
    }
    // A call already hung up whose session still runs.
    for (le* l = list_head(&e->closing_calls); l; l = l->next) {
        auto* ctx = static_cast<CallCtx*>(l->data);
        if (!of_other_fork(ctx->dlg.get(), msg)) continue;
        end_fork(e, ctx->call_id, ctx, msg);
        return true;
    }
    return false;
}

}  // namespace sipua
