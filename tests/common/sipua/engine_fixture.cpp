#include "engine_fixture.h"

#include <cstdlib>
#include <cstring>

Recorder* g_rec = nullptr;

void Recorder::add(EngineEvent ev) {
    ev.thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(std::move(ev));
    }
    cv_.notify_all();
}

bool Recorder::wait(const std::function<bool(const std::vector<EngineEvent>&)>& pred, int ms) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(events_); });
}

bool Recorder::wait_count(const std::string& kind, int id, size_t n, int ms) {
    return wait(
        [&](const std::vector<EngineEvent>& v) {
            size_t c = 0;
            for (auto& e : v) c += (e.kind == kind && (id < 0 || e.id == id)) ? 1 : 0;
            return c >= n;
        },
        ms);
}

std::vector<EngineEvent> Recorder::all() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
}

std::vector<EngineEvent> Recorder::of(const std::string& kind, int id) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<EngineEvent> out;
    for (auto& e : events_)
        if (e.kind == kind && e.id == id) out.push_back(e);
    return out;
}

std::vector<int> Recorder::states(int call_id) {
    std::vector<int> out;
    for (auto& e : all())
        if (e.kind == "state" && e.id == call_id) out.push_back(e.a);
    return out;
}

std::string Recorder::digits(int call_id) {
    std::string out;
    for (auto& e : all())
        if (e.kind == "dtmf" && e.id == call_id) out.push_back(static_cast<char>(e.a));
    return out;
}

int Recorder::first_incoming() {
    for (auto& e : all())
        if (e.kind == "incoming") return e.id;
    return -1;
}

void Recorder::clear() {
    std::lock_guard<std::mutex> g(mu_);
    events_.clear();
}

namespace {

void cb_state(sipua_call_id call_id, sipua_event* e) {
    sipua_call_info ci;
    EngineEvent ev{"state", call_id};
    if (sipua_call_get_info(call_id, &ci) == 0) {
        ev.a = ci.state;
        ev.b = ci.last_status;
    }
    if (e && e->body.tsx_state.src.rdata && e->body.tsx_state.src.rdata->msg_info.msg) {
        auto* m = e->body.tsx_state.src.rdata->msg_info.msg;
        ev.text = std::to_string(m->line.status.code) + (m->body ? " body" : " nobody");
    }
    if (g_rec) {
        g_rec->add(ev);
        if (g_rec->on_state) g_rec->on_state(call_id, ev.a);
    }
}

void cb_incoming(sipua_acc_id acc, sipua_call_id call_id, sipua_rx_data* rdata) {
    if (!g_rec) return;
    EngineEvent ev{"incoming", call_id, acc};
    if (rdata) ev.text.assign(rdata->msg_info.msg_buf, static_cast<size_t>(rdata->msg_info.len));
    g_rec->add(ev);
    if (g_rec->on_incoming) g_rec->on_incoming(acc, call_id);
}

void cb_media(sipua_call_id call_id) {
    sipua_call_info ci;
    EngineEvent ev{"media", call_id};
    if (sipua_call_get_info(call_id, &ci) == 0) {
        ev.a = ci.media_status;
        ev.b = ci.conf_slot;
    }
    if (g_rec) g_rec->add(ev);
}

void cb_dtmf(sipua_call_id call_id, int digit) {
    if (!g_rec) return;
    g_rec->add(EngineEvent{"dtmf", call_id, digit});
    if (g_rec->on_dtmf) g_rec->on_dtmf(call_id, digit);
}

void cb_reg(sipua_acc_id acc, sipua_reg_info* info) {
    EngineEvent ev{"reg", acc, info->cbparam->status, info->cbparam->code};
    ev.text.assign(info->cbparam->reason.ptr, static_cast<size_t>(info->cbparam->reason.slen));
    if (!info->renew) ev.text += " (unreg)";
    ev.expiry = info->cbparam->expiration;
    if (g_rec) g_rec->add(ev);
}

void cb_tsx(sipua_call_id call_id, sipua_transaction* tsx, sipua_event* e) {
    EngineEvent ev{"tsx", call_id, tsx->method.id, tsx->state};
    if (e->body.tsx_state.type == SIPUA_EVENT_RX_MSG && e->body.tsx_state.src.rdata)
        ev.text.assign(e->body.tsx_state.src.rdata->msg_info.msg_buf,
                       static_cast<size_t>(e->body.tsx_state.src.rdata->msg_info.len));
    if (g_rec) g_rec->add(ev);
}

void cb_pager(sipua_call_id call_id, const sipua_str_t* from, const sipua_str_t* to,
              const sipua_str_t* contact, const sipua_str_t* mime, const sipua_str_t* body) {
    auto text = [](const sipua_str_t* s) { return std::string(s->ptr, static_cast<size_t>(s->slen)); };
    EngineEvent ev{"pager", call_id};
    ev.text = text(from) + "|" + text(to) + "|" + text(contact) + "|" + text(mime) + "|" +
              text(body);
    if (g_rec) g_rec->add(ev);
}

}  // namespace

void EngineTest::SetUp() { g_rec = &rec; }

void EngineTest::TearDown() {
    if (running) {
        EXPECT_EQ(sipua_destroy(), 0);
    }
    running = false;
    g_rec = nullptr;
}

void EngineTest::start_engine(unsigned max_calls, sipua_transport_type_e type,
                              const sipua_tls_setting* tls) {
    ASSERT_EQ(sipua_create(), 0);
    running = true;
    sipua_config cfg;
    sipua_config_default(&cfg);
    cfg.max_calls = max_calls;
    cfg.use_srtp = srtp;
    cfg.user_agent = sipua_str(const_cast<char*>("sipua-test"));
    if (!sip_server.empty()) cfg.sip_server = sipua_str(sip_server.data());
    cfg.cb.on_call_state = cb_state;
    cfg.cb.on_incoming_call = cb_incoming;
    cfg.cb.on_call_media_state = cb_media;
    cfg.cb.on_dtmf_digit = cb_dtmf;
    cfg.cb.on_reg_state2 = cb_reg;
    cfg.cb.on_call_tsx_state = cb_tsx;
    cfg.cb.on_pager = cb_pager;
    sipua_logging_config log;
    sipua_logging_config_default(&log);
    log.console_level = 0;
    log.cb = log_cb;
    if (const char* f = std::getenv("SIPUA_TEST_LOG")) {
        log.log_filename = sipua_str(const_cast<char*>(f));
        log.log_file_flags = SIPUA_O_APPEND;
    }
    sipua_media_config media;
    sipua_media_config_default(&media);
    if (!rtp_peer_addr.empty()) media.rtp_peer_addr = sipua_str(rtp_peer_addr.data());
    ASSERT_EQ(sipua_init(&cfg, &log, &media), 0);
    sipua_transport_config tcfg;
    sipua_transport_config_default(&tcfg);
    tcfg.port = 0;
    tcfg.bound_addr = sipua_str(const_cast<char*>("127.0.0.1"));
    if (tls) tcfg.tls_setting = *tls;
    sipua_transport_id tid = -1;
    ASSERT_EQ(sipua_transport_create(type, &tcfg, &tid), 0);
    sipua_transport_info ti;
    ASSERT_EQ(sipua_transport_get_info(tid, &ti), 0);
    port = ti.local_name.port;
    ASSERT_GT(port, 0);
    ASSERT_EQ(sipua_set_null_snd_dev(), 0);
    ASSERT_EQ(sipua_acc_add_local(tid, SIPUA_TRUE, &local_acc), 0);
    ASSERT_EQ(sipua_start(), 0);
}

std::string EngineTest::self_uri(const char* user) const {
    std::string u = "sip:";
    if (user) u += std::string(user) + "@";
    return u + "127.0.0.1:" + std::to_string(port);
}

int EngineTest::dial_self_answered() {
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    std::string uri = self_uri();
    sipua_str_t suri{uri.data(), static_cast<ptrdiff_t>(uri.size())};
    sipua_call_id out = -1;
    if (sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out) != 0) return -1;
    return out;
}

sipua_str_t S(const std::string& s) {
    return sipua_str_t{const_cast<char*>(s.data()), static_cast<ptrdiff_t>(s.size())};
}

sipua_acc_config digest_account(const std::string& id, const std::string& reg,
                                const std::string& user, const std::string& password) {
    sipua_acc_config c;
    sipua_acc_config_default(&c);
    c.id = S(id);
    c.reg_uri = S(reg);
    c.cred_count = 1;
    c.cred_info[0].realm = sipua_str(const_cast<char*>("*"));
    c.cred_info[0].scheme = sipua_str(const_cast<char*>("Digest"));
    c.cred_info[0].username = S(user);
    c.cred_info[0].data = S(password);
    c.reg_retry_interval = 0;
    return c;
}
