// Transports and the wire: listening addresses, the next hop of a request,
// TLS contexts, and the last listeners (transport.cpp, next_hop.cpp,
// tls_setup.cpp, sip_wire.cpp).
#pragma once

#include "engine.h"

namespace sipua {

// One listening address of a transport; a transport without a bound address
// has two (loopback and the default interface), both with its id.
struct Transport {
    int id = 0;
    sipua_transport_type_e type = SIPUA_TRANSPORT_UDP;
    sip_transp tp = SIP_TRANSP_UDP;
    sa laddr{};
};


// The wire (sip_wire.cpp). wire_listen adds the last listeners, which log
// and answer what nobody else took; wire_probe sends a datagram to a UDP
// transport's address so that its socket gets the engine's helper, and drops
// what the socket received before it (called with the loop held, before
// libre reads the new socket).
// wire_rewrite_response leaves one User-Agent header in a response text
// (libre's Server header dropped, or renamed when we wrote none) and gives a
// 2xx to an INVITE that has no Allow header ours; false when nothing
// changed. wire_is_probe: a received text that is our probe, whole, from our
// own address.
int wire_listen(Engine* e);
void wire_probe(const sa* laddr);
// Whether a datagram's first bytes may be STUN (RFC 5389 header) or SIP (a
// request line's method and a space, or "SIP/2.0 ", with a CR LF within the
// first kLineWindow bytes); others are dropped before any decoding.
constexpr size_t kLineWindow = 1024;
bool wire_looks_valid(const uint8_t* pkt, size_t len);
bool wire_rewrite_response(std::string& msg);
bool wire_is_probe(const sa* src, const sa* dst, const uint8_t* pkt, size_t len);

// The transport address that reaches dst (loopback for a loopback peer).
const sa* laddr_for(Engine* e, const sa* dst);
// The first address of transport id, nullptr when there is none.
const Transport* transport_get(Engine* e, int id);
// The URI a request of the account goes to: uri with ";transport=tcp" or
// ";transport=tls" added when the account's transport (its transport_id, or
// the first transport) is TCP or TLS and uri names no transport itself.
std::string uri_for_account(Engine* e, const Account* acc, const std::string& uri);
// " ;transport=..." suffix of a Contact over the account's transport.
const char* acc_transport_param(Engine* e, const Account* acc);

// The gate (sip_gate.cpp): requests outside a dialog are taken only from the
// registrar of the account they are for, when the account's
// sip_from_server_only says so, or for an account without a registrar (and
// while there is none) from the engine's SIP server when one is named;
// requests inside a dialog of ours from anywhere. gate_refuses says whether
// a received request (msg->src set) is refused and logs it (RefusedLog);
// nothing may answer a refused request. gate_refuses_stun: a STUN message from src,
// judged as a request without a user would be. gate_refuses_text:
// the same for a message's raw text (a response is never refused).
// gate_listen adds the request listener that takes refused requests; it
// must come before every other listener of ours.
bool gate_refuses(Engine* e, const sip_msg* msg);
bool gate_refuses_stun(Engine* e, const sa* src);
bool gate_refuses_text(Engine* e, const sa* src, const uint8_t* pkt, size_t len);
int gate_listen(Engine* e);
// Names the engine's SIP server ("sip:host[:port]"; empty: none) and learns
// its addresses; EINVAL or EADDRNOTAVAIL when it has none (then every request
// the server rule judges is refused).
int gate_set_server(Engine* e, const std::string& uri);

// Next hop of a request to uri (next_hop.cpp): *addr is the numeric IPv4
// host, or the first IPv4 address the system resolver gives for a host name
// (port from the URI or 5060). For a name, *route is the route set entry
// ("sip:IP[:PORT][;transport=...]") that sends the request there; empty for
// a numeric host. Returns 0, EINVAL (no usable host), EPROTONOSUPPORT (a
// name in a sips URI) or EADDRNOTAVAIL (the name does not resolve).
// Blocks for as long as the resolver takes, unless a ResolveAhead of this
// thread holds the host's result.
int next_hop(const std::string& uri, sa* addr, std::string* route);
// Every IPv4 address of a sip: URI's host (ports 0): the numeric host, or
// what the resolver gives for a name (from a ResolveAhead of this thread when
// one holds the host). Returns 0, EINVAL or EADDRNOTAVAIL.
int server_addrs(const std::string& uri, std::vector<sa>* out);

// The addresses of a host name: the ResolveAhead of this thread that holds
// it, or the resolver now.
int resolve_host(const char* host, std::vector<sa>* addrs, std::string* why);

// Resolves the host name of a sip: URI now, when this thread does not hold
// the loop; while the object lives, next_hop on this thread uses the result.
// Made by an engine call before it takes the loop. Does nothing for a
// numeric host or while the loop is held (a call from inside a callback, or
// a retry on the worker: those resolve under the loop).
class ResolveAhead {
public:
    explicit ResolveAhead(const std::string& uri);
    ~ResolveAhead();
    ResolveAhead(const ResolveAhead&) = delete;
    ResolveAhead& operator=(const ResolveAhead&) = delete;
private:
    friend int resolve_host(const char* host, std::vector<sa>* addrs, std::string* why);
    bool active_ = false;
    std::string host_, why_;
    int err_ = 0;
    std::vector<sa> addrs_;
    const ResolveAhead* prev_ = nullptr;
};

// TLS (tls_setup.cpp): the context of a TLS transport, and the name its next
// client connection must present (the host of the URI about to be sent to).
sipua_status_t tls_make(const sipua_tls_setting& s, tls** out);
void tls_expect_host(Engine* e, const std::string& uri);

}  // namespace sipua
