// SIP transports: UDP only. Without a bound address the transport listens on
// the loopback address and on the default interface address, on one port, so
// that local peers and remote ones both reach it.
#include "engine.h"

using namespace sipua;

namespace {

int add_udp(Engine* e, const sa& addr, uint16_t* port) {
    sa a = addr;
    sa_set_port(&a, *port);
    int err = sip_transp_add(e->stack, SIP_TRANSP_UDP, &a);
    if (err) return err;
    if (*port == 0) {
        // The port the system chose: the newest UDP transport on this address.
        sa la;
        if (!sip_transp_laddr(e->stack, &la, SIP_TRANSP_UDP, &a)) *port = sa_port(&la);
    }
    Transport t;
    t.type = SIPUA_TRANSPORT_UDP;
    t.laddr = a;
    sa_set_port(&t.laddr, *port);
    e->transports.push_back(t);
    return 0;
}

}  // namespace

sipua_status_t sipua_transport_create(sipua_transport_type_e type,
                                      const sipua_transport_config* cfg,
                                      sipua_transport_id* p_id) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!e->inited) return SIPUA_EINVALIDOP;
    if (type == SIPUA_TRANSPORT_TCP || type == SIPUA_TRANSPORT_TLS) return SIPUA_ENOTSUP;
    if (type != SIPUA_TRANSPORT_UDP) return SIPUA_EINVAL;
    if (!e->transports.empty()) return SIPUA_ETOOMANY;  // one UDP transport
    sipua_transport_config c;
    if (cfg) c = *cfg;
    else sipua_transport_config_default(&c);
    if (c.port > 65535) return SIPUA_EINVAL;
    uint16_t port = static_cast<uint16_t>(c.port);

    std::string bound = to_string(c.bound_addr);
    sa addr;
    if (!bound.empty()) {
        if (sa_set_str(&addr, bound.c_str(), 0) || sa_af(&addr) != AF_INET) return SIPUA_EINVAL;
        if (add_udp(e, addr, &port)) return SIPUA_ETRANSPORT;
    } else {
        sa_set_str(&addr, "127.0.0.1", 0);
        if (add_udp(e, addr, &port)) return SIPUA_ETRANSPORT;
        sa def;
        if (!net_default_source_addr_get(AF_INET, &def) && !sa_is_loopback(&def) &&
            sa_is_any(&def) == false) {
            (void)add_udp(e, def, &port);  // best effort: loopback alone still works
        }
    }
    elog(3, "UDP transport on port %u", port);
    if (p_id) *p_id = 0;
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_transport_close(sipua_transport_id id, sipua_bool_t force) {
    (void)id;
    (void)force;
    return SIPUA_ENOTSUP;
}

const sa* sipua::laddr_for(Engine* e, const sa* dst) {
    if (e->transports.empty()) return nullptr;
    bool loop = dst && sa_is_loopback(dst);
    for (auto& t : e->transports)
        if (sa_is_loopback(&t.laddr) == loop) return &t.laddr;
    return &e->transports[0].laddr;
}

sipua_status_t sipua_transport_get_info(sipua_transport_id id, sipua_transport_info* info) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!info) return SIPUA_EINVAL;
    if (id != 0 || e->transports.empty()) return SIPUA_ENOTFOUND;
    *info = sipua_transport_info{};
    info->id = id;
    info->type = e->transports[0].type;
    int n = sa_ntop(&e->transports[0].laddr, info->buf_, sizeof info->buf_);
    (void)n;
    info->local_name.host = sipua_str(info->buf_);
    info->local_name.port = sa_port(&e->transports[0].laddr);
    return SIPUA_SUCCESS;
}
