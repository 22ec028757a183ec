// The engine's loop: the worker thread that runs libre, the lock that other
// threads take to call into it, and the deferred release of libre objects.
#include <chrono>
#include <future>
#include <mutex>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "transport.h"
#include "media.h"

namespace sipua {

std::atomic<Engine*> g_engine{nullptr};

namespace {
thread_local int t_depth = 0;
thread_local bool t_loop = false;
thread_local bool t_destroyer = false;  // this thread runs sipua_destroy

enum { MQ_POKE = 0, MQ_QUIT = 1 };

void mq_handler(int id, void* data, void* arg) {
    (void)data;
    (void)arg;
    if (id == MQ_QUIT) re_cancel();
}

void reap_handler(void* arg) {
    auto* e = static_cast<Engine*>(arg);
    std::vector<mem_ptr<void>> objs;
    objs.swap(e->reap);
}
}  // namespace

EngineLock::EngineLock() {
    if (t_loop || t_depth > 0) return;
    re_thread_enter();
    entered_ = true;
    ++t_depth;
}

EngineLock::~EngineLock() {
    if (!entered_) return;
    --t_depth;
    Engine* e = g_engine.load();
    if (e) engine_poke(e);
    re_thread_leave();
}

bool EngineLock::held() { return t_loop || t_depth > 0; }
bool EngineLock::on_loop() { return t_loop; }
void EngineLock::mark_loop_thread(bool on) { t_loop = on; }

uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Engine* engine_get(sipua_status_t* status) {
    Engine* e = g_engine.load();
    if (!e) {
        if (status) *status = SIPUA_ENOTSTARTED;
        return nullptr;
    }
    if (e->destroying.load() && !t_destroyer) {
        if (status) *status = SIPUA_ENOTSTARTED;
        return nullptr;
    }
    return e;
}

Engine* engine_get_to_start(sipua_status_t* status) {
    Engine* e = engine_get(status);
    if (e && e->destroying.load()) {
        if (status) *status = SIPUA_ENOTSTARTED;
        return nullptr;
    }
    return e;
}

void engine_reap(Engine* e, void* obj) {
    if (!obj) return;
    e->reap.emplace_back(obj);
    tmr_start(&e->reap_tmr, 0, reap_handler, e);
}

void engine_release(Engine* e, void* obj) {
    if (t_loop) engine_reap(e, obj);
    else mem_deref(obj);
}

void engine_poke(Engine* e) {
    if (e->mq && !t_loop) (void)mqueue_push(e->mq.get(), MQ_POKE, nullptr);
}

std::string to_string(const sipua_str_t* s) {
    if (!s || !s->ptr || s->slen <= 0) return std::string();
    return std::string(s->ptr, static_cast<size_t>(s->slen));
}
std::string to_string(const sipua_str_t& s) { return to_string(&s); }
std::string to_string(const pl& p) {
    if (!p.p || p.l == 0) return std::string();
    return std::string(p.p, p.l);
}

namespace {

std::once_flag g_libre_once;

void worker_main(Engine* e, std::promise<int>* ready) {
    EngineLock::mark_loop_thread(true);
    int err = mqueue_alloc(mem_out(e->mq), mq_handler, e);
    ready->set_value(err);
    if (!err) (void)re_main(nullptr);
    EngineLock::mark_loop_thread(false);
}

void on_dtmf(int call_id, int digit) {
    Engine* e = g_engine.load();
    if (!e || !e->cb.on_dtmf_digit) return;
    e->cb.on_dtmf_digit(call_id, digit);
}

}  // namespace

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_create() {
    if (g_engine.load()) return SIPUA_EEXISTS;
    int err = 0;
    std::call_once(g_libre_once, [&err] {
        err = libre_init();
        elog_capture_libre();
    });
    if (err) return SIPUA_ENOSYS;
    auto e = std::make_unique<Engine>();
    tmr_init(&e->reap_tmr);
    std::promise<int> ready;
    auto fut = ready.get_future();
    e->worker = std::thread(worker_main, e.get(), &ready);
    if (fut.get() != 0) {
        e->worker.join();
        return SIPUA_ENOSYS;
    }
    g_engine.store(e.release());  // owned from here by sipua_destroy
    return SIPUA_SUCCESS;
}

namespace {

void trace_handler(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst,
                   const uint8_t* pkt, size_t len, void* arg) {
    (void)arg;
    if (!tx && wire_is_probe(src, dst, pkt, len)) return;
    Engine* e = g_engine.load();
    // Over UDP the socket's helper has dropped refused requests already.
    if (!tx && tp != SIP_TRANSP_UDP && e && gate_refuses_text(e, src, pkt, len)) return;
    std::string sent;
    if (tx && tp == SIP_TRANSP_UDP) {
        // Logged as the socket's helper puts it on the wire.
        sent.assign(reinterpret_cast<const char*>(pkt), len);
        if (wire_rewrite_response(sent)) {
            pkt = reinterpret_cast<const uint8_t*>(sent.data());
            len = sent.size();
        }
    }
    elog_sip(tx, src, dst, pkt, len);
    if (!tx && e) {
        call_trace_rx(e, pkt, len);
        call_bye_trace_rx(e, pkt, len);
    }
}

void sip_exit_handler(void* arg) { (void)arg; }

// Releases the SIP stack and its listeners in this order: the session
// socket (closing what sessions are left), the listeners, the stack (its
// transactions closed first). What was never made is skipped.
void sip_release(Engine* e) {
    if (e->sock) sipsess_close_all(e->sock.get());
    e->sock.reset();
    e->lsnr.reset();
    e->fork_lsnr.reset();
    e->gate_lsnr.reset();
    e->stray_resp.reset();
    e->stray_req.reset();
    if (e->stack) sip_close(e->stack.get(), true);
    e->stack.reset();
}

// An optional "ip:port" of the media relay; an empty text leaves out unset.
bool relay_addr_parse(const sipua_str_t& text, sa* out) {
    if (!text.ptr || text.slen <= 0) return true;
    return sa_decode(out, text.ptr, static_cast<size_t>(text.slen)) == 0 && sa_af(out) == AF_INET &&
           sa_port(out) != 0;
}

}  // namespace

sipua_status_t sipua_init(const sipua_config* ua_cfg, const sipua_logging_config* log_cfg,
                          const sipua_media_config* media_cfg) {
    ResolveAhead ahead(ua_cfg ? to_string(ua_cfg->sip_server) : std::string());
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (e->inited) return SIPUA_EINVALIDOP;

    sipua_config ucfg;
    if (ua_cfg) ucfg = *ua_cfg;
    else sipua_config_default(&ucfg);
    if (ucfg.use_srtp < SIPUA_MEDIA_SRTP_DISABLED || ucfg.use_srtp > SIPUA_MEDIA_SRTP_MANDATORY)
        return SIPUA_EINVAL;
    if (ucfg.max_calls == 0 || ucfg.max_calls > SIPUA_MAX_CALLS) return SIPUA_EINVAL;

    sipua_logging_config lcfg;
    if (log_cfg) lcfg = *log_cfg;
    else sipua_logging_config_default(&lcfg);
    sipua_media_config mcfg;
    if (media_cfg) mcfg = *media_cfg;
    else sipua_media_config_default(&mcfg);

    sa relay_sdp{}, relay_peer{};
    if (!relay_addr_parse(mcfg.sdp_rtp_addr, &relay_sdp) ||
        !relay_addr_parse(mcfg.rtp_peer_addr, &relay_peer))
        return SIPUA_EINVAL;
    mcfg.sdp_rtp_addr = mcfg.rtp_peer_addr = sipua_str_t{};

    elog_open(&lcfg);
    e->sdp_rtp_addr = relay_sdp;
    e->rtp_peer_addr = relay_peer;
    e->user_agent = to_string(ucfg.user_agent);
    if (e->user_agent.empty()) e->user_agent = "sipua/1.0";
    e->max_calls = ucfg.max_calls;
    e->cb = ucfg.cb;
    e->media_cfg = mcfg;
    g_default_srtp.store(ucfg.use_srtp);
    e->calls.clear();
    e->calls.resize(e->max_calls);
    for (unsigned i = 0; i < e->max_calls; ++i) e->calls[i].id = static_cast<int>(i);

    (void)gate_set_server(e, to_string(ucfg.sip_server));
    int err = sip_alloc(mem_out(e->stack), nullptr, 32, 32, 32, e->user_agent.c_str(),
                        sip_exit_handler, e);
    if (!err) err = gate_listen(e);
    if (!err) err = sip_listen(e->lsnr.out(), e->stack.get(), true, call_request_handler, e);
    if (!err)
        err = sip_listen(e->fork_lsnr.out(), e->stack.get(), false, call_fork_response, e);
    if (!err)
        err = sipsess_listen(mem_out(e->sock), e->stack.get(), 32, call_connect_handler, e);
    if (!err) err = wire_listen(e);
    if (err) {
        sip_release(e);
        elog_close();
        return SIPUA_ENOMEM;
    }
    sip_set_trace_handler(e->stack.get(), trace_handler);

    e->media = std::make_unique<Media>(mcfg, on_dtmf);
    e->media->start();
    e->inited = true;
    elog(3, "engine initialised: max_calls=%u user_agent=\"%s\"", e->max_calls,
         e->user_agent.c_str());
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_start() {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!e->inited) return SIPUA_EINVALIDOP;
    e->started = true;
    return SIPUA_SUCCESS;
}

namespace {

uint64_t g_wait_deadline = 0;
tmr g_wait_tmr;

// Un-REGISTERs unanswered, or released sessions whose last transaction
// (a BYE, or the INVITE that a CANCEL ends with its 487 and our ACK) still
// runs: each such session holds a reference to the session socket.
bool sip_pending(Engine* e) {
    return reg_pending(e) || (e->sock && mem_nrefs(e->sock.get()) > 1);
}

void unreg_wait_tick(void* arg) {
    auto* e = static_cast<Engine*>(arg);
    if (!sip_pending(e) || now_ms() >= g_wait_deadline) {
        re_cancel();
        return;
    }
    tmr_start(&g_wait_tmr, 20, unreg_wait_tick, e);
}

}  // namespace

// Entry rule against other application threads: every facade entry holds
// the loop (EngineLock) while it finds and uses the engine, and sets nothing
// once `destroying` is set, except that sipua_cancel_timer still takes its
// timer off (none fires any more). sipua_destroy sets it under the loop, and
// clears g_engine under the loop before the engine is freed, so an entry
// either finishes with the engine alive or finds none. The callbacks that
// destroy raises on its own thread may still end things (hang-ups,
// rejections, un-REGISTERs), but every entry that starts something is
// refused there too (engine_get_to_start).
//
// Refused from the engine's own threads and from inside any callback: the
// threads it joins (or the loop it waits for) would be this thread itself,
// or would wait for the loop lock that this thread holds.
sipua_status_t sipua_destroy() {
    if (EngineLock::held() || Media::on_own_thread()) return SIPUA_EINVALIDOP;
    Engine* e = nullptr;
    {
        EngineLock lock;
        e = g_engine.load();
        if (!e) return SIPUA_ENOTSTARTED;
        if (e->destroying.exchange(true)) return SIPUA_EINVALIDOP;
        t_destroyer = true;
        // Calls end here, on this thread, before the un-REGISTERs: their BYE
        // and CANCEL go first, their DISCONNECTED reports with them.
        call_hangup_all_now(e);
        if (e->inited) reg_destroy_all(e);
        (void)mqueue_push(e->mq.get(), MQ_QUIT, nullptr);
    }
    e->worker.join();

    // This thread now runs the loop until the un-REGISTERs are answered and
    // the released sessions have finished (at most the accounts'
    // unreg_timeout); the reports arrive here.
    EngineLock::mark_loop_thread(true);
    if (e->inited && sip_pending(e)) {
        g_wait_deadline = now_ms() + reg_wait_ms(e);
        tmr_init(&g_wait_tmr);
        tmr_start(&g_wait_tmr, 20, unreg_wait_tick, e);
        (void)re_main(nullptr);
        tmr_cancel(&g_wait_tmr);
    }
    // The media threads end first: their callbacks may enter the engine.
    if (e->media) e->media->stop();
    std::unique_ptr<Engine> owner;
    re_thread_enter();  // the loop has stopped; entries of other threads wait
    reg_release_all(e);
    timers_release(e);
    for (auto& c : e->calls) {
        c.sess.reset();
        c.invite.reset();
        c.sdp.reset();
        c.ctx.reset();
        c = Call{};
    }
    tmr_cancel(&e->reap_tmr);
    e->reap.clear();
    e->refused.flush();
    sip_release(e);
    e->tls_ctx.reset();
    e->mq.reset();
    e->media.reset();
    EngineLock::mark_loop_thread(false);
    t_destroyer = false;
    g_engine.store(nullptr);
    owner.reset(e);
    g_default_srtp.store(SIPUA_MEDIA_SRTP_DISABLED);
    elog(3, "engine destroyed");
    elog_close();
    re_thread_leave();
    return SIPUA_SUCCESS;
}
