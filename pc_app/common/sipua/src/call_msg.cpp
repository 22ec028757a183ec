// Views of SIP messages in the shape the callbacks read, and the message
// helpers that calls and the pager share (replies, name-addr text).
#include <cctype>
#include <cstring>

#include "engine.h"
#include "call.h"

namespace sipua {

namespace {
// Maps a method name to its id by exact, case-sensitive comparison; any name not listed here, such
// as "MESSAGE" or "invite", gives SIPUA_OTHER_METHOD.
sipua_method_e method_id(const std::string& m) {
    if (m == "INVITE") return SIPUA_INVITE_METHOD;
    if (m == "CANCEL") return SIPUA_CANCEL_METHOD;
    if (m == "ACK") return SIPUA_ACK_METHOD;
    if (m == "BYE") return SIPUA_BYE_METHOD;
    if (m == "REGISTER") return SIPUA_REGISTER_METHOD;
    if (m == "OPTIONS") return SIPUA_OPTIONS_METHOD;
    return SIPUA_OTHER_METHOD;
}
// The result points into s without copying, so a view stays valid only while that string lives and
// is not changed; MsgView keeps its own strings for this reason.
sipua_str_t view(std::string& s) { return sipua_str_t{s.data(), static_cast<ptrdiff_t>(s.size())}; }
}  // namespace

// Copies a raw packet into a fresh buffer and decodes it as a SIP message; returns nullptr when
// allocation, the copy or the decoding fails.
sip_msg* msg_decode_copy(const uint8_t* pkt, size_t len) {
    mbuf* mb = mbuf_alloc(len);
    if (!mb) return nullptr;
    sip_msg* msg = nullptr;
    // A zero return means the copy succeeded; the write leaves the position at the end, so it is
    // rewound so that decoding reads from the first byte.
    if (!mbuf_write_mem(mb, pkt, len)) {
        mb->pos = 0;
        (void)sip_msg_decode(&msg, mb);
    }
    mem_deref(mb);  // the message holds its own reference
    return msg;
}

// Fills the callback structures from a received message; the views point into this object's
// strings, so the MsgView must outlive the callback that reads them.
void MsgView::from_rx(const sip_msg* m) {
    if (m->mb) raw.assign(reinterpret_cast<const char*>(m->mb->buf), m->mb->end);
    msg.type = m->req ? SIPUA_REQUEST_MSG : SIPUA_RESPONSE_MSG;
    // A response has no method in its start line, so the CSeq method is used instead.
    method = to_string(m->req ? m->met : m->cseq.met);
    uri = to_string(m->ruri);
    reason = to_string(m->reason);
    msg.line.req.method.id = method_id(method);
    msg.line.req.method.name = view(method);
    msg.line.req.uri = view(uri);
    msg.line.status.code = m->scode;
    msg.line.status.reason = view(reason);
    msg.body = nullptr;
    // The body is whatever follows the first blank line, and it is set only when at least one byte
    // follows it; for example, with the blank line at 10 in 17 bytes, the body length is 17-10-4 =
    // 3.
    size_t hdr_end = raw.find("\r\n\r\n");
    if (hdr_end != std::string::npos && hdr_end + 4 < raw.size()) {
        ctype = to_string(m->ctyp.type) + "/" + to_string(m->ctyp.subtype);
        body.content_type = view(ctype);
        body.data = raw.data() + hdr_end + 4;
        body.len = static_cast<unsigned>(raw.size() - hdr_end - 4);
        msg.body = &body;
    }
    rdata.msg_info.msg_buf = raw.data();
    rdata.msg_info.len = static_cast<int>(raw.size());
    rdata.msg_info.msg = &msg;
    tsx.method = msg.line.req.method;
    tsx.role = m->req ? SIPUA_ROLE_UAS : SIPUA_ROLE_UAC;
    // A request is TRYING; a response is PROCEEDING below 200 and COMPLETED from 200 up.
    tsx.state = m->req ? SIPUA_TSX_STATE_TRYING
                       : (m->scode < 200 ? SIPUA_TSX_STATE_PROCEEDING : SIPUA_TSX_STATE_COMPLETED);
    tsx.status_code = m->scode;
    tsx.status_text = msg.line.status.reason;
    ev.type = SIPUA_EVENT_TSX_STATE;
    ev.body.tsx_state.src.rdata = &rdata;
    ev.body.tsx_state.src.tdata = nullptr;
    ev.body.tsx_state.tsx = &tsx;
    ev.body.tsx_state.type = SIPUA_EVENT_RX_MSG;
}

// Describes a message this side sends; a code of 0 marks a request (UAC, CALLING), and any other
// code marks a response (UAS, COMPLETED).
void MsgView::from_tx(sipua_method_e id, const char* name, int code, const char* rsn) {
    method = name ? name : "";
    reason = rsn ? rsn : "";
    msg.type = code ? SIPUA_RESPONSE_MSG : SIPUA_REQUEST_MSG;
    msg.line.req.method.id = id;
    msg.line.req.method.name = view(method);
    msg.line.status.code = code;
    msg.line.status.reason = view(reason);
    msg.body = nullptr;
    tdata.msg = &msg;
    tsx.method = msg.line.req.method;
    tsx.role = code ? SIPUA_ROLE_UAS : SIPUA_ROLE_UAC;
    tsx.state = code ? SIPUA_TSX_STATE_COMPLETED : SIPUA_TSX_STATE_CALLING;
    tsx.status_code = code;
    tsx.status_text = msg.line.status.reason;
    ev.type = SIPUA_EVENT_TSX_STATE;
    ev.body.tsx_state.src.rdata = nullptr;
    ev.body.tsx_state.src.tdata = &tdata;
    ev.body.tsx_state.tsx = &tsx;
    ev.body.tsx_state.type = SIPUA_EVENT_TX_MSG;
}

std::string name_addr(const pl& dname, const pl& auri) {
    std::string d = to_string(dname);
    // Strips one pair of surrounding quotes before quoting again: "\"Bob\"" with sip:b@h gives
    // "\"Bob\" <sip:b@h>", and an empty name gives "<sip:b@h>".
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
    if (d.empty()) return "<" + to_string(auri) + ">";
    return "\"" + d + "\" <" + to_string(auri) + ">";
}

namespace {

// libre holds a final answer to an INVITE for at most 64*T1 (32 s) and T4
// after the ACK: a flood of INVITEs that never ACK would hold one each.
// Beyond max_calls + kSpareHeld answers within kHeldMs, answers go out
// without a transaction.
constexpr uint64_t kHeldMs = 40000;
constexpr size_t kSpareHeld = 32;

// Keeps a sliding window of the times of held answers: entries 40 s old or older are dropped, and
// when max_calls + 32 remain the answer is refused. With max_calls 4, the 37th answer within 40 s
// is refused.
bool hold_answer(Engine* e) {
    auto& held = e->held_answers;
    uint64_t now = now_ms();
    while (!held.empty() && now - held.front() >= kHeldMs) held.pop_front();
    if (held.size() >= e->max_calls + kSpareHeld) return false;
    held.push_back(now);
    return true;
}

}  // namespace

void reply(Engine* e, const sip_msg* msg, uint16_t code, const char* reason, const char* extra) {
    std::string hdrs = sip_ua_header(e) + extra;
    // The short-circuit means only final answers to an INVITE are counted against the window;
    // provisional answers and answers to other methods always go out statelessly.
    if (code >= 200 && !pl_strcmp(&msg->met, "INVITE") && hold_answer(e)) {
        // libre's server transaction, owned by the stack: it answers the
        // INVITE's retransmissions, repeats the answer over UDP (timer G)
        // until the ACK or timer H, and takes the ACK.
        (void)sip_treplyf(nullptr, nullptr, e->stack.get(), msg, false, code, reason,
                          "%sContent-Length: 0\r\n\r\n", hdrs.c_str());
    } else {
        (void)sip_replyf(e->stack.get(), msg, code, reason, "%sContent-Length: 0\r\n\r\n",
                         hdrs.c_str());
    }
}

}  // namespace sipua

namespace sipua {

namespace {
// A header name must be non-empty and use only letters, digits and the listed marks; a space or a
// colon rejects it.
bool is_token(const std::string& s) {
    static const char kMarks[] = "-.!%*_+`'~";
    if (s.empty()) return false;
    for (unsigned char ch : s)
        if (!std::isalnum(ch) && !std::strchr(kMarks, ch)) return false;
    return true;
}
}  // namespace

// Builds "Name: value\r\n" lines from the caller's headers; a null md gives an empty string and
// success.
sipua_status_t msg_data_headers(const sipua_msg_data* md, std::string* out) {
    out->clear();
    if (!md) return SIPUA_SUCCESS;
    if (md->hdr_cnt > SIPUA_MAX_MSG_HDRS) return SIPUA_EINVAL;
    for (unsigned i = 0; i < md->hdr_cnt; ++i) {
        std::string name = to_string(md->hdr[i].name), value = to_string(md->hdr[i].value);
        // A CR or LF in a value would start a new header line, so the whole set is rejected; out
        // may then hold the lines that were already added.
        if (!is_token(name) || value.find_first_of("\r\n") != std::string::npos)
            return SIPUA_EINVAL;
        *out += name + ": " + value + "\r\n";
    }
    return SIPUA_SUCCESS;
}

}  // namespace sipua
