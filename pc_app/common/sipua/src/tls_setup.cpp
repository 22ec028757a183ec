// The TLS transport's context. As a client it checks every server: the chain
// against the system's trust store plus the settings' CA list and certificate
// file, and the name (the host of the URI the request goes to) against the
// certificate. A failed check ends the handshake, so the request fails with a
// transport error. libre creates each connection's OpenSSL object from the
// context inside the send, so the expected name is set on the context just
// before every request that may open a connection.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "engine.h"
#include "transport.h"

namespace sipua {

namespace {

int verify_cb(int preverify_ok, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // As a server the engine asks for no client certificate check.
    if (ssl && SSL_is_server(ssl)) return 1;
    if (!preverify_ok) {
        int err = X509_STORE_CTX_get_error(store);
        elog(2, "TLS: server certificate refused (depth %d): %s",
             X509_STORE_CTX_get_error_depth(store), X509_verify_cert_error_string(err));
    }
    return preverify_ok;
}

bool load_trust(SSL_CTX* ctx, const std::string& file) {
    if (file.empty()) return true;
    if (SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) == 1) return true;
    elog(1, "TLS: cannot load the certificates of \"%s\"", file.c_str());
    ERR_clear_error();
    return false;
}

}  // namespace

sipua_status_t tls_make(const sipua_tls_setting& s, tls** out) {
    tls* t = nullptr;
    if (tls_alloc(&t, TLS_METHOD_SSLV23, nullptr, nullptr)) return SIPUA_ENOMEM;
    auto* ctx = static_cast<SSL_CTX*>(tls_openssl_context(t));
    std::string cert = to_string(s.cert_file), key = to_string(s.privkey_file),
                ca = to_string(s.ca_list_file);
    sipua_status_t st = SIPUA_SUCCESS;
    // Our own certificate for incoming connections: the settings' certificate
    // and key when both are given, otherwise a self-signed one.
    if (!cert.empty() && !key.empty()) {
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            elog(1, "TLS: cannot use the certificate \"%s\" with its key", cert.c_str());
            ERR_clear_error();
            st = SIPUA_EFILE;
        }
    } else if (tls_set_selfsigned_rsa(t, "sipua", 2048)) {
        st = SIPUA_ENOMEM;
    }
    if (!st && SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
    if (!st && (!load_trust(ctx, ca) || !load_trust(ctx, cert))) st = SIPUA_EFILE;
    if (st) {
        mem_deref(t);
        return st;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_cb);
    // Until a request names its server, no name matches.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, "invalid.", 0);
    if (*out) mem_deref(*out);
    *out = t;
    return SIPUA_SUCCESS;
}

void tls_expect_host(Engine* e, const std::string& uri_text) {
    if (!e->tls_ctx) return;
    pl p;
    pl_set_str(&p, uri_text.c_str());
    struct uri u;
    char host[256] = "invalid.";
    if (!uri_decode(&u, &p)) (void)pl_strcpy(&u.host, host, sizeof host);
    auto* ctx = static_cast<SSL_CTX*>(tls_openssl_context(e->tls_ctx.get()));
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    sa a;
    if (!sa_set_str(&a, host, 0)) {
        X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    } else {
        X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    }
}

}  // namespace sipua
