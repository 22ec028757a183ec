// The number of a SIP URI text: its user part, or the dotted IPv4 host of a
// URI without user part.
#include <cstring>

#include "vx_phone_internal.h"

namespace {
constexpr size_t kNumberMax = 255;
}

int vx_phone_parse_clip(const char* text, char** out) {
    if (!text || !out || !*out) return 1;
    const char* start = nullptr;
    if (const char* sip = std::strstr(text, "sip:"))
        start = sip + 4;
    else if (const char* sips = std::strstr(text, "sips:"))
        start = sips + 5;
    else
        return 1;

    size_t length = 0;
    if (const char* at = std::strchr(start, '@')) {
        length = static_cast<size_t>(at - start);
    } else {
        if (!std::strchr(text, '.')) return 1;
        while ((start[length] >= '0' && start[length] <= '9') || start[length] == '.') ++length;
    }
    if (length > kNumberMax) length = kNumberMax;  // the buffer holds 255 characters and a NUL
    std::memcpy(*out, start, length);
    (*out)[length] = '\0';
    return 0;
}
