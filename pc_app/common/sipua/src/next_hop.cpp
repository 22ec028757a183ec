// Where a request goes: libre 1.1.0 has no DNS client here, so a host name
// in a registrar or call target URI is resolved with the system resolver
// (getaddrinfo, which honours /etc/hosts) and libre is given a route set with
// the address; the Request-URI, To and From keep the name.
//
// The resolver may take seconds, and the loop must not wait for it: an
// engine call from an application thread resolves its URI's host ahead,
// before it takes the loop (ResolveAhead), and next_hop on that thread takes
// the result from there.
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include "engine.h"
#include "transport.h"

namespace sipua {

namespace {

thread_local const ResolveAhead* t_ahead = nullptr;

// The host of a sip: URI whose host is a name ("" for anything else); false
// when the URI does not decode.
bool name_host(const std::string& uri_text, std::string* host, uri* u) {
    host->clear();
    pl p;
    pl_set_str(&p, uri_text.c_str());
    if (uri_decode(u, &p)) return false;
    char buf[256];
    if (!pl_isset(&u->host) || pl_strcpy(&u->host, buf, sizeof buf)) return false;
    sa probe;
    if (!sa_set_str(&probe, buf, 0)) return true;  // numeric
    if (pl_strcasecmp(&u->scheme, "sip")) return true;
    *host = buf;
    return true;
}

// Every IPv4 address of host (ports 0), in the resolver's order, without
// repeats; the resolver's complaint in *why.
int resolve(const std::string& host, std::vector<sa>* addrs, std::string* why) {
    addrs->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int gai = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    for (addrinfo* r = gai ? nullptr : res; r; r = r->ai_next) {
        sa a;
        if (sa_set_sa(&a, r->ai_addr)) continue;
        sa_set_port(&a, 0);
        bool seen = false;
        for (const sa& b : *addrs) seen = seen || sa_cmp(&a, &b, SA_ADDR);
        if (!seen) addrs->push_back(a);
    }
    if (res) freeaddrinfo(res);
    if (!addrs->empty()) return 0;
    *why = gai ? gai_strerror(gai) : "no usable address";
    return EADDRNOTAVAIL;
}

}  // namespace

ResolveAhead::ResolveAhead(const std::string& uri_text) {
    uri u;
    if (EngineLock::held() || !name_host(uri_text, &host_, &u) || host_.empty()) return;
    err_ = resolve(host_, &addrs_, &why_);
    prev_ = t_ahead;
    t_ahead = this;
    active_ = true;
}

ResolveAhead::~ResolveAhead() {
    if (active_) t_ahead = prev_;
}

int resolve_host(const char* host, std::vector<sa>* addrs, std::string* why) {
    const ResolveAhead* a = t_ahead;
    while (a && strcasecmp(a->host_.c_str(), host) != 0) a = a->prev_;
    if (!a) return resolve(host, addrs, why);
    *addrs = a->addrs_;
    *why = a->why_;
    return a->err_;
}

int server_addrs(const std::string& uri_text, std::vector<sa>* out) {
    out->clear();
    pl p;
    pl_set_str(&p, uri_text.c_str());
    struct uri u;
    char host[256];
    if (uri_decode(&u, &p) || !pl_isset(&u.host) || pl_strcpy(&u.host, host, sizeof host))
        return EINVAL;
    sa a;
    if (!sa_set_str(&a, host, 0)) {
        if (sa_af(&a) == AF_INET) out->push_back(a);
        return out->empty() ? EINVAL : 0;
    }
    std::string why;
    return resolve_host(host, out, &why);
}

int next_hop(const std::string& uri_text, sa* addr, std::string* route) {
    route->clear();
    pl p;
    pl_set_str(&p, uri_text.c_str());
    struct uri u;
    if (uri_decode(&u, &p)) return EINVAL;
    char host[256];
    if (!pl_isset(&u.host) || pl_strcpy(&u.host, host, sizeof host)) return EINVAL;
    uint16_t port = u.port ? u.port : 5060;
    if (!sa_set_str(addr, host, port)) return sa_af(addr) == AF_INET ? 0 : EINVAL;
    if (!pl_strcasecmp(&u.scheme, "sips")) return EPROTONOSUPPORT;  // libre routes sip: only
    if (pl_strcasecmp(&u.scheme, "sip")) return EINVAL;

    std::vector<sa> addrs;
    std::string why;
    int err = resolve_host(host, &addrs, &why);
    if (!err) *addr = addrs.front();
    if (err) {
        elog(3, "%s does not resolve: %s", host, why.c_str());
        return EADDRNOTAVAIL;
    }
    sa_set_port(addr, port);

    // libre adds ";lr"; the port only as the URI gives it, so that libre's
    // default for the transport holds as it does for a numeric host.
    char buf[128];
    if (u.port)
        re_snprintf(buf, sizeof buf, "sip:%J", addr);
    else
        re_snprintf(buf, sizeof buf, "sip:%j", addr);
    *route = buf;
    pl tp;
    if (!msg_param_decode(&u.params, "transport", &tp)) *route += ";transport=" + to_string(tp);
    elog(4, "%s resolves to %s", host, route->c_str());
    return 0;
}

}  // namespace sipua
