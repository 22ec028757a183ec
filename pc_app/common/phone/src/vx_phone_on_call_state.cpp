// Call state: the slot follows the call, an outgoing call that rings starts
// the ringback, a confirmed call is reported with the remote number, and the
// end of a call is reported as ended or as not accepted.
#include <string>

#include "vx_phone_internal.h"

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
    VX_PHONE_LOG_ERR("call {call_id : %d} was not accepted.", c);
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
    if (!slot || slot->line_id.load() < 0) return;
    switch (info.state) {
    case SIPUA_INV_STATE_DISCONNECTED: on_disconnected(call_id, slot); break;
    case SIPUA_INV_STATE_EARLY: on_early(info, e, slot); break;
    case SIPUA_INV_STATE_CONFIRMED: on_confirmed(call_id, info, slot); break;
    default: break;
    }
}
