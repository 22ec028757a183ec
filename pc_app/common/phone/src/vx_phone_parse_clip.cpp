// The number of a caller's From text or of a remote contact, read by the
// grammar of the header (RFC 3261 25.1: a name-addr with a quoted or token
// display name and the URI in angle brackets, or a bare address whose ';'
// parameters belong to the header) and of the tel URI (RFC 3966):
// - sip and sips: the URI's user part, without a password; with no user
//   part, the host when it is a dotted address of digits, an empty number
//   for a host name with dots, none for any other host;
// - tel: the subscriber number without its visual separators.
// The display name and anything around the URI never give the number; a text
// that does not follow the grammar gives none.
//
// Escapes in the user part: an escaped unreserved character stands for the
// character itself (RFC 3261 19.1.4) and is decoded, so "%75nit" is the user
// "unit". Every other escape is kept as written with upper-case digits:
// "%00", "%0A" or "%40" never become a NUL, a line break or an '@' in the
// number, and they never equal a plain character.
#include <cstring>
#include <string>

#include "vx_phone_internal.h"

namespace {

constexpr size_t kNumberMax = 255;

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool is_unreserved(char c) { return is_alnum(c) || one_of(c, "-_.!~*'()"); }
bool is_token(char c) { return is_alnum(c) || one_of(c, "-.!%*_+`'~"); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

void skip_lws(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}

// A quoted-string at p: true with p after its closing quote.
bool skip_quoted(const char*& p) {
    if (*p != '"') return false;
    for (++p;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            unsigned char n = static_cast<unsigned char>(p[1]);
            if (n == 0 || n == '\r' || n == '\n' || n > 0x7f) return false;
            ++p;
        } else if (c < 0x20 && c != '\t') {
            return false;  // the end of the text, or a control byte
        } else if (c == 0x7f) {
            return false;
        }
    }
}

// [p, end) holds only unreserved characters, escapes and those of `extra`.
bool valid_chars(const char* p, const char* end, const char* extra) {
    for (; p < end; ++p) {
        if (*p == '%') {
            if (end - p < 3 || !is_hex(p[1]) || !is_hex(p[2])) return false;
            p += 2;
        } else if (!is_unreserved(*p) && !one_of(*p, extra)) {
            return false;
        }
    }
    return true;
}

// The characters of URI parameters and headers, and of a password.
constexpr char kRestChars[] = "[]/:&+$;=?";
constexpr char kPasswordChars[] = "&=+$,";

// The user part [p, end): its characters checked, escapes normalised.
bool read_user(const char* p, const char* end, std::string* out) {
    if (p == end) return false;
    for (; p < end; ++p) {
        if (*p == '%') {
            if (end - p < 3 || !is_hex(p[1]) || !is_hex(p[2])) return false;
            char c = static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
            if (is_unreserved(c)) {
                *out += c;
            } else {
                static const char kHex[] = "0123456789ABCDEF";
                *out += '%';
                *out += kHex[hex_value(p[1])];
                *out += kHex[hex_value(p[2])];
            }
            p += 2;
        } else if (is_unreserved(*p) || one_of(*p, "&=+$,;?/")) {
            *out += *p;
        } else {
            return false;
        }
    }
    return true;
}

enum class Number { found, empty, none, invalid };

// A sip or sips URI's part after the scheme, [p, end).
Number read_sip(const char* p, const char* end, std::string* out) {
    const char* at = static_cast<const char*>(std::memchr(p, '@', static_cast<size_t>(end - p)));
    if (at) {
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(at - p)));
        const char* user_end = colon ? colon : at;
        if (!read_user(p, user_end, out)) return Number::invalid;
        if (colon && !valid_chars(colon + 1, at, kPasswordChars)) return Number::invalid;
        p = at + 1;
    }
    const char* host = p;
    bool ipv6 = *p == '[';
    if (ipv6) {
        for (++p; p < end && (is_hex(*p) || *p == ':' || *p == '.'); ++p) {
        }
        if (p == end || *p != ']') return Number::invalid;
        ++p;
    } else {
        while (p < end && (is_alnum(*p) || *p == '-' || *p == '.')) ++p;
    }
    const char* host_end = p;
    if (host_end == host) return Number::invalid;
    if (p < end && *p == ':') {
        const char* port = ++p;
        while (p < end && is_digit(*p)) ++p;
        if (p == port) return Number::invalid;
    }
    if (p < end && *p != ';' && *p != '?') return Number::invalid;
    if (!valid_chars(p, end, kRestChars)) return Number::invalid;
    if (at) return Number::found;

    bool dotted_digits = true, dot = false;
    for (const char* h = host; h < host_end; ++h) {
        dot = dot || *h == '.';
        dotted_digits = dotted_digits && (is_digit(*h) || *h == '.');
    }
    if (ipv6 || !dot) return Number::none;
    if (!dotted_digits) return Number::empty;  // a host name
    out->assign(host, host_end);
    return Number::found;
}

// A tel URI's part after the scheme, [p, end): the global ("+" and digits)
// or local number, visual separators dropped, then its parameters.
Number read_tel(const char* p, const char* end, std::string* out) {
    bool global = p < end && *p == '+';
    if (global) *out += *p++;
    bool digit = false;
    for (; p < end && *p != ';'; ++p) {
        if (one_of(*p, "-.()")) continue;
        bool ok = global ? is_digit(*p) : (is_hex(*p) || *p == '*' || *p == '#');
        if (!ok) return Number::invalid;
        digit = true;
        *out += *p;
    }
    if (!digit || !valid_chars(p, end, kRestChars)) return Number::invalid;
    return Number::found;
}

// The address at p up to end: sip, sips or tel.
Number read_uri(const char* p, const char* end, std::string* out) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    if (!colon) return Number::invalid;
    std::string scheme(p, colon);
    for (char& c : scheme) c = static_cast<char>(c | 0x20);  // schemes ignore case
    if (scheme == "sip" || scheme == "sips") return read_sip(colon + 1, end, out);
    if (scheme == "tel") return read_tel(colon + 1, end, out);
    for (const char* s = p; s < colon; ++s)
        if (!is_alnum(*s) && !one_of(*s, "+-.")) return Number::invalid;
    return Number::none;  // another scheme holds no number
}

// The header's parameters after the address: *( ";" token [ "=" value ] ),
// then the end of the text.
bool valid_header_params(const char* p) {
    skip_lws(p);
    while (*p == ';') {
        ++p;
        skip_lws(p);
        const char* name = p;
        while (is_token(*p)) ++p;
        if (p == name) return false;
        skip_lws(p);
        if (*p == '=') {
            ++p;
            skip_lws(p);
            if (*p == '"') {
                if (!skip_quoted(p)) return false;
            } else if (*p == '[') {
                while (*p && *p != ']') ++p;
                if (*p++ != ']') return false;
            } else {
                const char* value = p;
                while (is_token(*p)) ++p;
                if (p == value) return false;
            }
            skip_lws(p);
        }
    }
    return *p == '\0';
}

// The number of a From text or contact, or why there is none.
Number read_number(const char* text, std::string* out) {
    const char* p = text;
    skip_lws(p);
    // A display name (a quoted string, or tokens apart by blanks) before the
    // angle brackets; without one of them the text is a bare address.
    const char* start = p;
    if (*p == '"') {
        if (!skip_quoted(p)) return Number::invalid;
        skip_lws(p);
        if (*p != '<') return Number::invalid;
    } else {
        while (is_token(*p)) {
            while (is_token(*p)) ++p;
            skip_lws(p);
        }
        if (*p != '<') p = start;
    }
    if (*p == '<') {
        const char* uri = ++p;
        const char* close = std::strchr(uri, '>');
        if (!close) return Number::invalid;
        Number n = read_uri(uri, close, out);
        if (n == Number::invalid || !valid_header_params(close + 1)) return Number::invalid;
        return n;
    }
    // A bare address ends at the header's first parameter; it holds no
    // blank, comma, question mark or angle bracket.
    const char* end = p;
    for (; *end && !one_of(*end, "; \t"); ++end)
        if (one_of(*end, ",?<>\"")) return Number::invalid;
    Number n = read_uri(p, end, out);
    if (n == Number::invalid || !valid_header_params(end)) return Number::invalid;
    return n;
}

}  // namespace

int vx_phone_parse_clip(const char* text, char** out) {
    if (!text || !out || !*out) return 1;
    std::string number;
    Number n = read_number(text, &number);
    if (n != Number::found && n != Number::empty) return 1;
    if (number.size() > kNumberMax) number.resize(kNumberMax);  // 255 characters and a NUL
    std::memcpy(*out, number.data(), number.size());
    (*out)[number.size()] = '\0';
    return 0;
}
