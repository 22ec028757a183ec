// Matching an incoming caller with the unit named on the command line.
//
// The caller's number is what the phone layer read from its From header's
// URI, never its display name: the user part (or the IPv4 host when it has
// none), or a tel URI's number. The unit is named by a number or by "sip:user@host".
// Equal texts always match. Beyond that:
// - a leading "+" or "00" is the same international prefix: "+4930..." and
//   "004930..." name one number;
// - a SIP address is compared by its user part, exactly (its host when it has
//   no user part, without regard to case).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "vesk_dtmf_config/app.h"

namespace {

// The part of a "sip:" argument that the phone layer would read from the
// caller's address: the user part (without a password), or the host
// (without port or parameters).
std::string unit_key(const char* unit, bool* is_host) {
    *is_host = false;
    std::string u(unit);
    if (u.rfind("sip:", 0) != 0) return u;
    std::string rest = u.substr(4);
    size_t at = rest.find('@');
    if (at != std::string::npos) return rest.substr(0, std::min(at, rest.find(':')));
    *is_host = true;
    size_t end = rest.find_first_of(":;?>");
    return rest.substr(0, end);
}

// Drops an international prefix: "+" or "00" before the digits.
std::string international(const std::string& n) {
    if (!n.empty() && n[0] == '+') return n.substr(1);
    if (n.size() > 2 && n[0] == '0' && n[1] == '0') return n.substr(2);
    return n;
}

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_prefixed_number(const std::string& n) {
    return !n.empty() && (n[0] == '+' || n.rfind("00", 0) == 0);
}

}  // namespace

int app_unit_number_matches(const char* unit, const char* caller) {
    if (!unit || !caller) return 0;
    if (std::strcmp(unit, caller) == 0) return 1;
    bool is_host = false;
    std::string key = unit_key(unit, &is_host);
    std::string who(caller);
    if (key.empty() || who.empty()) return 0;
    if (is_host) return equal_nocase(key, who) ? 1 : 0;
    if (key == who) return 1;
    // Only numbers written with an international prefix are compared
    // without it, so that "0049..." never matches a national "49...".
    if (is_prefixed_number(key) && is_prefixed_number(who))
        return international(key) == international(who) ? 1 : 0;
    return 0;
}
