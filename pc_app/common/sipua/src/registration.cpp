// The registration client of an account: REGISTER transactions driven here
// (not by libre's sipreg) so that refresh and retry follow the account's
// settings: refresh reg_delay_before_refresh seconds before the granted
// expiry. Retried after reg_retry_interval: a time-out or transport failure,
// 408, 480, 5xx and 6xx, a registrar name that did not resolve, and a 2xx
// that grants our binding no time (expires 0). Not retried: every other
// final answer (401/407 with wrong credentials, 403, 404, other 4xx, 3xx) and
// an un-REGISTER's failure. One report per REGISTER transaction; a
// challenge to credentials kept from an earlier one is answered, a challenge
// to credentials computed for the last one is a failure (unless stale).
// A 423 Interval Too Brief is answered once at once with the registrar's
// Min-Expires, kept for the later requests; a second 423 in a row is the
// failure.
//
// The answer to an un-REGISTER that the application asked for is reported
// no sooner than kUnregReportHoldMs after it asked: an application that
// deletes the account right after asking (as the tool does at its end)
// finds the report pending, and the delete drops it, however fast the
// registrar answered.
//
// Lifetime: a client is a libre object (mem_new: mem_zalloc with a destructor). Its
// account holds one reference; a request in flight holds one (`inflight`),
// handed to the response handler when the request ends; a report holds one
// while on_reg_state2 runs. An account that lets go of its client detaches
// it: no more reports, and an un-REGISTER on its way keeps it alive until
// answered. Every live client is on Engine::reg_clients (not an owner), so
// that sipua_destroy can wait for and then end their requests.
#include <climits>
#include <cstring>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "digest_offer.h"
#include "reg_binding.h"
#include "transport.h"

namespace sipua {

namespace {

constexpr uint64_t kUnregReportHoldMs = 500;

}  // namespace

// A registration result as on_reg_state2 gets it.
struct RegReport {
    sipua_status_t status = SIPUA_SUCCESS;
    int code = 0;
    std::string reason;
    mem_ptr<sip_msg> msg;  // the response; none for a time-out or transport error
    int expiration = -1;
};

struct RegClient {
    Engine* e = nullptr;
    le link{};               // in Engine::reg_clients
    int acc_id = -1;
    bool detached = false;   // the account let go: no reports
    bool reporting = false;  // on_reg_state2 runs
    mem_ptr<RegClient> inflight;  // the reference of the request in flight
    sip_dialog* dlg = nullptr;
    sip_auth* auth = nullptr;
    struct sip_request* req = nullptr;
    tmr t{};
    bool registered = false;
    bool cur_unreg = false;  // the request in flight is an un-REGISTER
    uint64_t unreg_asked_ms = 0;  // when the application asked for it; 0: not asked
    RegReport held;          // the un-REGISTER's report while rc->t holds it
    int challenges = 0;
    bool raised = false;     // this attempt was refused 423 and sent again
    int failures = 0;
    std::string reg_uri, id_uri, cuser;
    OwnContact contact;      // as the last request wrote it
    std::string dlg_id;      // the bare id URI, To and From of the dialog
    unsigned expires = 300, delay_before_refresh = 5, retry_interval = 300, first_retry = 0;
    unsigned min_expires = 0;  // the registrar's Min-Expires, from its last 423
    unsigned unreg_timeout = 4000;  // ms
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> creds;  // realm, user, pass

    explicit RegClient(Engine* eng) : e(eng) {
        tmr_init(&t);
        list_append(&e->reg_clients, &link, this);
    }
    ~RegClient() {
        list_unlink(&link);
        tmr_cancel(&t);
        mem_deref(req);
        mem_deref(auth);
        mem_deref(dlg);
    }
    RegClient(const RegClient&) = delete;
    RegClient& operator=(const RegClient&) = delete;
};

namespace {

mem_ptr<RegClient> ref(RegClient* rc) { return mem_ptr<RegClient>(static_cast<RegClient*>(mem_ref(rc))); }

// Ends the request in flight without its report. The caller holds another
// reference.
void drop_request(RegClient* rc) {
    rc->req = static_cast<struct sip_request*>(mem_deref(rc->req));
    rc->inflight.reset();
}

int auth_h(char** username, char** password, const char* realm, void* arg) {
    auto* rc = static_cast<RegClient*>(arg);
    for (auto& c : rc->creds) {
        if (c.first != "*" && c.first != realm) continue;
        int err = str_dup(username, c.second.first.c_str());
        if (!err) err = str_dup(password, c.second.second.c_str());
        return err;
    }
    return EAUTH;
}

void resp_h(int err, const sip_msg* msg, void* arg);
void tmr_h(void* arg);

// The expiry a REGISTER asks for.
unsigned asked(const RegClient* rc) {
    if (rc->cur_unreg) return 0;
    return rc->expires > rc->min_expires ? rc->expires : rc->min_expires;
}

int send_h(enum sip_transp tp, const sa* src, const sa* dst, mbuf* mb, void* arg) {
    (void)dst;
    auto* rc = static_cast<RegClient*>(arg);
    unsigned exp = asked(rc);
    rc->contact.user = rc->cuser;
    rc->contact.addr = *src;
    rc->contact.sent = true;
    if (rc->cuser.empty())
        return mbuf_printf(mb, "Contact: <sip:%J%s>;expires=%u\r\n", src, sip_transp_param(tp),
                           exp);
    return mbuf_printf(mb, "Contact: <sip:%s@%J%s>;expires=%u\r\n", rc->cuser.c_str(), src,
                       sip_transp_param(tp), exp);
}

// The dialog is made by the first request whose registrar resolves and kept
// after, so that later requests keep its Call-ID, CSeq and route.
int open_dialog(RegClient* rc) {
    if (rc->dlg) return 0;
    sa addr;
    std::string route;
    int err = next_hop(rc->reg_uri, &addr, &route);
    if (err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) return EADDRNOTAVAIL;
    const char* routev[] = {route.c_str()};
    uint32_t routec = route.empty() ? 0 : 1;
    return sip_dialog_alloc(&rc->dlg, rc->reg_uri.c_str(), rc->dlg_id.c_str(), nullptr,
                            rc->dlg_id.c_str(), routec ? routev : nullptr, routec);
}

int send_request(RegClient* rc) {
    if (int err = open_dialog(rc)) return err;
    unsigned exp = asked(rc);
    tls_expect_host(rc->e, rc->reg_uri);
    // The request's reference, taken first: its handler takes it over. The
    // caller holds another one, so dropping it on failure frees nothing.
    rc->inflight = ref(rc);
    int err = sip_drequestf(&rc->req, rc->e->stack.get(), true, "REGISTER", rc->dlg, 0, rc->auth,
                            send_h, resp_h, rc,
                            "Expires: %u\r\n"
                            "Content-Length: 0\r\n"
                            "\r\n",
                            exp);
    if (err) rc->inflight.reset();
    return err;
}

// Raises on_reg_state2 unless the account is gone. Returns false when the
// account let go of the client during the report: the caller leaves it.
bool raise_report(RegClient* rc, const RegReport& r) {
    Engine* e = rc->e;
    if (rc->detached || !e->cb.on_reg_state2) return true;
    if (rc->acc_id < 0 || !e->accounts[rc->acc_id]) return true;
    MsgView view;
    if (r.msg) view.from_rx(r.msg.get());
    std::string rtext = r.reason;
    sipua_regc_cbparam p{};
    p.status = r.status;
    p.code = r.code;
    p.reason = sipua_str_t{rtext.data(), static_cast<ptrdiff_t>(rtext.size())};
    p.rdata = r.msg ? &view.rdata : nullptr;
    p.expiration = r.expiration;
    p.contact_cnt = 0;
    p.is_unreg = rc->cur_unreg ? SIPUA_TRUE : SIPUA_FALSE;
    sipua_reg_info info{};
    info.cbparam = &p;
    info.regc = rc;
    info.renew = rc->cur_unreg ? SIPUA_FALSE : SIPUA_TRUE;
    elog(4, "account %d: registration %s %d %s", rc->acc_id, r.status ? "failed" : "result",
         r.code, rtext.c_str());
    mem_ptr<RegClient> hold = ref(rc);
    rc->reporting = true;
    e->cb.on_reg_state2(rc->acc_id, &info);
    rc->reporting = false;
    return !rc->detached;
}

void held_report_h(void* arg) {
    auto* rc = static_cast<RegClient*>(arg);
    RegReport r = std::move(rc->held);
    rc->held = RegReport{};
    (void)raise_report(rc, r);
}

// The report of the request that has just ended: at once, or for the
// answer to an un-REGISTER that the application asked for, once the hold
// since its asking is over (on rc->t: a new request or the account's
// delete cancels it). Returns as raise_report does.
bool report(RegClient* rc, sipua_status_t status, int code, const std::string& reason,
            const sip_msg* msg, int expiration) {
    RegReport r;
    r.status = status;
    r.code = code;
    r.reason = reason;
    if (msg) r.msg.reset(static_cast<sip_msg*>(mem_ref(const_cast<sip_msg*>(msg))));
    r.expiration = expiration;
    uint64_t now = now_ms();
    uint64_t due = rc->unreg_asked_ms + kUnregReportHoldMs;
    if (!rc->cur_unreg || !rc->unreg_asked_ms || now >= due) return raise_report(rc, r);
    rc->held = std::move(r);
    tmr_start(&rc->t, due - now, held_report_h, rc);
    return true;
}

bool retryable(int code) {
    return code == 408 || code == 480 || (code >= 500 && code < 700);
}

void schedule_retry(RegClient* rc) {
    unsigned s = rc->retry_interval;
    if (rc->failures == 1 && rc->first_retry) s = rc->first_retry;
    if (s == 0) return;
    tmr_start(&rc->t, static_cast<uint64_t>(s) * 1000, tmr_h, rc);
}

void resp_h(int err, const sip_msg* msg, void* arg) {
    auto* rc = static_cast<RegClient*>(arg);
    if (!err && msg && msg->scode < 200) return;
    // The request has ended (libre cleared rc->req), unless re-sent below;
    // its reference keeps the client alive to the end of this handler.
    mem_ptr<RegClient> hold = std::move(rc->inflight);
    if (err || !msg) {
        int code = err == ETIMEDOUT ? 408 : 503;
        ++rc->failures;
        bool was_unreg = rc->cur_unreg;
        if (!report(rc, err == ETIMEDOUT ? SIPUA_ETIMEDOUT : SIPUA_ETRANSPORT, code,
                    err == ETIMEDOUT ? "Request Timeout" : "Service Unavailable", nullptr, -1))
            return;
        if (!was_unreg && !rc->detached) schedule_retry(rc);
        return;
    }
    int code = msg->scode;
    std::string reason = to_string(msg->reason);
    if (code == 401 || code == 407) {
        // The first challenge to a request is answered afresh: credentials
        // kept from an earlier challenge (a refresh) carry a nonce the server
        // may have retired since. The answer to a second one is left to
        // libre, which takes it only for a stale nonce or a realm not yet
        // answered; a challenge to credentials just computed for the same
        // realm means they are wrong. No third answer: no loop.
        int n = ++rc->challenges;
        // libre reads only the challenges we can answer (over UDP the wire
        // has taken the others out already).
        DigestOffer offer = digest_offer(msg);
        if (offer.any && !offer.answerable) {
            elog(2, "account %d: the registrar's challenge offers only %s, which cannot be "
                    "answered (MD5 only)", rc->acc_id, offer.refused.c_str());
            (void)report(rc, SIPUA_ENOTSUP, code, reason, msg, -1);
            return;
        }
        int aerr = EAUTH;
        if (n == 1) sip_auth_reset(rc->auth);
        if (n <= 2) aerr = sip_auth_authenticate(rc->auth, offer.any ? offer.answerable.get() : msg);
        if (!aerr && !send_request(rc)) return;
        sipua_status_t st = n == 1 && aerr == EAUTH ? SIPUA_ENOCRED : SIPUA_EAUTH;
        (void)report(rc, st, code, reason, msg, -1);
        return;
    }
    rc->challenges = 0;
    if (code == 423 && !rc->cur_unreg && !rc->raised) {
        // Once per attempt: a second 423 is reported below.
        unsigned min = min_expires(msg);
        rc->raised = true;
        if (min > asked(rc)) {
            rc->min_expires = min;
            if (!send_request(rc)) return;
        }
    }
    if (code >= 300) {
        ++rc->failures;
        bool was_unreg = rc->cur_unreg;
        if (!report(rc, SIPUA_SUCCESS, code, reason, msg, -1)) return;
        if (!was_unreg && !rc->detached && retryable(code)) schedule_retry(rc);
        return;
    }
    if (rc->cur_unreg) {
        rc->failures = 0;
        rc->registered = false;
        tmr_cancel(&rc->t);
        (void)report(rc, SIPUA_SUCCESS, code, reason, msg, 0);
        return;
    }
    unsigned exp = granted_expiry(msg, rc->contact, asked(rc));
    if (exp == 0) {
        // The registrar kept no binding of ours: a failed registration
        // although the answer is a 2xx (status set; code and response as
        // received), retried like a time-out.
        rc->registered = false;
        ++rc->failures;
        elog(4, "account %d: registrar kept no binding", rc->acc_id);
        if (!report(rc, SIPUA_EUNKNOWN, code, reason, msg, 0)) return;
        if (!rc->detached) schedule_retry(rc);
        return;
    }
    rc->failures = 0;
    rc->registered = true;
    uint64_t next = exp > rc->delay_before_refresh + 1 ? exp - rc->delay_before_refresh
                                                       : (exp > 1 ? exp / 2 : 1);
    tmr_start(&rc->t, next * 1000, tmr_h, rc);
    int shown = exp > INT_MAX ? INT_MAX : static_cast<int>(exp);
    (void)report(rc, SIPUA_SUCCESS, code, reason, msg, shown);
}

void tmr_h(void* arg) {
    auto* rc = static_cast<RegClient*>(arg);
    if (rc->req) return;
    rc->cur_unreg = false;
    rc->challenges = 0;
    rc->raised = false;
    if (send_request(rc)) {
        ++rc->failures;
        if (!report(rc, SIPUA_ETRANSPORT, 503, "Service Unavailable", nullptr, -1)) return;
        schedule_retry(rc);
    }
}

// The registrar's name did not resolve in reg_start: reported from the loop,
// as a transport failure, then retried like one.
void unresolved_h(void* arg) {
    auto* rc = static_cast<RegClient*>(arg);
    rc->cur_unreg = false;
    ++rc->failures;
    if (!report(rc, SIPUA_ETRANSPORT, 503, "Service Unavailable", nullptr, -1)) return;
    schedule_retry(rc);
}

}  // namespace

void reg_drop(mem_ptr<RegClient>& p) {
    RegClient* rc = p.get();
    if (!rc) return;
    rc->detached = true;
    tmr_cancel(&rc->t);
    drop_request(rc);
    p.reset();
}

// Copies the account's registration settings into its client.
void reg_configure(RegClient* rc, Engine* e, const Account* acc) {
    const sipua_acc_config& c = acc->cfg.cfg;
    rc->reg_uri = uri_for_account(e, acc, acc->cfg.reg_uri);
    rc->id_uri = acc->cfg.id;
    rc->cuser = acc->contact_user;
    rc->expires = c.reg_timeout ? c.reg_timeout : 300;
    rc->delay_before_refresh = c.reg_delay_before_refresh;
    rc->retry_interval = c.reg_retry_interval;
    rc->first_retry = c.reg_first_retry_interval;
    rc->unreg_timeout = c.unreg_timeout;
    rc->creds.clear();
    for (unsigned i = 0; i < c.cred_count; ++i)
        rc->creds.push_back({acc->cfg.realm[i], {acc->cfg.username[i], acc->cfg.data[i]}});
}

sipua_status_t reg_start(Engine* e, Account* acc) {
    reg_drop(acc->reg);
    acc->reg = mem_new<RegClient>(e);
    RegClient* rc = acc->reg.get();
    if (!rc) return SIPUA_ENOMEM;
    rc->acc_id = acc->id;
    reg_configure(rc, e, acc);
    // The id may be in name-addr form: the dialog wants the bare URIs.
    std::string id = rc->id_uri;
    auto lt = id.find('<'), gt = id.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        id = id.substr(lt + 1, gt - lt - 1);
    rc->dlg_id = id;
    sipua_status_t st = SIPUA_SUCCESS;
    rc->cur_unreg = false;
    int err = sip_auth_alloc(&rc->auth, auth_h, rc, false);
    if (!err) err = open_dialog(rc);
    if (err == EADDRNOTAVAIL) tmr_start(&rc->t, 0, unresolved_h, rc);
    else if (err) st = SIPUA_EINVALIDURI;
    else if (send_request(rc)) st = SIPUA_ETRANSPORT;
    if (st != SIPUA_SUCCESS) reg_drop(acc->reg);
    return st;
}

sipua_status_t reg_update(Engine* e, Account* acc) {
    RegClient* rc = acc->reg.get();
    if (!rc) return SIPUA_SUCCESS;
    auto creds = rc->creds;
    unsigned expires = rc->expires;
    reg_configure(rc, e, acc);
    if (creds == rc->creds && expires == rc->expires) return SIPUA_SUCCESS;
    if (!rc->registered && !rc->req) return SIPUA_SUCCESS;  // the next attempt takes them
    // Registered, or on the way: register again at once with the new ones.
    sip_auth_reset(rc->auth);
    return reg_send(e, acc, true);
}

sipua_status_t reg_send(Engine* e, Account* acc, bool renew) {
    (void)e;
    RegClient* rc = acc->reg.get();
    if (!rc) return SIPUA_EINVALIDOP;
    tmr_cancel(&rc->t);
    drop_request(rc);  // drops a pending report
    rc->cur_unreg = !renew;
    rc->unreg_asked_ms = renew ? 0 : now_ms();
    rc->challenges = 0;
    rc->raised = false;
    return send_request(rc) ? SIPUA_ETRANSPORT : SIPUA_SUCCESS;
}

void reg_orphan(Engine* e, Account* acc) {
    (void)e;
    mem_ptr<RegClient> rc = std::move(acc->reg);
    if (!rc) return;
    rc->detached = true;
    tmr_cancel(&rc->t);
    if (rc->reporting) {
        // Deleted from its own report: nothing more to send.
        drop_request(rc.get());
        return;
    }
    // An un-REGISTER on its way keeps the client until answered.
    if (rc->req && rc->cur_unreg) return;
    bool was_registered = rc->registered;
    drop_request(rc.get());
    if (was_registered) {
        rc->cur_unreg = true;
        rc->challenges = 0;
        (void)send_request(rc.get());
    }
}

void reg_destroy_all(Engine* e) {
    for (auto& a : e->accounts) {
        if (!a || !a->reg) continue;
        RegClient* rc = a->reg.get();
        tmr_cancel(&rc->t);
        if (rc->req && rc->cur_unreg) continue;  // already on its way
        bool was_registered = rc->registered;
        drop_request(rc);
        if (was_registered) {
            rc->cur_unreg = true;
            rc->unreg_asked_ms = 0;
            rc->challenges = 0;
            (void)send_request(rc);
        }
    }
}

bool reg_pending(Engine* e) {
    for (le* l = list_head(&e->reg_clients); l; l = l->next)
        if (static_cast<RegClient*>(l->data)->req) return true;
    return false;
}

unsigned reg_wait_ms(Engine* e) {
    unsigned ms = 0;
    bool any = false;
    for (le* l = list_head(&e->reg_clients); l; l = l->next) {
        auto* rc = static_cast<RegClient*>(l->data);
        any = true;
        if (rc->unreg_timeout > ms) ms = rc->unreg_timeout;
    }
    return any ? ms : 4000;
}

void reg_release_all(Engine* e) {
    for (auto& a : e->accounts) a.reset();
    // What is left are detached clients whose un-REGISTER was not answered.
    le* l = list_head(&e->reg_clients);
    while (l) {
        auto* rc = static_cast<RegClient*>(l->data);
        l = l->next;
        mem_ptr<RegClient> hold = ref(rc);
        drop_request(rc);
    }
    e->default_acc = SIPUA_INVALID_ID;
}

}  // namespace sipua
