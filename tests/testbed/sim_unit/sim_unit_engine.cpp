#include "sim_unit_engine.h"

#include "platform/clock.h"
#include "sim_unit_events.h"
#include "sipua/sipua.h"

namespace {

sipua_str_t str_of(std::string& s) { return {s.data(), static_cast<ptrdiff_t>(s.size())}; }

std::string text_of(const sipua_str_t& s) {
    return s.ptr && s.slen > 0 ? std::string(s.ptr, static_cast<size_t>(s.slen)) : std::string();
}

std::string failed(const char* what, sipua_status_t st) {
    char buf[120];
    return std::string(what) + " failed: " + text_of(sipua_strerror(st, buf, sizeof buf));
}

void on_reg_state2(sipua_acc_id, sipua_reg_info* info) {
    if (!info || !info->cbparam || info->cbparam->is_unreg || !info->renew) return;
    int code = info->cbparam->code;
    sim_unit_event ev;
    ev.kind = code / 100 == 2 ? SIM_UNIT_EV_REGISTERED : SIM_UNIT_EV_REG_FAILED;
    ev.code = code;
    sim_unit_events_push(ev);
}

void on_incoming_call(sipua_acc_id, sipua_call_id call_id, sipua_rx_data*) {
    sim_unit_event ev;
    ev.kind = SIM_UNIT_EV_INCOMING;
    ev.call_id = call_id;
    sipua_call_info info;
    if (sipua_call_get_info(call_id, &info) == SIPUA_SUCCESS) ev.text = text_of(info.remote_info);
    sim_unit_events_push(ev);
}

void on_call_state(sipua_call_id call_id, sipua_event*) {
    sipua_call_info info;
    if (sipua_call_get_info(call_id, &info) != SIPUA_SUCCESS) return;
    sim_unit_event ev;
    ev.kind = SIM_UNIT_EV_CALL_STATE;
    ev.call_id = call_id;
    ev.state = info.state;
    ev.code = info.last_status;
    sim_unit_events_push(ev);
}

void on_dtmf_digit(sipua_call_id call_id, int digit) {
    sim_unit_event ev;
    ev.kind = SIM_UNIT_EV_DIGIT;
    ev.call_id = call_id;
    ev.digit = static_cast<char>(digit);
    ev.ms = platform_monotonic_ms();
    sim_unit_events_push(ev);
}

// The URI of an account, as the engine made it.
std::string account_uri(sipua_acc_id id) {
    sipua_pool_t* pool = sipua_pool_create("sim_unit", 1024, 1024);
    sipua_acc_config cfg;
    std::string uri;
    if (pool && sipua_acc_get_config(id, pool, &cfg) == SIPUA_SUCCESS) uri = text_of(cfg.id);
    if (pool) sipua_pool_release(pool);
    return uri;
}

// An account with the given address; registers when reg_uri is not empty.
sipua_status_t add_account(std::string id, std::string reg_uri, const sim_unit_options& opts,
                           sipua_acc_id* out) {
    sipua_acc_config cfg;
    sipua_acc_config_default(&cfg);
    cfg.id = str_of(id);
    cfg.reg_uri = str_of(reg_uri);
    cfg.register_on_acc_add = reg_uri.empty() ? SIPUA_FALSE : SIPUA_TRUE;
    cfg.reg_retry_interval = 0;
    std::string realm = "*", scheme = "Digest", user = opts.user, password = opts.sip_password;
    if (!user.empty()) {
        cfg.cred_count = 1;
        cfg.cred_info[0].realm = str_of(realm);
        cfg.cred_info[0].scheme = str_of(scheme);
        cfg.cred_info[0].username = str_of(user);
        cfg.cred_info[0].data_type = SIPUA_CRED_DATA_PLAIN_PASSWD;
        cfg.cred_info[0].data = str_of(password);
    }
    return sipua_acc_add(&cfg, SIPUA_FALSE, out);
}

// "host:port" of a URI without user part, bare or in angle brackets
// ("<sip:127.0.0.1:5062>").
std::string host_port_of(const std::string& uri) {
    size_t start = uri.find("sip:");
    start = start == std::string::npos ? 0 : start + 4;
    size_t end = uri.find_first_of(">;", start);
    return uri.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace

std::string sim_unit_engine_start(const sim_unit_options& opts, sim_unit_engine* eng) {
    sipua_status_t st = sipua_create();
    if (st != SIPUA_SUCCESS) return failed("engine create", st);
    sipua_config cfg;
    sipua_config_default(&cfg);
    std::string agent = "Vesk Sim Unit";
    cfg.user_agent = str_of(agent);
    cfg.max_calls = 4;
    cfg.cb.on_reg_state2 = on_reg_state2;
    cfg.cb.on_incoming_call = on_incoming_call;
    cfg.cb.on_call_state = on_call_state;
    cfg.cb.on_dtmf_digit = on_dtmf_digit;
    sipua_logging_config log_cfg;
    sipua_logging_config_default(&log_cfg);
    log_cfg.level = 0;
    log_cfg.console_level = 0;
    sipua_media_config media_cfg;
    sipua_media_config_default(&media_cfg);
    std::string sdp_rtp = opts.sdp_rtp_addr, rtp_peer = opts.rtp_peer_addr;
    media_cfg.sdp_rtp_addr = str_of(sdp_rtp);
    media_cfg.rtp_peer_addr = str_of(rtp_peer);
    if ((st = sipua_init(&cfg, &log_cfg, &media_cfg)) != SIPUA_SUCCESS)
        return failed("engine init", st);

    sipua_transport_config tcfg;
    sipua_transport_config_default(&tcfg);
    tcfg.port = opts.port;
    std::string bound = opts.address;
    tcfg.bound_addr = str_of(bound);
    sipua_transport_id tid = -1;
    if ((st = sipua_transport_create(SIPUA_TRANSPORT_UDP, &tcfg, &tid)) != SIPUA_SUCCESS)
        return failed("UDP transport", st);
    if ((st = sipua_start()) != SIPUA_SUCCESS) return failed("engine start", st);
    if ((st = sipua_set_null_snd_dev()) != SIPUA_SUCCESS) return failed("null sound device", st);

    // The local account gives the bound address and port.
    sipua_acc_id local = -1;
    if ((st = sipua_acc_add_local(tid, SIPUA_TRUE, &local)) != SIPUA_SUCCESS)
        return failed("local account", st);
    std::string here = host_port_of(account_uri(local));

    if (!opts.server.empty()) {
        eng->address = "sip:" + opts.user + "@" + opts.server;
        eng->registering = true;
        st = add_account(eng->address, "sip:" + opts.server, opts, &eng->acc_id);
        if (st != SIPUA_SUCCESS) return failed("registering account", st);
    } else if (!opts.user.empty()) {
        eng->address = "sip:" + opts.user + "@" + here;
        st = add_account(eng->address, "", opts, &eng->acc_id);
        if (st != SIPUA_SUCCESS) return failed("account", st);
    } else {
        eng->address = "sip:" + here;
        eng->acc_id = local;
    }
    eng->call_acc_id = eng->acc_id;
    if (!opts.from_user.empty()) {
        std::string host = opts.server.empty() ? here : opts.server;
        st = add_account("sip:" + opts.from_user + "@" + host, "", opts, &eng->call_acc_id);
        if (st != SIPUA_SUCCESS) return failed("calling account", st);
    }
    return "";
}

void sim_unit_engine_stop() { sipua_destroy(); }
