// The call table, call states and their reports, call information.
#include <cstring>

#include "engine.h"
#include "call.h"
#include "media.h"

namespace sipua {

namespace {

// Names for the log. The names table in sipua_call_get_info holds the same strings in enum order,
// so a change to either list must be made in both; a value outside the enum logs "?".
const char* state_text(sipua_inv_state s) {
    switch (s) {
    case SIPUA_INV_STATE_NULL: return "NULL";
    case SIPUA_INV_STATE_CALLING: return "CALLING";
    case SIPUA_INV_STATE_INCOMING: return "INCOMING";
    case SIPUA_INV_STATE_EARLY: return "EARLY";
    case SIPUA_INV_STATE_CONNECTING: return "CONNECTING";
    case SIPUA_INV_STATE_CONFIRMED: return "CONFIRMED";
    case SIPUA_INV_STATE_DISCONNECTED: return "DISCONNCTD";
    }
    return "?";
}
}  // namespace

// The call id is the slot index. An id out of range, or a free slot, gives nullptr. A call being
// reported DISCONNECTED is still found, because call_disconnect frees the slot only after the
// report.
Call* call_get(Engine* e, int call_id) {
    if (call_id < 0 || call_id >= static_cast<int>(e->calls.size())) return nullptr;
    Call* c = &e->calls[call_id];
    return c->in_use ? c : nullptr;
}

// Session handlers get the CallCtx, not the slot, so a reused slot must be told apart. For
// example, a context of call 2 with gen 5 finds nothing once slot 2 holds a new call with gen 9. A
// call already DISCONNECTED is also hidden, so late handlers leave it alone.
Call* call_from_ctx(Engine* e, void* arg) {
    auto* ctx = static_cast<CallCtx*>(arg);
    if (!ctx) return nullptr;
    Call* c = call_get(e, ctx->call_id);
    if (!c || c->gen != ctx->gen || c->state == SIPUA_INV_STATE_DISCONNECTED) return nullptr;
    return c;
}

// Takes the first free slot and resets it whole, keeping its id. Each allocation takes a fresh
// generation from the engine counter, which call_from_ctx relies on. If the context cannot be
// allocated, the slot is handed back free. The result is nullptr when every slot is in use.
Call* call_alloc(Engine* e) {
    for (auto& c : e->calls) {
        if (c.in_use) continue;
        int id = c.id;
        c = Call{};
        c.id = id;
        c.in_use = true;
        c.gen = e->next_gen++;
        c.ctx = mem_new<CallCtx>();
        if (!c.ctx) {
            c.in_use = false;
            return nullptr;
        }
        c.ctx->call_id = id;
        c.ctx->gen = c.gen;
        c.start_ms = now_ms();
        sipua_call_setting_default(&c.setting);
        c.setting.vid_cnt = 0;
        return &c;
    }
    return nullptr;
}

// Slots without a session, such as an incoming call not yet accepted, never match; the first
// matching slot wins.
Call* call_of_dialog(Engine* e, const sip_msg* msg) {
    for (auto& c : e->calls) {
        if (!c.in_use || !c.sess) continue;
        const sip_dialog* d = sipsess_dialog(c.sess.get());
        if (d && sip_dialog_cmp(d, msg)) return &c;
    }
    return nullptr;
}

std::string sip_ua_header(Engine* e) { return "User-Agent: " + e->user_agent + "\r\n"; }

// connect_ms is stamped only on the first CONFIRMED, so a later CONFIRMED keeps the original
// connect time. The callback always gets an event, an empty one when ev is null.
void call_set_state(Engine* e, Call* c, sipua_inv_state st, sipua_event* ev) {
    c->state = st;
    if (st == SIPUA_INV_STATE_CONFIRMED && !c->connect_ms) c->connect_ms = now_ms();
    elog(4, "call %d state %s", c->id, state_text(st));
    if (e->cb.on_call_state) {
        sipua_event empty{};
        e->cb.on_call_state(c->id, ev ? ev : &empty);
    }
}

// Does nothing for a free or already disconnected slot, so a second hang-up is harmless. The
// generation is saved before the report so the free below can tell whether the slot was reused
// meanwhile.
void call_disconnect(Engine* e, Call* c, int code, const char* reason, sipua_event* ev) {
    if (!c->in_use || c->state == SIPUA_INV_STATE_DISCONNECTED) return;
    uint64_t gen = c->gen;
    c->last_status = code;
    c->last_status_text = reason ? reason : "";
    if (c->sess) {
        // The watch must come before the release, because it reads the dialog through c->sess.
        call_bye_watch(e, c);  // the session may still send its BYE
        engine_release(e, c->sess.release());
    }
    if (c->invite) engine_release(e, const_cast<sip_msg*>(c->invite.release()));
    if (c->media) e->media->close(c->media);
    call_set_state(e, c, SIPUA_INV_STATE_DISCONNECTED, ev);
    // The report may have started a new call in this slot already: check.
    if (c->in_use && c->gen == gen) call_free(e, c);
}

// The libre objects are handed to engine_reap, not released here. The context may outlive the slot
// while the session's digest state still holds it. The slot is reset but keeps its id.
void call_free(Engine* e, Call* c) {
    if (c->media) e->media->close(c->media);
    engine_reap(e, c->sess.release());
    engine_reap(e, const_cast<sip_msg*>(c->invite.release()));
    engine_reap(e, c->sdp.release());
    engine_reap(e, c->ctx.release());
    int id = c->id;
    *c = Call{};
    c->id = id;
}

}  // namespace sipua

using namespace sipua;

namespace {

// Copies at most cap - 1 bytes and always terminates, so cap must be at least 1. For example, with
// cap 8, "abcdefghij" becomes "abcdefg" with slen 7.
void put(sipua_str_t& dst, char* buf, size_t cap, const std::string& s) {
    size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
    dst.ptr = buf;
    dst.slen = static_cast<ptrdiff_t>(n);
}

}  // namespace

// info is zeroed first, so fields not set below read 0. Its strings point into info's own buffers
// and stay valid as long as info does.
sipua_status_t sipua_call_get_info(sipua_call_id call_id, sipua_call_info* info) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!info) return SIPUA_EINVAL;
    Call* c = call_get(e, call_id);
    if (!c) return SIPUA_ENOTFOUND;
    std::memset(info, 0, sizeof *info);
    info->id = c->id;
    info->role = c->role;
    info->acc_id = c->acc_id;
    put(info->local_info, info->buf_.local_info, sizeof info->buf_.local_info, c->local_info);
    put(info->local_contact, info->buf_.local_contact, sizeof info->buf_.local_contact,
        c->local_contact);
    put(info->remote_info, info->buf_.remote_info, sizeof info->buf_.remote_info, c->remote_info);
    put(info->remote_contact, info->buf_.remote_contact, sizeof info->buf_.remote_contact,
        c->remote_contact);
    put(info->call_id, info->buf_.call_id, sizeof info->buf_.call_id, c->call_id);
    put(info->last_status_text, info->buf_.last_status_text, sizeof info->buf_.last_status_text,
        c->last_status_text);
    info->setting = c->setting;
    info->state = c->state;
    static const char* names[] = {"NULL", "CALLING", "INCOMING", "EARLY",
                                  "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    // Indexes by the enum value, which relies on the states running 0 to 6 in this order.
    info->state_text = sipua_str(const_cast<char*>(names[c->state]));
    info->last_status = c->last_status;
    info->media_status = c->media_status;
    // Direction and conference slot are reported only while media is active; otherwise NONE and
    // SIPUA_INVALID_ID.
    info->media_dir = c->media_status == SIPUA_CALL_MEDIA_ACTIVE
                          ? SIPUA_MEDIA_DIR_ENCODING_DECODING
                          : SIPUA_MEDIA_DIR_NONE;
    info->conf_slot = c->media_status == SIPUA_CALL_MEDIA_ACTIVE ? c->conf_slot
                                                                  : SIPUA_INVALID_ID;
    // At most one stream is reported, an audio one, and all its video fields are set to
    // SIPUA_INVALID_ID.
    if (c->sdpm) {
        info->media_cnt = 1;
        sipua_call_media_info& m = info->media[0];
        m.index = 0;
        m.type = SIPUA_MEDIA_TYPE_AUDIO;
        m.dir = info->media_dir;
        m.status = c->media_status;
        m.stream.aud.conf_slot = info->conf_slot;
        m.stream.vid.win_in = SIPUA_INVALID_ID;
        m.stream.vid.dec_slot = SIPUA_INVALID_ID;
        m.stream.vid.enc_slot = SIPUA_INVALID_ID;
        m.stream.vid.cap_dev = SIPUA_INVALID_ID;
    }
    // Durations are seconds plus milliseconds. For example, 12345 ms gives {12, 345}. The connect
    // duration stays 0 until the call has been CONFIRMED.
    uint64_t now = now_ms();
    uint64_t total = now - c->start_ms;
    uint64_t conn = c->connect_ms ? now - c->connect_ms : 0;
    info->total_duration = sipua_time_val{static_cast<long>(total / 1000),
                                          static_cast<long>(total % 1000)};
    info->connect_duration = sipua_time_val{static_cast<long>(conn / 1000),
                                            static_cast<long>(conn % 1000)};
    return SIPUA_SUCCESS;
}

sipua_bool_t sipua_call_is_active(sipua_call_id call_id) {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    return e && call_get(e, call_id) ? SIPUA_TRUE : SIPUA_FALSE;
}

sipua_bool_t sipua_call_has_media(sipua_call_id call_id) {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    if (!e) return SIPUA_FALSE;
    Call* c = call_get(e, call_id);
    return c && c->media_status == SIPUA_CALL_MEDIA_ACTIVE ? SIPUA_TRUE : SIPUA_FALSE;
}

unsigned sipua_call_get_count() {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    if (!e) return 0;
    unsigned n = 0;
    // A call counts from call_alloc until call_free, including during its DISCONNECTED report.
    for (auto& c : e->calls) n += c.in_use ? 1 : 0;
    return n;
}

unsigned sipua_call_get_max_count() {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    return e ? e->max_calls : 0;
}

void* sipua_call_get_user_data(sipua_call_id call_id) {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    if (!e) return nullptr;
    Call* c = call_get(e, call_id);
    return c ? c->user_data : nullptr;
}

sipua_status_t sipua_call_set_user_data(sipua_call_id call_id, void* user_data) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    Call* c = call_get(e, call_id);
    if (!c) return SIPUA_ENOTFOUND;
    c->user_data = user_data;
    return SIPUA_SUCCESS;
}

sipua_conf_port_id sipua_call_get_conf_port(sipua_call_id call_id) {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    if (!e) return SIPUA_INVALID_ID;
    Call* c = call_get(e, call_id);
    return c && c->media_status == SIPUA_CALL_MEDIA_ACTIVE ? c->conf_slot : SIPUA_INVALID_ID;
}

sipua_status_t sipua_call_dial_dtmf(sipua_call_id call_id, const sipua_str_t* digits) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    Call* c = call_get(e, call_id);
    if (!c) return SIPUA_ENOTFOUND;
    // Checks run in this order: engine, then call, then an empty or null string (EINVAL), then
    // audio.
    if (!digits || !digits->ptr || digits->slen <= 0) return SIPUA_EINVAL;
    // Without active audio, "12#" gives ENOAUDIO but "1x" gives EDTMFDIGIT.
    if (!c->media || c->media_status != SIPUA_CALL_MEDIA_ACTIVE) {
        // An unknown character is reported as such even without audio.
        for (ptrdiff_t i = 0; i < digits->slen; ++i)
            if (dtmf_char_to_code(digits->ptr[i]) < 0) return SIPUA_EDTMFDIGIT;
        return SIPUA_ENOAUDIO;
    }
    return e->media->dial_dtmf(c->media, digits->ptr, static_cast<size_t>(digits->slen));
}
