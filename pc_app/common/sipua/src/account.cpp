// Accounts: the local account for direct calls and registering accounts.
#include <cstring>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "transport.h"
#include "pool.h"

using namespace sipua;

void sipua::OwnedAccConfig::assign(const sipua_acc_config& src) {
    // Copy the texts first: src may point into this record.
    std::string nid = to_string(src.id), nreg = to_string(src.reg_uri),
                nalg = to_string(src.auth_pref.algorithm);
    std::array<std::string, SIPUA_MAX_CRED> nr, ns, nu, nd;
    unsigned n = src.cred_count > unsigned(SIPUA_MAX_CRED) ? unsigned(SIPUA_MAX_CRED) : src.cred_count;
    for (unsigned i = 0; i < n; ++i) {
        nr[i] = to_string(src.cred_info[i].realm);
        ns[i] = to_string(src.cred_info[i].scheme);
        nu[i] = to_string(src.cred_info[i].username);
        nd[i] = to_string(src.cred_info[i].data);
    }
    cfg = src;
    cfg.cred_count = n;
    id = std::move(nid);
    reg_uri = std::move(nreg);
    algorithm = std::move(nalg);
    realm = std::move(nr);
    scheme = std::move(ns);
    username = std::move(nu);
    data = std::move(nd);
    auto view = [](std::string& s) { return sipua_str_t{s.data(), static_cast<ptrdiff_t>(s.size())}; };
    cfg.id = view(id);
    cfg.reg_uri = view(reg_uri);
    cfg.auth_pref.algorithm = view(algorithm);
    for (unsigned i = 0; i < SIPUA_MAX_CRED; ++i) {
        cfg.cred_info[i].realm = view(realm[i]);
        cfg.cred_info[i].scheme = view(scheme[i]);
        cfg.cred_info[i].username = view(username[i]);
        cfg.cred_info[i].data = view(data[i]);
    }
}

sipua::Account::~Account() { reg_drop(reg); }

namespace {

int free_acc_slot(Engine* e) {
    for (int i = 0; i < SIPUA_MAX_ACC; ++i)
        if (!e->accounts[i]) return i;
    return -1;
}

Account* acc_get(Engine* e, sipua_acc_id id) {
    if (id < 0 || id >= SIPUA_MAX_ACC) return nullptr;
    return e->accounts[id].get();
}

// The user part of a SIP URI text ("sip:user@host" -> "user"), empty without one.
std::string uri_user(const std::string& uri) {
    pl p;
    pl_set_str(&p, uri.c_str());
    struct uri u;
    if (uri_decode(&u, &p)) return std::string();
    return to_string(u.user);
}

// The account's registrar URI, read under a short hold of the loop, so that
// its host can be resolved before the loop is held for the request.
std::string registrar_of(sipua_acc_id acc_id) {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    Account* a = e ? acc_get(e, acc_id) : nullptr;
    return a ? a->cfg.reg_uri : std::string();
}

}  // namespace

std::string sipua::acc_local_uri(Engine* e, const Account* acc) {
    if (!acc->local) return acc->cfg.id;
    if (e->transports.empty()) return "sip:127.0.0.1";
    char buf[96];
    re_snprintf(buf, sizeof buf, "sip:%J", &e->transports[0].laddr);
    return buf;
}

std::string sipua::acc_contact_uri(Engine* e, const Account* acc) {
    // Our Contact: the account's user at the transport address.
    if (e->transports.empty()) return std::string();
    char buf[160];
    if (acc->contact_user.empty())
        re_snprintf(buf, sizeof buf, "sip:%J", &e->transports[0].laddr);
    else
        re_snprintf(buf, sizeof buf, "sip:%s@%J", acc->contact_user.c_str(),
                    &e->transports[0].laddr);
    return buf;
}

int sipua::acc_for_request(Engine* e, const sip_msg* msg) {
    return acc_for_user(e, to_string(msg->uri.user));
}

int sipua::acc_for_user(Engine* e, const std::string& user) {
    if (!user.empty()) {
        for (auto& a : e->accounts)
            if (a && !a->local && a->contact_user == user) return a->id;
    }
    if (e->default_acc >= 0 && e->accounts[e->default_acc]) return e->default_acc;
    for (auto& a : e->accounts)
        if (a) return a->id;
    return SIPUA_INVALID_ID;
}

std::vector<Cred> sipua::acc_creds(const Account* acc) {
    std::vector<Cred> out;
    const sipua_acc_config& c = acc->cfg.cfg;
    for (unsigned i = 0; i < c.cred_count; ++i)
        if (c.cred_info[i].data_type == SIPUA_CRED_DATA_PLAIN_PASSWD)
            out.push_back({acc->cfg.realm[i], acc->cfg.username[i], acc->cfg.data[i]});
    return out;
}

int sipua::cred_auth(const std::vector<Cred>& creds, char** username, char** password,
                     const char* realm) {
    for (const Cred& c : creds) {
        if (c.realm != "*" && c.realm != realm) continue;
        int err = str_dup(username, c.user.c_str());
        if (!err) err = str_dup(password, c.password.c_str());
        return err;
    }
    return EAUTH;
}

namespace {

sipua_status_t check_config(const sipua_acc_config* c) {
    std::string id = to_string(c->id);
    if (id.empty() || sipua_verify_sip_url(id.c_str()) != 0) return SIPUA_EINVALIDURI;
    std::string reg = to_string(c->reg_uri);
    if (!reg.empty() && sipua_verify_sip_url(reg.c_str()) != 0) return SIPUA_EINVALIDURI;
    std::string alg = to_string(c->auth_pref.algorithm);
    if (!alg.empty() && str_casecmp(alg.c_str(), "md5") != 0) return SIPUA_ENOTSUP;
    if (c->cred_count > SIPUA_MAX_CRED) return SIPUA_EINVAL;
    return SIPUA_SUCCESS;
}

// The registrar's addresses; a name that does not resolve now leaves none
// (and every request outside a dialog refused) until the account is modified.
void learn_servers(Account* a) {
    a->servers.clear();
    if (!a->cfg.reg_uri.empty() && server_addrs(a->cfg.reg_uri, &a->servers))
        elog(2, "account %d: registrar %s has no address: requests outside a dialog refused",
             a->id, a->cfg.reg_uri.c_str());
}

}  // namespace

sipua_status_t sipua_acc_add(const sipua_acc_config* acc_cfg, sipua_bool_t is_default,
                             sipua_acc_id* p_acc_id) {
    ResolveAhead ahead(acc_cfg ? to_string(acc_cfg->reg_uri) : std::string());
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get_to_start(&st);
    if (!e) return st;
    if (!e->inited) return SIPUA_EINVALIDOP;
    if (!acc_cfg) return SIPUA_EINVAL;
    if ((st = check_config(acc_cfg)) != SIPUA_SUCCESS) return st;
    if (e->transports.empty()) return SIPUA_ETRANSPORT;
    int id = free_acc_slot(e);
    if (id < 0) return SIPUA_ETOOMANY;
    auto acc = std::make_unique<Account>();
    acc->id = id;
    acc->cfg.assign(*acc_cfg);
    acc->contact_user = uri_user(acc->cfg.id);
    learn_servers(acc.get());
    acc->transport_id = acc_cfg->transport_id;
    Account* a = acc.get();
    e->accounts[id] = std::move(acc);
    if (is_default || e->default_acc < 0) e->default_acc = id;
    if (p_acc_id) *p_acc_id = id;
    elog(3, "account %d added: %s", id, a->cfg.id.c_str());
    if (!a->cfg.reg_uri.empty() && a->cfg.cfg.register_on_acc_add) {
        st = reg_start(e, a);
        if (st != SIPUA_SUCCESS) {
            e->accounts[id].reset();
            if (e->default_acc == id) e->default_acc = SIPUA_INVALID_ID;
            return st;
        }
    }
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_acc_add_local(sipua_transport_id tid, sipua_bool_t is_default,
                                   sipua_acc_id* p_acc_id) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get_to_start(&st);
    if (!e) return st;
    const Transport* t = transport_get(e, tid);
    if (!t) return SIPUA_ENOTFOUND;
    int id = free_acc_slot(e);
    if (id < 0) return SIPUA_ETOOMANY;
    auto acc = std::make_unique<Account>();
    acc->id = id;
    acc->local = true;
    acc->transport_id = tid;
    sipua_acc_config c;
    sipua_acc_config_default(&c);
    char buf[96];
    re_snprintf(buf, sizeof buf, "<sip:%J%s>", &t->laddr, sip_transp_param(t->tp));
    c.id = sipua_str(buf);
    acc->cfg.assign(c);
    e->accounts[id] = std::move(acc);
    if (is_default || e->default_acc < 0) e->default_acc = id;
    if (p_acc_id) *p_acc_id = id;
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_acc_get_config(sipua_acc_id acc_id, sipua_pool_t* pool,
                                    sipua_acc_config* out) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    Account* a = acc_get(e, acc_id);
    if (!a) return SIPUA_ENOTFOUND;
    if (!out) return SIPUA_EINVAL;
    *out = a->cfg.cfg;
    auto copy = [pool](sipua_str_t& s) {
        if (!pool) {
            s = sipua_str_t{nullptr, 0};
            return;
        }
        s = pool_strdup(pool, s);
    };
    copy(out->id);
    copy(out->reg_uri);
    copy(out->auth_pref.algorithm);
    for (unsigned i = 0; i < SIPUA_MAX_CRED; ++i) {
        copy(out->cred_info[i].realm);
        copy(out->cred_info[i].scheme);
        copy(out->cred_info[i].username);
        copy(out->cred_info[i].data);
    }
    return pool ? SIPUA_SUCCESS : SIPUA_EINVAL;
}

sipua_status_t sipua_acc_modify(sipua_acc_id acc_id, const sipua_acc_config* acc_cfg) {
    ResolveAhead ahead(acc_cfg ? to_string(acc_cfg->reg_uri) : std::string());
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get_to_start(&st);  // it may start a REGISTER
    if (!e) return st;
    Account* a = acc_get(e, acc_id);
    if (!a) return SIPUA_ENOTFOUND;
    if (!acc_cfg) return SIPUA_EINVAL;
    if (!a->local && (st = check_config(acc_cfg)) != SIPUA_SUCCESS) return st;
    bool reg_changed = to_string(acc_cfg->reg_uri) != a->cfg.reg_uri;
    a->cfg.assign(*acc_cfg);
    if (a->local) return SIPUA_SUCCESS;
    a->contact_user = uri_user(a->cfg.id);
    learn_servers(a);
    if (!reg_changed) return reg_update(e, a);
    reg_drop(a->reg);
    return a->cfg.reg_uri.empty() ? SIPUA_SUCCESS : reg_start(e, a);
}

unsigned sipua_acc_get_count() {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    if (!e) return 0;
    unsigned n = 0;
    for (auto& a : e->accounts) n += a ? 1 : 0;
    return n;
}

sipua_bool_t sipua_acc_is_valid(sipua_acc_id acc_id) {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    return e && acc_get(e, acc_id) ? SIPUA_TRUE : SIPUA_FALSE;
}

sipua_acc_id sipua_acc_get_default() {
    EngineLock lock;
    Engine* e = engine_get(nullptr);
    return e ? e->default_acc : SIPUA_INVALID_ID;
}

sipua_status_t sipua_acc_set_default(sipua_acc_id acc_id) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    if (!acc_get(e, acc_id)) return SIPUA_ENOTFOUND;
    e->default_acc = acc_id;
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_acc_set_registration(sipua_acc_id acc_id, sipua_bool_t renew) {
    ResolveAhead ahead(registrar_of(acc_id));
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    // An un-REGISTER still goes out inside destroy; a REGISTER does not.
    Engine* e = renew ? engine_get_to_start(&st) : engine_get(&st);
    if (!e) return st;
    Account* a = acc_get(e, acc_id);
    if (!a) return SIPUA_ENOTFOUND;
    if (a->local || a->cfg.reg_uri.empty()) return SIPUA_EINVALIDOP;
    if (!a->reg) {
        if (!renew) return SIPUA_EINVALIDOP;
        return reg_start(e, a);
    }
    return reg_send(e, a, renew != 0);
}

sipua_status_t sipua_acc_del(sipua_acc_id acc_id) {
    EngineLock lock;
    sipua_status_t st = SIPUA_SUCCESS;
    Engine* e = engine_get(&st);
    if (!e) return st;
    Account* a = acc_get(e, acc_id);
    if (!a) return SIPUA_ENOTFOUND;
    // Calls of the account keep running; they only lose their account id,
    // so that an account added later in this slot is never theirs.
    for (Call& c : e->calls)
        if (c.acc_id == acc_id) c.acc_id = SIPUA_INVALID_ID;
    reg_orphan(e, a);
    e->accounts[acc_id].reset();
    if (e->default_acc == acc_id) {
        e->default_acc = SIPUA_INVALID_ID;
        for (int i = 0; i < SIPUA_MAX_ACC; ++i)
            if (e->accounts[i]) {
                e->default_acc = i;
                break;
            }
    }
    return SIPUA_SUCCESS;
}
