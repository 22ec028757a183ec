// URI checks: sip:, sips: and tel: URIs, bare or in name-addr form, the
// whole text consumed.
#include <cctype>
#include <cstring>
#include <string>

#include "sipua/sipua.h"

namespace {

bool is_unreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.!~*'()", c);
}

// Characters allowed in the user part, password, parameters and headers.
bool user_char(char c) { return is_unreserved(c) || std::strchr("%&=+$,;?/:", c); }
bool param_char(char c) { return is_unreserved(c) || std::strchr("%[]/:&+$=", c); }

bool valid_host(const std::string& h) {
    if (h.empty()) return false;
    if (h.front() == '[') {
        if (h.back() != ']' || h.size() < 4) return false;
        for (size_t i = 1; i + 1 < h.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(h[i])) && h[i] != ':' && h[i] != '.')
                return false;
        return true;
    }
    if (h.front() == '.' || h.front() == '-' || h.back() == '-') return false;
    for (char c : h)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

bool valid_sip(const std::string& s) {
    size_t p;
    if (s.size() > 4 && strncasecmp(s.c_str(), "sip:", 4) == 0) p = 4;
    else if (s.size() > 5 && strncasecmp(s.c_str(), "sips:", 5) == 0) p = 5;
    else return false;
    std::string rest = s.substr(p);
    size_t q = rest.find('?');
    std::string headers = q == std::string::npos ? "" : rest.substr(q + 1);
    rest = rest.substr(0, q);
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string user = rest.substr(0, at);
        if (user.empty()) return false;
        for (char c : user)
            if (!user_char(c)) return false;
        rest = rest.substr(at + 1);
    }
    size_t semi = rest.find(';');
    std::string params = semi == std::string::npos ? "" : rest.substr(semi + 1);
    std::string hostport = rest.substr(0, semi);
    std::string host = hostport, port;
    size_t colon = hostport.rfind(':');
    if (colon != std::string::npos && hostport.find(']', colon) == std::string::npos) {
        host = hostport.substr(0, colon);
        port = hostport.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::stoul(port) > 65535) return false;
    }
    if (!valid_host(host)) return false;
    if (semi != std::string::npos) {
        if (params.empty()) return false;
        for (char c : params)
            if (!param_char(c) && c != ';') return false;
    }
    if (q != std::string::npos) {
        if (headers.empty()) return false;
        for (char c : headers)
            if (!param_char(c) && c != '?' && c != '&') return false;
    }
    return true;
}

bool valid_tel(const std::string& s) {
    if (s.size() <= 4 || strncasecmp(s.c_str(), "tel:", 4) != 0) return false;
    std::string rest = s.substr(4);
    size_t semi = rest.find(';');
    std::string num = rest.substr(0, semi);
    if (num.empty()) return false;
    size_t i = num[0] == '+' ? 1 : 0;
    bool digit = false;
    for (; i < num.size(); ++i) {
        char c = num[i];
        if (std::isxdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') digit = true;
        else if (!std::strchr("-.()", c)) return false;
    }
    if (!digit) return false;
    if (semi != std::string::npos) {
        std::string params = rest.substr(semi + 1);
        if (params.empty()) return false;
        for (char c : params)
            if (!param_char(c) && c != ';') return false;
    }
    return true;
}

// The URI inside a name-addr ("Name" <uri> or Name <uri> or <uri>), or the
// text itself.
bool unwrap(const std::string& text, std::string* uri) {
    size_t lt = text.find('<');
    if (lt == std::string::npos) {
        if (text.find('>') != std::string::npos || text.find('"') != std::string::npos)
            return false;
        *uri = text;
        return true;
    }
    if (text.back() != '>') return false;
    std::string disp = text.substr(0, lt);
    size_t e = disp.find_last_not_of(" \t");
    disp = e == std::string::npos ? "" : disp.substr(0, e + 1);
    if (!disp.empty()) {
        if (disp.front() == '"') {
            if (disp.size() < 2 || disp.back() != '"') return false;
            for (size_t i = 1; i + 1 < disp.size(); ++i) {
                if (disp[i] == '\\') ++i;
                else if (disp[i] == '"') return false;
            }
        } else {
            for (char c : disp)
                if (!is_unreserved(c) && c != ' ' && c != '\t' && c != '%' && c != '+' && c != '`')
                    return false;
        }
    }
    *uri = text.substr(lt + 1, text.size() - lt - 2);
    return uri->find_first_of("<> \t") == std::string::npos;
}

}  // namespace

sipua_status_t sipua_verify_url(const char* url) {
    if (!url) return SIPUA_EINVALIDURI;
    std::string uri;
    if (!unwrap(url, &uri)) return SIPUA_EINVALIDURI;
    return valid_sip(uri) || valid_tel(uri) ? SIPUA_SUCCESS : SIPUA_EINVALIDURI;
}

sipua_status_t sipua_verify_sip_url(const char* url) {
    if (!url) return SIPUA_EINVALIDURI;
    std::string uri;
    if (!unwrap(url, &uri)) return SIPUA_EINVALIDURI;
    return valid_sip(uri) ? SIPUA_SUCCESS : SIPUA_EINVALIDURI;
}
