// What libre would otherwise do on its own at the wire: print stray and
// undecodable messages on stderr, name us twice in a response (its Server
// header besides our User-Agent), and give up on a 401/407 that lists a
// challenge it cannot answer beside one it can. Stray messages reach the
// last listeners here; each UDP socket of the SIP stack gets a helper that
// drops undecodable datagrams into the log, takes the challenges libre
// cannot answer out of a 401/407 when one it can answer stays
// (digest_offer.h), and writes one User-Agent header into every response
// it sends. libre gives no handle to a transport's socket: a probe datagram
// to each UDP address brings it to the stray-response listener, which
// attaches the helper. The probe carries a random token of this process as
// its Call-ID and comes from our own address: a forged response cannot pass
// for it (and escape the log).
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "engine.h"
#include "call.h"
#include "digest_offer.h"
#include "transport.h"

namespace sipua {

namespace {

constexpr int kHelperLayer = 0x5157;  // one helper of ours per socket

// The probe's Call-ID: 128 random bits in hex, drawn once per process.
const std::string& probe_token() {
    static const std::string token = [] {
        std::random_device rd;
        char buf[33];
        re_snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
        return std::string(buf);
    }();
    return token;
}

// The probe's text, as wire_probe sends it.
std::string probe_text() {
    return "SIP/2.0 100 Probe\r\nCall-ID: " + probe_token() +
           "\r\nCSeq: 1 PROBE\r\nContent-Length: 0\r\n\r\n";
}

bool udp_recv_h(sa* src, mbuf* mb, void* arg);
bool udp_send_h(int* err, sa* dst, mbuf* mb, void* arg);
void keep_answerable(mbuf* mb, size_t pos, const std::string& kept);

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
// prints a decode error on stderr when that fails: drop such a datagram here,
// and one that is neither SIP nor STUN by its first bytes before any decoding
// (libre's start-line pattern is slow over a long text without a line end).
bool udp_recv_h(sa* src, mbuf* mb, void* arg) {
    (void)arg;
    if (mb->end <= 4) return false;  // libre ignores it silently
    if (!wire_looks_valid(mbuf_buf(mb), mbuf_get_left(mb))) {
        char line[96];
        re_snprintf(line, sizeof line, "%zu bytes from %J", mbuf_get_left(mb), src);
        elog(3, "SIP: datagram neither SIP nor STUN dropped, %s", line);
        return true;
    }
    size_t pos = mb->pos;
    bool drop = false;
    stun_msg* stun = nullptr;
    stun_unknown_attr unknown{};
    Engine* e = g_engine.load();
    if (stun_msg_decode(&stun, mb, &unknown) == 0) {
        mem_deref(stun);
        drop = e && gate_refuses_stun(e, src);
    } else {
        mb->pos = pos;
        sip_msg* msg = nullptr;
        int err = sip_msg_decode(&msg, mb);
        if (err) {
            char line[160];
            re_snprintf(line, sizeof line, "%zu bytes from %J: %m", mbuf_get_left(mb), src, err);
            elog(3, "SIP: undecodable datagram dropped, %s", line);
            drop = true;
        } else if (e) {
            msg->src = *src;
            drop = gate_refuses(e, msg);
        }
        std::string kept;
        bool strip = !drop && msg && digest_strip(msg, mb->buf + pos, mb->end - pos, &kept);
        mem_deref(msg);
        if (strip) keep_answerable(mb, pos, kept);
    }
    mb->pos = pos;
    return drop;
}

// The datagram at pos replaced by kept, the challenge response without the
// challenges libre cannot answer (digest_offer.h); kept is the shorter, so
// it fits where the datagram was.
void keep_answerable(mbuf* mb, size_t pos, const std::string& kept) {
    std::memcpy(mb->buf + pos, kept.data(), kept.size());
    mb->end = pos + kept.size();
    elog(3, "SIP: challenges of algorithms we cannot answer set aside; the MD5 one answered");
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
// on stderr; an ACK gets none, and no line: it acknowledges a final answer
// that went out without a transaction.
bool stray_request(const sip_msg* msg, void* arg) {
    auto* e = static_cast<Engine*>(arg);
    watch_socket(msg);
    if (!pl_strcmp(&msg->met, "ACK")) return true;
    char line[200];
    re_snprintf(line, sizeof line, "%J: %r %r", &msg->src, &msg->met, &msg->ruri);
    elog(3, "SIP: unhandled request from %s", line);
    if (!pl_strcmp(&msg->met, "CANCEL")) reply(e, msg, 481, "Transaction Does Not Exist");
    else reply(e, msg, 501, "Not Implemented");
    return true;
}

bool stray_response(const sip_msg* msg, void* arg) {
    (void)arg;
    watch_socket(msg);
    if (!pl_strcmp(&msg->callid, probe_token().c_str()) && sa_cmp(&msg->src, &msg->dst, SA_ADDR))
        return true;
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

bool wire_looks_valid(const uint8_t* pkt, size_t len) {
    // STUN (RFC 5389): a 20-byte header, the top two bits zero, the magic cookie.
    static const uint8_t kCookie[] = {0x21, 0x12, 0xA4, 0x42};
    if (len >= 20 && (pkt[0] & 0xC0) == 0 && std::memcmp(pkt + 4, kCookie, 4) == 0) return true;
    std::string_view head(reinterpret_cast<const char*>(pkt), std::min(len, kLineWindow));
    if (head.find("\r\n") == std::string_view::npos) return false;
    if (head.compare(0, 8, "SIP/2.0 ") == 0) return true;
    // A request line: the method, a token (RFC 3261 25.1), then a space.
    static const char kMarks[] = "-.!%*_+`'~";
    size_t n = 0;
    while (n < head.size() && (std::isalnum(static_cast<unsigned char>(head[n])) ||
                               std::memchr(kMarks, head[n], sizeof kMarks - 1)))
        ++n;
    return n > 0 && n < head.size() && head[n] == ' ';
}

bool wire_is_probe(const sa* src, const sa* dst, const uint8_t* pkt, size_t len) {
    return sa_cmp(src, dst, SA_ADDR) &&
           std::string_view(reinterpret_cast<const char*>(pkt), len) == probe_text();
}

int wire_listen(Engine* e) {
    int err = sip_listen(e->stray_req.out(), e->stack.get(), true, stray_request, e);
    if (!err) err = sip_listen(e->stray_resp.out(), e->stack.get(), false, stray_response, e);
    return err;
}

namespace {

// The descriptor of our UDP socket bound to laddr, -1 when none is found.
int udp_fd_of(const sa* laddr) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
        int fd = std::atoi(d->d_name);
        int type = 0;
        socklen_t tlen = sizeof type;
        sockaddr_in a{};
        socklen_t alen = sizeof a;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_DGRAM) continue;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0 || a.sin_family != AF_INET)
            continue;
        if (a.sin_addr.s_addr == laddr->u.in.sin_addr.s_addr && a.sin_port == laddr->u.in.sin_port) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Drops what reached a new socket before its probe: it would be read before
// the socket has its helper, and libre answers STUN itself. Runs while the
// loop is held, so libre reads nothing meanwhile; the probe stays queued.
void drop_before_probe(const sa* laddr) {
    int fd = udp_fd_of(laddr);
    if (fd < 0) {
        elog(1, "SIP: the new UDP socket was not found: datagrams before its probe are read");
        return;
    }
    const std::string probe = probe_text();
    std::string buf(probe.size() + 1, '\0');
    unsigned dropped = 0;
    for (;;) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) break;  // nothing queued: the probe was not sent
        if (from.sin_addr.s_addr == laddr->u.in.sin_addr.s_addr &&
            std::string_view(buf.data(), static_cast<size_t>(n)) == probe)
            break;
        (void)::recv(fd, buf.data(), 1, MSG_DONTWAIT);
        ++dropped;
    }
    if (dropped) elog(3, "SIP: %u datagrams that came before the transport probe dropped", dropped);
}

}  // namespace

void wire_probe(const sa* laddr) {
    // Sent from the transport's own address (any port): the kernel would
    // pick 127.0.0.1 as the source for another loopback address.
    std::string text = probe_text();
    sockaddr_in from = laddr->u.in, to = laddr->u.in;
    from.sin_port = 0;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool sent = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to) == static_cast<ssize_t>(text.size());
    if (!sent) elog(1, "SIP: transport probe not sent (%d)", errno);
    if (fd >= 0) ::close(fd);
    if (sent) drop_before_probe(laddr);
}

}  // namespace sipua
