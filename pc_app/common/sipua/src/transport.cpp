// SIP transports: one each of UDP, TCP and TLS, numbered in the order they
// are created. Without a bound address a transport listens on the loopback
// address and on the default interface address, on one port, so that local
// peers and remote ones both reach it.
#include <cstring>

#include "engine.h"
#include "account.h"
#include "transport.h"

using namespace sipua;

namespace {

sip_transp libre_type(sipua_transport_type_e type) {
    switch (type) {
    case SIPUA_TRANSPORT_TCP: return SIP_TRANSP_TCP;
    case SIPUA_TRANSPORT_TLS: return SIP_TRANSP_TLS;
    default: return SIP_TRANSP_UDP;
    }
}

const char* type_name(sipua_transport_type_e type) {
    switch (type) {
    case SIPUA_TRANSPORT_TCP: return "TCP";
    case SIPUA_TRANSPORT_TLS: return "TLS";
    default: return "UDP";
    }
}

int add_one(Engine* e, int id, sipua_transport_type_e type, const sa& addr, uint16_t* port) {
    sa a = addr;
    sa_set_port(&a, *port);
    sip_transp tp = libre_type(type);
    int err = tp == SIP_TRANSP_TLS ? sip_transp_add(e->stack.get(), tp, &a, e->tls_ctx.get())
                                   : sip_transp_add(e->stack.get(), tp, &a);
    if (err) return err;
    if (*port == 0) {
        // The port the system chose: the newest transport of this type on this address.
        sa la;
        if (!sip_transp_laddr(e->stack.get(), &la, tp, &a)) *port = sa_port(&la);
    }
    Transport t;
    t.id = id;
    t.type = type;
    t.tp = tp;
    t.laddr = a;
    sa_set_port(&t.laddr, *port);
    e->transports.push_back(t);
    if (tp == SIP_TRANSP_UDP) wire_probe(&t.laddr);
    return 0;
}

bool has_type(Engine* e, sipua_transport_type_e type) {
    for (auto& t : e->transports)
        if (t.type == type) return true;
    return false;
}

}  // namespace

sipua_status_t sipua_transport_create(sipua_transport_type_e type,
                                      const sipua_transport_config* cfg,
                                      sipua_transport_id* p_id) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get_to_start(&st);
    if (!e) return st;
    if (!e->inited) return SIPUA_EINVALIDOP;
    if (type != SIPUA_TRANSPORT_UDP && type != SIPUA_TRANSPORT_TCP &&
        type != SIPUA_TRANSPORT_TLS)
        return SIPUA_EINVAL;
    if (has_type(e, type)) return SIPUA_ETOOMANY;  // one transport of each type
    sipua_transport_config c;
    if (cfg) c = *cfg;
    else sipua_transport_config_default(&c);
    if (c.port > 65535) return SIPUA_EINVAL;
    uint16_t port = static_cast<uint16_t>(c.port);

    std::string bound = to_string(c.bound_addr);
    sa addr;
    if (!bound.empty() && (sa_set_str(&addr, bound.c_str(), 0) || sa_af(&addr) != AF_INET))
        return SIPUA_EINVAL;
    if (type == SIPUA_TRANSPORT_TLS) {
        if ((st = tls_make(c.tls_setting, mem_out(e->tls_ctx))) != SIPUA_SUCCESS) return st;
    }
    int id = e->next_transport;
    if (!bound.empty()) {
        if (add_one(e, id, type, addr, &port)) return SIPUA_ETRANSPORT;
    } else {
        sa_set_str(&addr, "127.0.0.1", 0);
        if (add_one(e, id, type, addr, &port)) return SIPUA_ETRANSPORT;
        sa def;
        if (!net_default_source_addr_get(AF_INET, &def) && !sa_is_loopback(&def) &&
            sa_is_any(&def) == false) {
            (void)add_one(e, id, type, def, &port);  // best effort: loopback alone still works
        }
    }
    ++e->next_transport;
    elog(3, "%s transport %d on port %u", type_name(type), id, port);
    if (p_id) *p_id = id;
    return SIPUA_SUCCESS;
}

const sa* sipua::laddr_for(Engine* e, const sa* dst) {
    if (e->transports.empty()) return nullptr;
    bool loop = dst && sa_is_loopback(dst);
    for (auto& t : e->transports)
        if (sa_is_loopback(&t.laddr) == loop) return &t.laddr;
    return &e->transports[0].laddr;
}

const Transport* sipua::transport_get(Engine* e, int id) {
    for (auto& t : e->transports)
        if (t.id == id) return &t;
    return nullptr;
}

namespace {

const Transport* acc_transport(Engine* e, const Account* acc) {
    const Transport* t = acc ? transport_get(e, acc->transport_id) : nullptr;
    if (!t && !e->transports.empty()) t = &e->transports[0];
    return t;
}

}  // namespace

const char* sipua::acc_transport_param(Engine* e, const Account* acc) {
    const Transport* t = acc_transport(e, acc);
    return t ? sip_transp_param(t->tp) : "";
}

std::string sipua::uri_for_account(Engine* e, const Account* acc, const std::string& uri) {
    const Transport* t = acc_transport(e, acc);
    if (!t || t->tp == SIP_TRANSP_UDP) return uri;
    pl p;
    pl_set_str(&p, uri.c_str());
    struct uri u;
    if (uri_decode(&u, &p)) return uri;
    pl v;
    if (!msg_param_decode(&u.params, "transport", &v)) return uri;  // named by the URI
    // The parameter goes before any headers ("?...").
    std::string out = uri;
    size_t q = out.find('?');
    out.insert(q == std::string::npos ? out.size() : q, sip_transp_param(t->tp));
    return out;
}

sipua_status_t sipua_transport_get_info(sipua_transport_id id, sipua_transport_info* info) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!info) return SIPUA_EINVAL;
    const Transport* t = transport_get(e, id);
    if (!t) return SIPUA_ENOTFOUND;
    *info = sipua_transport_info{};
    info->id = id;
    info->type = t->type;
    int n = sa_ntop(&t->laddr, info->buf_, sizeof info->buf_);
    (void)n;
    info->local_name.host = sipua_str(info->buf_);
    info->local_name.port = sa_port(&t->laddr);
    return SIPUA_SUCCESS;
}
