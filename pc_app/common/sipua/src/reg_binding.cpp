// Reading a registrar's answer to a REGISTER: which listed binding is ours,
// the expiry granted to it, and the minimum expiry a 423 asks for.
#include "reg_binding.h"

namespace sipua {

bool delta_seconds(const pl& v, uint32_t* out) {
    if (!v.p || v.l == 0) return false;
    uint64_t n = 0;
    for (size_t i = 0; i < v.l; ++i) {
        char c = v.p[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > UINT32_MAX) n = UINT32_MAX;  // saturates: n * 10 stays in range
    }
    *out = static_cast<uint32_t>(n);
    return true;
}

namespace {

// The port a URI names, its scheme's default when it names none.
uint16_t uri_port(const uri& u) {
    if (u.port) return u.port;
    pl name, tp;
    pl_set_str(&name, "transport");
    bool tls = !pl_strcasecmp(&u.scheme, "sips") ||
               (!uri_param_get(&u.params, &name, &tp) && !pl_strcasecmp(&tp, "tls"));
    return tls ? 5061 : 5060;
}

// A listed Contact is ours when its user, host and port are those we sent.
bool is_own(const sip_addr& a, const OwnContact& own) {
    if (!own.sent) return false;
    if (own.user.empty() ? pl_isset(&a.uri.user) : pl_strcmp(&a.uri.user, own.user.c_str()))
        return false;
    sa host;
    if (sa_set(&host, &a.uri.host, uri_port(a.uri))) return false;  // a name, not ours
    return sa_cmp(&host, &own.addr, SA_ALL);
}

// A Contact of the answer (one of a comma-separated list too) that is ours.
bool own_contact_h(const sip_hdr* h, const sip_msg* msg, void* arg) {
    (void)msg;
    sip_addr a;
    return !sip_addr_decode(&a, &h->val) && is_own(a, *static_cast<const OwnContact*>(arg));
}

}  // namespace

uint32_t granted_expiry(const sip_msg* msg, const OwnContact& own, uint32_t asked) {
    uint32_t s = 0;
    const sip_hdr* h = sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, own_contact_h,
                                         const_cast<OwnContact*>(&own));
    sip_addr a;
    pl v;
    // Ours without a readable expires parameter: the Expires header holds.
    if (h && !sip_addr_decode(&a, &h->val) && !msg_param_decode(&a.params, "expires", &v) &&
        delta_seconds(v, &s))
        return s;
    if (pl_isset(&msg->expires) && delta_seconds(msg->expires, &s)) return s;
    return asked;
}

uint32_t min_expires(const sip_msg* msg) {
    const sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_MIN_EXPIRES);
    uint32_t s = 0;
    if (!h || !delta_seconds(h->val, &s)) return 0;
    return s;
}

}  // namespace sipua
