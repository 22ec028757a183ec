// What a registrar's answer to a REGISTER says about our binding
// (reg_binding.cpp): the expiry it granted us, the minimum it asks for.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"

namespace sipua {

// Our Contact as last sent: its user part and the address written into it.
struct OwnContact {
    std::string user;
    sa addr{};
    bool sent = false;
};

// A delta-seconds value (RFC 3261 25.1); one beyond 2^32-1 reads as 2^32-1.
// False for an empty or non-numeric text.
bool delta_seconds(const pl& v, uint32_t* out);

// The expiry a 2xx grants our binding: the expires parameter of the Contact
// that is ours (same user, host and port: our Contact carries no
// +sip.instance or reg-id; a registrar lists every binding of the account,
// other devices' too), else the Expires header, else asked. So 0 comes
// from an expires of 0 for our Contact, or from a 0 Expires header when our
// Contact is not listed; a 2xx listing only other devices' bindings (a
// registrar may list ours under a rewritten address) grants the Expires
// header or the asked value.
uint32_t granted_expiry(const sip_msg* msg, const OwnContact& own, uint32_t asked);

// The Min-Expires of a 423 Interval Too Brief; 0 when absent or unreadable.
uint32_t min_expires(const sip_msg* msg);

}  // namespace sipua
