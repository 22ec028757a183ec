// Instant messages: logged and handed to the application.
#include <string>

#include "vx_phone_internal.h"

void vx_phone_on_pager(sipua_call_id call_id, const sipua_str_t* from, const sipua_str_t* to,
                       const sipua_str_t* /*contact*/, const sipua_str_t* /*mime_type*/,
                       const sipua_str_t* body) {
    // Counted texts: each is used by its length, then passed on as a terminated copy.
    std::string from_text = vx_phone_text(from);
    std::string to_text = vx_phone_text(to);
    VX_PHONE_LOG_INFO("incoming message on {call_id : %d} from {uri : %.*s} to uri {uri : %.*s}.", call_id,
                      static_cast<int>(from_text.size()), from_text.data(), static_cast<int>(to_text.size()),
                      to_text.data());
    if (auto cb = vx_phone_settings()->cb_pager) {
        std::string body_text = vx_phone_text(body);
        cb(call_id, from_text.c_str(), to_text.c_str(), body_text.c_str());
    }
}
