// Call events: call state, transactions, media, instant messages and the
// report of a call's end.
#include <string>
#include <string_view>

#include "platform/window.h"
#include "vx_phone_internal.h"

// Where a call's video window is placed; set at every start.
std::atomic<int32_t> vx_phone_video_x{0};
std::atomic<int32_t> vx_phone_video_y{0};
std::atomic<int32_t> vx_phone_video_width{0};
std::atomic<int32_t> vx_phone_video_height{0};

// Call state: the slot follows the call, an outgoing call that rings starts
// the ringback, a confirmed call is reported with the remote number, and the
// end of a call is reported as ended or as not accepted.
namespace {

// The message of a state-change event: the one received, else the one sent.
const sipua_msg* event_msg(const sipua_event* e) {
    if (!e) return nullptr;
    if (e->body.tsx_state.type == SIPUA_EVENT_RX_MSG) {
        const sipua_rx_data* rdata = e->body.tsx_state.src.rdata;
        return rdata ? rdata->msg_info.msg : nullptr;
    }
    const sipua_tx_data* tdata = e->body.tsx_state.src.tdata;
    return tdata ? tdata->msg : nullptr;
}

void on_disconnected(sipua_call_id c, vx_phone_call* slot) {
    vx_phone_stop_ring_sounds(c);
    if (slot->confirmed.load() == 1) {
        vx_phone_call_ended(c);
        return;
    }
    log_err(LOG_MODULE_PJSIP_PHONE, "call {call_id : %d} was not accepted.", c);
    if (auto cb = vx_phone_settings()->cb_call_not_accepted)
        cb(slot->line_id.load(), c, slot->completed_elsewhere.load());
    vx_phone_call_reset(c);
}

void on_early(const sipua_call_info& info, const sipua_event* e, vx_phone_call* slot) {
    if (info.role != SIPUA_ROLE_UAC) return;
    const sipua_msg* msg = event_msg(e);
    if (!msg || msg->line.status.code != 180) return;
    if (msg->body) return;
    if (info.media_status != SIPUA_CALL_MEDIA_NONE) return;
    if (vx_phone_settings()->media_extras != 1) return;
    if (slot->ringback_on.exchange(1) == 1) return;
    int32_t ringback_slot = vx_phone_ringback_slot.load();
    if (vx_phone_ringback_users.fetch_add(1) + 1 == 1 && ringback_slot != -1)
        sipua_conf_connect(ringback_slot, 0);
}

void on_confirmed(sipua_call_id c, const sipua_call_info& info, vx_phone_call* slot) {
    slot->confirmed = 1;
    auto cb = vx_phone_settings()->cb_call_confirmed;
    if (!cb) return;
    std::string contact = vx_phone_text(&info.remote_contact);
    char buffer[256] = {};
    char* number = buffer;
    const char* reported = vx_phone_parse_clip(contact.c_str(), &number) == 0 ? buffer : contact.c_str();
    cb(slot->line_id.load(), c, reported);
}

}  // namespace

void vx_phone_on_call_state(sipua_call_id call_id, sipua_event* e) {
    sipua_call_info info{};
    if (sipua_call_get_info(call_id, &info) != SIPUA_SUCCESS) return;
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return;
    // A call the application placed is reported CALLING inside the engine's
    // make_call, before any answer to its INVITE can be handled: its slot is
    // taken here, so a far end that answers at once is still seen.
    if (info.state == SIPUA_INV_STATE_CALLING && info.role == SIPUA_ROLE_UAC) {
        int32_t free_slot = -1;
        if (slot->line_id.compare_exchange_strong(free_slot, info.acc_id)) slot->confirmed = 0;
        return;
    }
    if (slot->line_id.load() < 0) return;
    switch (info.state) {
    case SIPUA_INV_STATE_DISCONNECTED: on_disconnected(call_id, slot); break;
    case SIPUA_INV_STATE_EARLY: on_early(info, e, slot); break;
    case SIPUA_INV_STATE_CONFIRMED: on_confirmed(call_id, info, slot); break;
    default: break;
    }
}

// A received CANCEL whose Reason line names SIP cause 200: the call was
// answered elsewhere.
namespace {
constexpr size_t kReasonLineMax = 127;
}

void vx_phone_on_call_tsx_state(sipua_call_id call_id, sipua_transaction* tsx, sipua_event* e) {
    if (!tsx || tsx->method.id != SIPUA_CANCEL_METHOD || tsx->state != SIPUA_TSX_STATE_TRYING) return;
    if (call_id < 0) return;
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot || slot->line_id.load() < 0 || !e) return;
    const sipua_rx_data* rdata = e->body.tsx_state.src.rdata;
    if (!rdata || !rdata->msg_info.msg_buf || rdata->msg_info.len <= 0) return;

    // The raw text is counted: the search stays inside its length.
    std::string_view raw(rdata->msg_info.msg_buf, static_cast<size_t>(rdata->msg_info.len));
    size_t start = raw.find("Reason: SIP");
    if (start == std::string_view::npos) start = raw.find("reason: SIP");
    if (start == std::string_view::npos) return;
    size_t end = raw.find("\r\n", start);
    if (end == std::string_view::npos) return;
    if (end - start > kReasonLineMax) return;

    char line[kReasonLineMax + 1] = {};
    for (size_t i = 0; i < end - start; ++i) {
        char ch = raw[start + i];
        line[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    if (std::string_view(line, end - start).find("cause=200") != std::string_view::npos)
        slot->completed_elsewhere = 1;
}

// Media state: the call's audio replaces the ring sounds and is connected in
// the bridge; a call's video window is shown, placed and sized.
namespace {

void on_audio(sipua_call_id c, const sipua_call_info& info, vx_phone_call* slot) {
    vx_phone_stop_ring_sounds(c);
    if (info.media_status != SIPUA_CALL_MEDIA_ACTIVE) return;
    sipua_conf_connect(info.conf_slot, 0);
    if (!slot) return;
    slot->conf_slot = info.conf_slot;
    if (slot->mic_muted.load() == 0 && info.conf_slot >= 0) sipua_conf_connect(0, info.conf_slot);
}

void on_video_window(sipua_call_id c, sipua_vid_win_id w, vx_phone_call* slot) {
    if (w < 0 || w > 15) return;
    if (sipua_vid_win_set_show(w, SIPUA_TRUE) != SIPUA_SUCCESS) return;
    void* hwnd = nullptr;
    sipua_vid_win_info wi{};
    if (sipua_vid_win_get_info(w, &wi) == SIPUA_SUCCESS) {
        sipua_rect_size size{static_cast<unsigned>(vx_phone_video_width.load()),
                             static_cast<unsigned>(vx_phone_video_height.load())};
        sipua_vid_win_set_size(w, &size);
        sipua_coord pos{vx_phone_video_x.load(), vx_phone_video_y.load()};
        sipua_vid_win_set_pos(w, &pos);
        platform_window_disable_close(wi.hwnd);
        hwnd = wi.hwnd;
    }
    if (slot) slot->video_window = w;
    if (auto cb = vx_phone_settings()->cb_video_window) cb(c, hwnd);
}

}  // namespace

void vx_phone_on_call_media_state(sipua_call_id call_id) {
    sipua_call_info info{};
    if (sipua_call_get_info(call_id, &info) != SIPUA_SUCCESS) return;
    vx_phone_call* slot = vx_phone_slot(call_id);
    constexpr unsigned kMaxMedia = SIPUA_MAX_SDP_MEDIA;
    unsigned count = info.media_cnt < kMaxMedia ? info.media_cnt : kMaxMedia;
    for (unsigned i = 0; i < count; ++i) {
        if (info.media[i].type == SIPUA_MEDIA_TYPE_AUDIO) {
            on_audio(call_id, info, slot);
        } else if (info.media[i].type == SIPUA_MEDIA_TYPE_VIDEO) {
            if (info.media_status != SIPUA_CALL_MEDIA_ACTIVE) return;
            on_video_window(call_id, info.media[i].stream.vid.win_in, slot);
        }
    }
}

// Instant messages: logged and handed to the application.
void vx_phone_on_pager(sipua_call_id call_id, const sipua_str_t* from, const sipua_str_t* to,
                       const sipua_str_t* /*contact*/, const sipua_str_t* /*mime_type*/,
                       const sipua_str_t* body) {
    // Counted texts: each is used by its length, then passed on as a terminated copy.
    std::string from_text = vx_phone_text(from);
    std::string to_text = vx_phone_text(to);
    log_info(LOG_MODULE_PJSIP_PHONE, "incoming message on {call_id : %d} from {uri : %.*s} to uri {uri : %.*s}.", call_id,
             static_cast<int>(from_text.size()), from_text.data(), static_cast<int>(to_text.size()),
             to_text.data());
    if (auto cb = vx_phone_settings()->cb_pager) {
        std::string body_text = vx_phone_text(body);
        cb(call_id, from_text.c_str(), to_text.c_str(), body_text.c_str());
    }
}

// The end of a call: the application's report, then the slot is freed.
void vx_phone_call_ended(int32_t call_id) {
    vx_phone_call* slot = vx_phone_slot(call_id);
    if (!slot) return;
    if (auto cb = vx_phone_settings()->cb_call_ended)
        cb(slot->line_id.load(), call_id, slot->completed_elsewhere.load());
    vx_phone_call_reset(call_id);
}
