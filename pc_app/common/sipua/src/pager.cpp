// Received instant messages (SIP MESSAGE), in a call's dialog or outside one:
// answered 200 and reported to on_pager; a body over 64 KB is answered 400,
// a body without a content type 415, and neither is reported.
#include "engine.h"
#include "call.h"

namespace sipua {

namespace {

constexpr size_t kMaxBody = 64 * 1024;

sipua_str_t view(const std::string& s) {
    return sipua_str_t{const_cast<char*>(s.data()), static_cast<ptrdiff_t>(s.size())};
}

int dialog_call(Engine* e, const sip_msg* msg) {
    if (!pl_isset(&msg->to.tag)) return SIPUA_INVALID_ID;
    for (auto& c : e->calls)
        if (c.in_use && !pl_strcmp(&msg->callid, c.call_id.c_str())) return c.id;
    return SIPUA_INVALID_ID;
}

}  // namespace

void pager_request(Engine* e, const sip_msg* msg) {
    size_t len = msg->mb ? mbuf_get_left(msg->mb) : 0;
    if (len > kMaxBody) {
        reply(e, msg, 400, "Message Body Too Large");
        return;
    }
    if (!pl_isset(&msg->ctyp.type) || !pl_isset(&msg->ctyp.subtype)) {
        reply(e, msg, 415, "Unsupported Media Type");
        return;
    }
    int call_id = dialog_call(e, msg);
    reply(e, msg, 200, "OK");
    std::string from = name_addr(msg->from.dname, msg->from.auri);
    std::string to = name_addr(msg->to.dname, msg->to.auri), contact;
    if (const sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_CONTACT)) {
        sip_addr a;
        if (!sip_addr_decode(&a, &h->val)) contact = "<" + to_string(a.auri) + ">";
    }
    std::string mime = to_string(msg->ctyp.type) + "/" + to_string(msg->ctyp.subtype);
    std::string body(len ? reinterpret_cast<const char*>(mbuf_buf(msg->mb)) : "", len);
    elog(4, "MESSAGE from %s in call %d: %s, %zu bytes", from.c_str(), call_id, mime.c_str(),
         len);
    if (!e->cb.on_pager) return;
    sipua_str_t f = view(from), t = view(to), c = view(contact), m = view(mime), b = view(body);
    e->cb.on_pager(call_id, &f, &t, &c, &m, &b);
}

}  // namespace sipua
