// Sorting a 401/407's challenges into those we can answer and the others.
#include "digest_offer.h"

#include <vector>

#include "call.h"

namespace sipua {

namespace {

// Both header kinds are collected whatever the status code, so a 401 that carries a
// Proxy-Authenticate header is taken too.
bool is_challenge(const sip_hdr* h) {
    return h->id == SIP_HDR_WWW_AUTHENTICATE || h->id == SIP_HDR_PROXY_AUTHENTICATE;
}

// Returns an empty list for a null message, a request, or any status other than 401 and 407.
// Otherwise the headers come in the message's list order, and the rebuilt response and the refused
// list keep that order.
std::vector<const sip_hdr*> challenges(const sip_msg* msg) {
    std::vector<const sip_hdr*> out;
    if (!msg || msg->req || (msg->scode != 401 && msg->scode != 407)) return out;
    for (le* l = list_head(&msg->hdrl); l; l = l->next) {
        auto* h = static_cast<const sip_hdr*>(l->data);
        if (is_challenge(h)) out.push_back(h);
    }
    return out;
}

// What a challenge we cannot answer offers: its algorithm, else its scheme.
std::string offered(const pl& value) {
    httpauth_digest_chall ch;
    if (!httpauth_digest_challenge_decode(&ch, &value) && pl_isset(&ch.algorithm))
        return to_string(ch.algorithm);
    pl scheme = value;
    while (scheme.l && (*scheme.p == ' ' || *scheme.p == '\t')) pl_advance(&scheme, 1);
    size_t n = 0;
    while (n < scheme.l && scheme.p[n] != ' ' && scheme.p[n] != '\t' && scheme.p[n] != ',') ++n;
    scheme.l = n;
    return n ? to_string(scheme) : std::string("an empty challenge");
}

}  // namespace

bool challenge_answerable(const pl& value) {
    httpauth_digest_chall ch;
    if (httpauth_digest_challenge_decode(&ch, &value)) return false;
    // The algorithm is compared case-insensitively, so "MD5" and "md5" both pass.
    return !pl_isset(&ch.algorithm) || !pl_strcasecmp(&ch.algorithm, "md5");
}

// Example: a 401 with a SHA-256 challenge and then an MD5 one gives any true, refused "SHA-256",
// and answerable rebuilt from the MD5 header alone. A 401 with only SHA-256 leaves answerable
// null.
DigestOffer digest_offer(const sip_msg* msg) {
    DigestOffer o;
    std::string text, refused;
    for (const sip_hdr* h : challenges(msg)) {
        o.any = true;
        if (challenge_answerable(h->val)) {
            text += to_string(h->name) + ": " + to_string(h->val) + "\r\n";
            continue;
        }
        if (!o.refused.empty()) o.refused += ", ";
        o.refused += offered(h->val);
    }
    if (text.empty()) return o;
    // Only what sip_auth_authenticate reads: the status line and the challenges.
    text = "SIP/2.0 " + std::to_string(msg->scode) + " Challenge\r\n" + text +
           "Content-Length: 0\r\n\r\n";
    o.answerable.reset(
        msg_decode_copy(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return o;
}

// Each refused header is cut from its name to the end of its value, stretched over trailing blanks
// and CR and one LF so the whole line goes.
bool digest_strip(const sip_msg* msg, const uint8_t* buf, size_t len, std::string* out) {
    const char* start = reinterpret_cast<const char*>(buf);
    const char* end = start + len;
    std::vector<std::pair<const char*, const char*>> cut;  // header lines to take out
    bool kept = false;
    for (const sip_hdr* h : challenges(msg)) {
        if (challenge_answerable(h->val)) {
            kept = true;
            continue;
        }
        const char* from = h->name.p;
        const char* to = h->val.p + h->val.l;
        if (from < start || to > end) return false;  // not of this text
        while (to < end && (*to == ' ' || *to == '\t' || *to == '\r')) ++to;
        if (to < end && *to == '\n') ++to;
        cut.emplace_back(from, to);
    }
    // Here out is left untouched: either no answerable challenge would remain, or there is nothing
    // to cut.
    if (!kept || cut.empty()) return false;
    out->clear();
    const char* at = start;
    // The text between cuts is copied, which needs the spans ascending and not overlapping.
    for (auto& [from, to] : cut) {
        out->append(at, from);
        at = to;
    }
    out->append(at, end);
    return true;
}

}  // namespace sipua
