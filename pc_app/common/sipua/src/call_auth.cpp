// Digest answers of a call's own requests: the INVITE's challenge and the
// challenges to its BYE, which come after the hang-up has emptied the slot.
//
// libre's session answers a BYE's 401/407 only for a realm it has not
// answered yet or a stale nonce; a new nonce in the INVITE's realm (a PBX
// whose nonce expired) ends the session with the far end still in the call.
// The call's context watches the BYE's challenges on the wire from the
// hang-up on; when the session ends right after its first challenge, without
// a further request, the context sends the BYE once more on the dialog with
// credentials computed afresh for that challenge. A challenge to that BYE is
// not answered: the credentials are wrong, and there is no loop.
#include <cstring>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "digest_offer.h"

namespace sipua {

namespace {

// The repeated BYE: owned by its request from sip_drequestf to the final
// answer. Its reference to the session socket keeps sipua_destroy waiting
// for that answer as it waits for the sessions' own BYEs.
struct ByeRetry {
    int call_id = -1;
    std::vector<Cred> creds;
    mem_ptr<sip_dialog> dlg;
    mem_ptr<sipsess_sock> sock;
    mem_ptr<sip_auth> auth;
    struct sip_request* req = nullptr;  // cleared by libre at the final answer
    ~ByeRetry() { mem_deref(req); }
};

int retry_auth_h(char** username, char** password, const char* realm, void* arg) {
    return cred_auth(static_cast<ByeRetry*>(arg)->creds, username, password, realm);
}

void retry_resp_h(int err, const sip_msg* msg, void* arg) {
    if (!err && msg && msg->scode < 200) return;
    mem_ptr<ByeRetry> r(static_cast<ByeRetry*>(arg));
    if (err || !msg)
        elog(3, "call %d: the repeated BYE got no answer (%d)", r->call_id, err);
    else if (msg->scode >= 300)
        elog(2, "call %d: the repeated BYE was refused: %u", r->call_id, msg->scode);
    else
        elog(4, "call %d: the repeated BYE was answered %u", r->call_id, msg->scode);
}

void bye_again(Engine* e, CallCtx* ctx) {
    auto r = mem_new<ByeRetry>();
    if (!r || !e->stack || !e->sock) return;
    r->call_id = ctx->call_id;
    r->creds = std::move(ctx->creds);
    r->dlg = std::move(ctx->dlg);
    r->sock.reset(static_cast<sipsess_sock*>(mem_ref(e->sock.get())));
    DigestOffer offer = digest_offer(ctx->challenge.get());
    if (offer.any && !offer.answerable) {
        elog(2, "call %d: the BYE's challenge offers only %s, which cannot be answered (MD5 only)",
             r->call_id, offer.refused.c_str());
        return;
    }
    int err = sip_auth_alloc(mem_out(r->auth), retry_auth_h, r.get(), false);
    if (!err)
        err = sip_auth_authenticate(r->auth.get(),
                                    offer.any ? offer.answerable.get() : ctx->challenge.get());
    if (err) {
        elog(2, "call %d: the BYE's challenge cannot be answered (%d)", r->call_id, err);
        return;
    }
    err = sip_drequestf(&r->req, e->stack.get(), true, "BYE", r->dlg.get(), 0, r->auth.get(),
                        nullptr, retry_resp_h, r.get(), "Content-Length: 0\r\n\r\n");
    if (err) {
        elog(2, "call %d: the BYE was not sent again (%d)", r->call_id, err);
        return;
    }
    elog(4, "call %d: BYE sent again with credentials for the new challenge", r->call_id);
    (void)r.release();  // its request's from here
}

Engine* eng() { return g_engine.load(); }

// The session's digest handler: the account's credentials while the call
// holds its slot, those kept at the hang-up after.
int auth_h(char** username, char** password, const char* realm, void* arg) {
    auto* ctx = static_cast<CallCtx*>(arg);
    Engine* e = eng();
    Call* c = e ? call_from_ctx(e, arg) : nullptr;
    if (c && c->acc_id >= 0 && e->accounts[c->acc_id])
        return cred_auth(acc_creds(e->accounts[c->acc_id].get()), username, password, realm);
    return cred_auth(ctx->creds, username, password, realm);
}

}  // namespace

sip_auth_h* const call_auth_h = auth_h;

void call_challenge_note(const Call* c, const sip_msg* msg) {
    if (!msg || (msg->scode != 401 && msg->scode != 407)) return;
    DigestOffer offer = digest_offer(msg);
    if (offer.any && !offer.answerable)
        elog(2, "call %d: the far end's challenge offers only %s, which cannot be answered "
                "(MD5 only)", c->id, offer.refused.c_str());
}

CallCtx::~CallCtx() {
    list_unlink(&link);
    Engine* e = eng();
    // The session has ended. Its first BYE was challenged and nothing was
    // sent after it (the dialog's next CSeq is the one after that BYE's).
    if (e && challenges == 1 && challenge && dlg &&
        sip_dialog_lseq(dlg.get()) == challenged_cseq + 1)
        bye_again(e, this);
}

void call_bye_watch(Engine* e, Call* c) {
    CallCtx* ctx = c->ctx.get();
    sip_dialog* dlg = c->sess ? sipsess_dialog(c->sess.get()) : nullptr;
    if (!ctx || !dlg || ctx->dlg) return;
    if (c->acc_id >= 0 && e->accounts[c->acc_id]) ctx->creds = acc_creds(e->accounts[c->acc_id].get());
    ctx->dlg.reset(static_cast<sip_dialog*>(mem_ref(dlg)));
    ctx->sip_call_id = sip_dialog_callid(dlg);
    list_append(&e->closing_calls, &ctx->link, ctx);
}

void call_bye_trace_rx(Engine* e, const uint8_t* pkt, size_t len) {
    static const char k401[] = "SIP/2.0 401 ", k407[] = "SIP/2.0 407 ";
    if (list_isempty(&e->closing_calls) || len < sizeof k401 ||
        (std::memcmp(pkt, k401, sizeof k401 - 1) != 0 &&
         std::memcmp(pkt, k407, sizeof k407 - 1) != 0))
        return;
    mem_ptr<sip_msg> msg(msg_decode_copy(pkt, len));
    if (!msg || pl_strcmp(&msg->cseq.met, "BYE") != 0) return;
    for (le* l = list_head(&e->closing_calls); l; l = l->next) {
        auto* ctx = static_cast<CallCtx*>(l->data);
        if (pl_strcmp(&msg->callid, ctx->sip_call_id.c_str()) != 0) continue;
        // A repeated answer to the same BYE is one challenge.
        if (ctx->challenges == 0 || msg->cseq.num != ctx->challenged_cseq) ++ctx->challenges;
        ctx->challenged_cseq = msg->cseq.num;
        ctx->challenge = std::move(msg);
        return;
    }
}

}  // namespace sipua
