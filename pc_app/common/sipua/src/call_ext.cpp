// SIP extensions: the engine supports none (no 100rel, no session timers),
// so a request that requires one is refused with 420 Bad Extension and an
// Unsupported header naming each, before any other answer (RFC 3261
// 8.2.2.3). ACK and CANCEL are taken whatever they require.
#include <cstring>
#include <string>

#include "engine.h"
#include "call.h"

namespace sipua {

namespace {

bool token_char(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           std::strchr("-.!%*_+`'~", ch) != nullptr;
}

// Appends the option tag of one Require value (libre splits the header at
// its commas) to the list: its token characters only, so that nothing of the
// request but a tag goes back into our answer or the log.
bool collect_tag(const sip_hdr* hdr, const sip_msg* msg, void* arg) {
    (void)msg;
    auto* list = static_cast<std::string*>(arg);
    std::string tag;
    for (size_t i = 0; i < hdr->val.l; ++i)
        if (token_char(hdr->val.p[i])) tag += hdr->val.p[i];
    if (tag.empty()) return false;
    if (!list->empty()) *list += ", ";
    *list += tag;
    return false;  // on to the next value
}

}  // namespace

bool call_require_refused(Engine* e, const sip_msg* msg) {
    if (!pl_strcmp(&msg->met, "ACK") || !pl_strcmp(&msg->met, "CANCEL")) return false;
    std::string tags;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, collect_tag, &tags);
    if (tags.empty()) return false;
    char line[160];
    re_snprintf(line, sizeof line, "%r from %J", &msg->met, &msg->src);
    elog(3, "SIP: %s requires \"%s\", which is not supported: answered 420", line,
         tags.c_str());
    std::string extra = "Unsupported: " + tags + "\r\n";
    reply(e, msg, 420, "Bad Extension", extra.c_str());
    return true;
}

}  // namespace sipua
