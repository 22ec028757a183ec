// A received CANCEL whose Reason line names SIP cause 200: the call was
// answered elsewhere.
#include <string_view>

#include "vx_phone_internal.h"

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
