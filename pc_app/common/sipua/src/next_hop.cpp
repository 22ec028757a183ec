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

// The first IPv4 address of host (port 0); the resolver's complaint in *why.
int resolve(const std::string& host, sa* addr, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int gai = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    int err = 0;
    if (gai || !res) {
        *why = gai ? gai_strerror(gai) : "no address";
        err = EADDRNOTAVAIL;
    } else if (sa_set_sa(addr, res->ai_addr)) {
        *why = "no usable address";
        err = EADDRNOTAVAIL;
    }
    if (res) freeaddrinfo(res);
    return err;
}

}  // namespace

ResolveAhead::ResolveAhead(const std::string& uri_text) {
    uri u;
    if (EngineLock::held() || !name_host(uri_text, &host_, &u) || host_.empty()) return;
    err_ = resolve(host_, &addr_, &why_);
    prev_ = t_ahead;
    t_ahead = this;
    active_ = true;
}

ResolveAhead::~ResolveAhead() {
    if (active_) t_ahead = prev_;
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

    const ResolveAhead* a = t_ahead;
    while (a && strcasecmp(a->host_.c_str(), host) != 0) a = a->prev_;
    std::string why;
    int err = a ? a->err_ : resolve(host, addr, &why);
    if (a) {
        *addr = a->addr_;
        why = a->why_;
    }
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
