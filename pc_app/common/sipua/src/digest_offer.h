// The Digest challenges of a 401/407 that we can answer (digest_offer.cpp).
// libre's digest computes MD5 only, and it gives up on a whole response at
// the first challenge that names another algorithm, before or after one it
// could answer. A server after RFC 8760 offers SHA-256 beside MD5, in
// either order: the challenges we cannot answer are taken out before libre
// reads the response, and one that offers none we can answer fails with a
// line that names what it offered.
#pragma once

#include <string>

#include "engine.h"

namespace sipua {

// A challenge we can answer: Digest with a realm and a nonce, and MD5 or
// no algorithm named (MD5 by RFC 2617).
bool challenge_answerable(const pl& value);

// What a response offers: the challenges we can answer, in a response of
// their own for sip_auth_authenticate, and what the others name.
struct DigestOffer {
    bool any = false;          // the response holds a challenge
    mem_ptr<sip_msg> answerable;  // null when none can be answered
    std::string refused;       // the others' algorithms (or schemes), ", " between
};
DigestOffer digest_offer(const sip_msg* msg);

// A received 401/407 (msg, decoded from the len bytes at buf) without the
// challenges we cannot answer, into out, when at least one we can answer
// stays; false when there is nothing to take out or nothing would stay.
bool digest_strip(const sip_msg* msg, const uint8_t* buf, size_t len, std::string* out);

}  // namespace sipua
