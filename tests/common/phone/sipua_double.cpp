// The engine double: every engine call used by the phone layer, journaled.
#include "sipua_double.h"

#include <cstdio>
#include <cstring>

dbl_state dbl;

struct sipua_port {
    std::string kind;
};
struct sipua_snd_port {
    sipua_port* attached = nullptr;
};
struct sipua_pool_t {
    std::string name;
};

namespace {

sipua_status_t result_of(const char* name) {
    auto it = dbl.fail.find(name);
    return it == dbl.fail.end() ? SIPUA_SUCCESS : it->second;
}

sipua_status_t note(const char* name, const std::string& args = "") {
    dbl.journal.push_back(args.empty() ? std::string(name) : std::string(name) + " " + args);
    return result_of(name);
}

std::string text(const sipua_str_t& s) { return s.ptr && s.slen > 0 ? std::string(s.ptr, s.slen) : ""; }

void put(sipua_str_t* dst, char* buf, size_t size, const std::string& value) {
    std::snprintf(buf, size, "%s", value.c_str());
    dst->ptr = buf;
    dst->slen = static_cast<ptrdiff_t>(std::strlen(buf));
}

std::string num(long v) { return std::to_string(v); }

}  // namespace

void dbl_reset() { dbl = dbl_state{}; }

bool dbl_run_timer() {
    if (dbl.timers.empty()) return false;
    dbl_timer t = dbl.timers.front();
    dbl.timers.pop_front();
    t.entry->cb(nullptr, t.entry);
    return true;
}

std::vector<std::string> dbl_calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& j : dbl.journal)
        if (j.compare(0, prefix.size(), prefix) == 0) out.push_back(j);
    return out;
}

// ---------------------------------------------------------------- helpers of the engine

sipua_str_t sipua_str(char* str) { return sipua_str_t{str, str ? static_cast<ptrdiff_t>(std::strlen(str)) : 0}; }

sipua_str_t sipua_strerror(sipua_status_t status, char* buf, size_t bufsize) {
    std::snprintf(buf, bufsize, "double error %d", status);
    return sipua_str(buf);
}

// ---------------------------------------------------------------- lifecycle

sipua_status_t sipua_create() { return note("create"); }
sipua_status_t sipua_init(const sipua_config* ua, const sipua_logging_config* log, const sipua_media_config* media) {
    dbl.ua = *ua;
    dbl.user_agent = text(ua->user_agent);
    dbl.log = *log;
    dbl.log_filename = text(log->log_filename);
    return note("init", media ? "media" : "");
}
sipua_status_t sipua_start() { return note("start"); }
sipua_status_t sipua_destroy() {
    sipua_status_t st = note("destroy");
    if (st == SIPUA_SUCCESS) dbl.timers.clear();  // pending timers are dropped, never fired
    return st;
}
void sipua_log_set_level(int level) { note("log_set_level", num(level)); }

sipua_status_t sipua_transport_create(sipua_transport_type_e type, const sipua_transport_config* cfg,
                                      sipua_transport_id* p_id) {
    *p_id = 0;
    return note("transport_create", num(type) + " " + num(cfg->port));
}
sipua_status_t sipua_set_null_snd_dev() { return note("set_null_snd_dev"); }

// ---------------------------------------------------------------- accounts

sipua_status_t sipua_acc_add(const sipua_acc_config* acc_cfg, sipua_bool_t is_default, sipua_acc_id* p_acc_id) {
    dbl.acc = *acc_cfg;
    dbl.acc_text = {{"id", text(acc_cfg->id)},
                    {"reg_uri", text(acc_cfg->reg_uri)},
                    {"realm", text(acc_cfg->cred_info[0].realm)},
                    {"scheme", text(acc_cfg->cred_info[0].scheme)},
                    {"username", text(acc_cfg->cred_info[0].username)},
                    {"data", text(acc_cfg->cred_info[0].data)},
                    {"algorithm", text(acc_cfg->auth_pref.algorithm)}};
    sipua_status_t st = note("acc_add", num(is_default));
    if (st == SIPUA_SUCCESS) *p_acc_id = static_cast<sipua_acc_id>(dbl.acc_count++);
    return st;
}
sipua_status_t sipua_acc_add_local(sipua_transport_id tid, sipua_bool_t is_default, sipua_acc_id* p_acc_id) {
    sipua_status_t st = note("acc_add_local", num(tid) + " " + num(is_default));
    if (st == SIPUA_SUCCESS) *p_acc_id = static_cast<sipua_acc_id>(dbl.acc_count++);
    return st;
}
sipua_status_t sipua_acc_get_config(sipua_acc_id acc_id, sipua_pool_t* pool, sipua_acc_config* cfg) {
    sipua_acc_config_default(cfg);
    return note("acc_get_config", num(acc_id) + (pool ? " pool" : " nopool"));
}
sipua_status_t sipua_acc_modify(sipua_acc_id acc_id, const sipua_acc_config* cfg) {
    return note("acc_modify", num(acc_id) + " " + num(cfg->vid_in_auto_show) + " " + num(cfg->vid_wnd_flags) +
                                  " " + num(cfg->vid_rend_dev));
}
unsigned sipua_acc_get_count() { return dbl.acc_count; }
sipua_status_t sipua_verify_url(const char* url) { return note("verify_url", url); }

// ---------------------------------------------------------------- calls

sipua_status_t sipua_call_get_info(sipua_call_id call_id, sipua_call_info* info) {
    std::memset(info, 0, sizeof *info);
    auto it = dbl.calls.find(call_id);
    if (it == dbl.calls.end()) return SIPUA_ENOTFOUND;
    const dbl_call& c = it->second;
    info->id = call_id;
    info->role = c.role;
    info->acc_id = c.acc_id;
    info->state = c.state;
    info->media_status = c.media_status;
    info->conf_slot = c.conf_slot;
    put(&info->remote_info, info->buf_.remote_info, sizeof info->buf_.remote_info, c.remote_info);
    put(&info->remote_contact, info->buf_.remote_contact, sizeof info->buf_.remote_contact, c.remote_contact);
    info->media_cnt = static_cast<unsigned>(c.media.size());
    for (size_t i = 0; i < c.media.size() && i < SIPUA_MAX_SDP_MEDIA; ++i) {
        info->media[i].index = static_cast<unsigned>(i);
        info->media[i].type = c.media[i].type;
        info->media[i].stream.vid.win_in = c.media[i].win_in;
    }
    return SIPUA_SUCCESS;
}
sipua_status_t sipua_call_answer(sipua_call_id call_id, unsigned code, const sipua_str_t*, const sipua_msg_data*) {
    return note("call_answer", num(call_id) + " " + num(code));
}
sipua_status_t sipua_call_answer2(sipua_call_id call_id, const sipua_call_setting* opt, unsigned code,
                                  const sipua_str_t*, const sipua_msg_data*) {
    return note("call_answer2", num(call_id) + " " + num(code) + " vid " + num(opt->vid_cnt));
}
sipua_status_t sipua_call_hangup(sipua_call_id call_id, unsigned code, const sipua_str_t*, const sipua_msg_data*) {
    return note("call_hangup", num(call_id) + " " + num(code));
}
sipua_status_t sipua_call_dial_dtmf(sipua_call_id call_id, const sipua_str_t* digits) {
    std::string d = text(*digits);
    int n = static_cast<int>(dbl.dtmf.size());
    dbl.dtmf.push_back(d);
    note("call_dial_dtmf", num(call_id) + " " + d);
    return n == dbl.dtmf_refuse_at ? dbl.dtmf_refusal : result_of("call_dial_dtmf");
}

// ---------------------------------------------------------------- timers

sipua_status_t sipua_schedule_timer_dbg(sipua_timer_entry* entry, const sipua_time_val* delay, const char*, int) {
    sipua_status_t st = note("schedule_timer", num(delay->sec * 1000 + delay->msec));
    if (st == SIPUA_SUCCESS) dbl.timers.push_back(dbl_timer{entry, delay->sec * 1000 + delay->msec});
    return st;
}

// ---------------------------------------------------------------- media

sipua_pool_t* sipua_pool_create(const char* name, size_t, size_t) {
    note("pool_create", name);
    return dbl.pool_create_fails ? nullptr : new sipua_pool_t{name};
}
void sipua_pool_release(sipua_pool_t* pool) {
    note("pool_release", pool->name);
    delete pool;
}
sipua_status_t sipua_conf_connect(sipua_conf_port_id source, sipua_conf_port_id sink) {
    return note("conf_connect", num(source) + " " + num(sink));
}
sipua_status_t sipua_conf_disconnect(sipua_conf_port_id source, sipua_conf_port_id sink) {
    return note("conf_disconnect", num(source) + " " + num(sink));
}
sipua_status_t sipua_conf_add_port(sipua_pool_t*, sipua_port* port, sipua_conf_port_id* p_id) {
    *p_id = 7;
    return note("conf_add_port", port->kind);
}
sipua_status_t sipua_conf_remove_port(sipua_conf_port_id slot) { return note("conf_remove_port", num(slot)); }
sipua_status_t sipua_wav_player_port_create(sipua_pool_t* pool, const char* filename, unsigned ptime,
                                            unsigned flags, ptrdiff_t, sipua_port** p_port) {
    sipua_status_t st = note("wav_player_port_create",
                             std::string(filename) + " " + num(ptime) + " " + num(flags) + (pool ? "" : " nopool"));
    if (st == SIPUA_SUCCESS) *p_port = new sipua_port{"wav"};
    return st;
}
sipua_status_t sipua_tonegen_create2(sipua_pool_t*, const sipua_str_t* name, unsigned clock_rate,
                                     unsigned channel_count, unsigned samples_per_frame, unsigned bits,
                                     unsigned options, sipua_port** p_port) {
    sipua_status_t st = note("tonegen_create2", text(*name) + " " + num(clock_rate) + " " + num(channel_count) +
                                                    " " + num(samples_per_frame) + " " + num(bits) + " " +
                                                    num(options));
    if (st == SIPUA_SUCCESS) *p_port = new sipua_port{"ringback"};
    return st;
}
sipua_status_t sipua_tonegen_play(sipua_port* port, unsigned count, const sipua_tone_desc tones[], unsigned options) {
    dbl.tone = tones[0];
    return note("tonegen_play", port->kind + " " + num(count) + " " + num(options));
}
sipua_status_t sipua_tonegen_rewind(sipua_port* port) { return note("tonegen_rewind", port->kind); }
sipua_status_t sipua_port_get_info(const sipua_port*, sipua_port_info* info) {
    *info = sipua_port_info{8000, 1, 160, 16, 20000};
    return note("port_get_info");
}
sipua_status_t sipua_port_destroy(sipua_port* port) {
    sipua_status_t st = note("port_destroy", port->kind);
    delete port;
    return st;
}
sipua_status_t sipua_snd_port_create_player(sipua_pool_t*, int index, unsigned clock_rate, unsigned channel_count,
                                            unsigned samples_per_frame, unsigned bits, unsigned options,
                                            sipua_snd_port** p_port) {
    sipua_status_t st = note("snd_port_create_player", num(index) + " " + num(clock_rate) + " " +
                                                           num(channel_count) + " " + num(samples_per_frame) +
                                                           " " + num(bits) + " " + num(options));
    if (st == SIPUA_SUCCESS) *p_port = new sipua_snd_port{};
    return st;
}
sipua_port* sipua_snd_port_get_port(sipua_snd_port* snd) { return snd->attached; }
sipua_status_t sipua_snd_port_connect(sipua_snd_port* snd, sipua_port* port) {
    if (snd) snd->attached = port;
    return note("snd_port_connect", port ? port->kind : "null");
}
sipua_status_t sipua_snd_port_disconnect(sipua_snd_port* snd) {
    if (snd) snd->attached = nullptr;
    return note("snd_port_disconnect");
}
sipua_status_t sipua_snd_port_destroy(sipua_snd_port* snd) {
    delete snd;
    return note("snd_port_destroy");
}

// ---------------------------------------------------------------- video

sipua_status_t sipua_vid_win_set_show(sipua_vid_win_id wid, sipua_bool_t show) {
    return note("vid_win_set_show", num(wid) + " " + num(show));
}
sipua_status_t sipua_vid_win_get_info(sipua_vid_win_id wid, sipua_vid_win_info* wi) {
    note("vid_win_get_info", num(wid));
    auto it = dbl.window_handles.find(wid);
    if (it == dbl.window_handles.end()) return SIPUA_ENOVIDEO;
    std::memset(wi, 0, sizeof *wi);
    wi->hwnd = it->second;
    return SIPUA_SUCCESS;
}
sipua_status_t sipua_vid_win_set_size(sipua_vid_win_id wid, const sipua_rect_size* size) {
    return note("vid_win_set_size", num(wid) + " " + num(size->w) + "x" + num(size->h));
}
sipua_status_t sipua_vid_win_set_pos(sipua_vid_win_id wid, const sipua_coord* pos) {
    return note("vid_win_set_pos", num(wid) + " " + num(pos->x) + "," + num(pos->y));
}
