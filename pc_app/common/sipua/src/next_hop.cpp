// Where a request goes: libre 1.1.0 has no DNS client here, so a host name
// in a registrar or call target URI is resolved with the system resolver
// (getaddrinfo, which honours /etc/hosts) and libre is given a route set with
// the address; the Request-URI, To and From keep the name.
#include <netdb.h>
#include <sys/socket.h>

#include "engine.h"
#include "transport.h"

namespace sipua {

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

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int gai = getaddrinfo(host, nullptr, &hints, &res);
    if (gai || !res) {
        elog(3, "%s does not resolve: %s", host, gai ? gai_strerror(gai) : "no address");
        if (res) freeaddrinfo(res);
        return EADDRNOTAVAIL;
    }
    int err = sa_set_sa(addr, res->ai_addr);
    freeaddrinfo(res);
    if (err) return EADDRNOTAVAIL;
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
