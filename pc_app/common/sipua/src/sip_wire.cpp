// What libre would otherwise do on its own at the wire: print stray and
// undecodable messages on stderr, and name us twice in a response (its
// Server header besides our User-Agent). Stray messages reach the last
// listeners here; each UDP socket of the SIP stack gets a helper that drops
// undecodable datagrams into the log and writes one User-Agent header into
// every response it sends. libre gives no handle to a transport's socket: a
// probe datagram to each UDP address brings it to the stray-response
// listener, which attaches the helper.
#include <string>
#include <string_view>

#include "engine.h"
#include "call.h"
#include "transport.h"

namespace sipua {

namespace {

constexpr int kHelperLayer = 0x5157;  // one helper of ours per socket
const char kProbeCallId[] = "sipua-transport-probe";

bool udp_recv_h(sa* src, mbuf* mb, void* arg);
bool udp_send_h(int* err, sa* dst, mbuf* mb, void* arg);

// The socket owns its helper (it frees its helpers when it goes); the
// helper keeps no state.
void watch_socket(const sip_msg* msg) {
    if (msg->tp != SIP_TRANSP_UDP || !msg->sock) return;
    auto* us = static_cast<udp_sock*>(msg->sock);
    if (udp_helper_find(us, kHelperLayer)) return;
    if (udp_register_helper(nullptr, us, kHelperLayer, udp_send_h, udp_recv_h, nullptr))
        elog(1, "SIP: no helper on the UDP socket: stray datagrams may reach stderr");
}

// libre decodes a datagram of more than 4 bytes that is not STUN as SIP and
// prints a decode error on stderr when that fails: drop such a datagram here.
bool udp_recv_h(sa* src, mbuf* mb, void* arg) {
    (void)arg;
    if (mb->end <= 4) return false;  // libre ignores it silently
    size_t pos = mb->pos;
    bool drop = false;
    stun_msg* stun = nullptr;
    stun_unknown_attr unknown{};
    if (stun_msg_decode(&stun, mb, &unknown) == 0) {
        mem_deref(stun);
    } else {
        mb->pos = pos;
        sip_msg* msg = nullptr;
        int err = sip_msg_decode(&msg, mb);
        mem_deref(msg);
        if (err) {
            char line[160];
            re_snprintf(line, sizeof line, "%zu bytes from %J: %m", mbuf_get_left(mb), src, err);
            elog(3, "SIP: undecodable datagram dropped, %s", line);
            drop = true;
        }
    }
    mb->pos = pos;
    return drop;
}

bool udp_send_h(int* err, sa* dst, mbuf* mb, void* arg) {
    (void)dst;
    (void)arg;
    std::string text(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    if (!wire_rewrite_response(text)) return false;
    size_t pos = mb->pos;
    mb->end = pos;
    if (mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        *err = ENOMEM;
        return true;
    }
    mb->pos = pos;
    return false;
}

// libre's own answer to a request that no listener took, without its line
// on stderr; an ACK gets none.
bool stray_request(const sip_msg* msg, void* arg) {
    auto* e = static_cast<Engine*>(arg);
    watch_socket(msg);
    char line[200];
    re_snprintf(line, sizeof line, "%J: %r %r", &msg->src, &msg->met, &msg->ruri);
    elog(3, "SIP: unhandled request from %s", line);
    if (!pl_strcmp(&msg->met, "ACK")) return true;
    if (!pl_strcmp(&msg->met, "CANCEL")) reply(e, msg, 481, "Transaction Does Not Exist");
    else reply(e, msg, 501, "Not Implemented");
    return true;
}

bool stray_response(const sip_msg* msg, void* arg) {
    (void)arg;
    watch_socket(msg);
    if (!pl_strcmp(&msg->callid, kProbeCallId)) return true;
    char line[200];
    re_snprintf(line, sizeof line, "%J: %u %r (%r)", &msg->src, msg->scode, &msg->reason,
                &msg->cseq.met);
    elog(3, "SIP: unhandled response from %s", line);
    return true;
}

// Where the header line "name..." begins (its leading CR LF), when it
// begins before end; npos otherwise.
size_t find_header(const std::string& m, const char* name, size_t end) {
    size_t at = m.find(std::string("\r\n") + name);
    return at < end ? at : std::string::npos;
}

}  // namespace

bool wire_rewrite_response(std::string& msg) {
    if (msg.compare(0, 8, "SIP/2.0 ") != 0) return false;
    size_t end = msg.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    bool changed = false;
    size_t server = find_header(msg, "Server:", end);
    if (server != std::string::npos) {
        if (find_header(msg, "User-Agent:", end) != std::string::npos) {
            size_t line_end = msg.find("\r\n", server + 2);
            msg.erase(server, line_end - server);
            end -= line_end - server;
        } else {
            msg.replace(server + 2, 6, "User-Agent");
            end += 4;
        }
        changed = true;
    }
    // Every 2xx to an INVITE names the methods we accept; libre writes the
    // answer to a re-INVITE itself, without them.
    size_t cseq = find_header(msg, "CSeq:", end);
    size_t cseq_end = cseq == std::string::npos ? cseq : msg.find("\r\n", cseq + 2);
    if (msg[8] == '2' && cseq != std::string::npos &&
        msg.compare(cseq_end - 7, 7, " INVITE") == 0 &&
        find_header(msg, "Allow:", end) == std::string::npos) {
        msg.insert(end + 2, kAllowHeader);
        changed = true;
    }
    return changed;
}

bool wire_is_probe(const uint8_t* pkt, size_t len) {
    std::string_view text(reinterpret_cast<const char*>(pkt), len);
    return text.find(kProbeCallId) != std::string_view::npos && text.rfind("SIP/2.0 ", 0) == 0;
}

int wire_listen(Engine* e) {
    int err = sip_listen(e->stray_req.out(), e->stack.get(), true, stray_request, e);
    if (!err) err = sip_listen(e->stray_resp.out(), e->stack.get(), false, stray_response, e);
    return err;
}

void wire_probe(const sa* laddr) {
    mbuf* mb = mbuf_alloc(128);
    if (!mb) return;
    int err = mbuf_printf(mb,
                          "SIP/2.0 100 Probe\r\n"
                          "Call-ID: %s\r\n"
                          "CSeq: 1 PROBE\r\n"
                          "Content-Length: 0\r\n"
                          "\r\n",
                          kProbeCallId);
    mb->pos = 0;
    if (!err) err = udp_send_anon(laddr, mb);
    if (err) elog(1, "SIP: transport probe not sent (%d)", err);
    mem_deref(mb);
}

}  // namespace sipua
