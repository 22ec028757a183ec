// vesk_udp_relay: carries one call's RTP between the tool and the simulated
// unit, losing, delaying and reordering packets in both directions from a
// fixed seed. Sockets on 127.0.0.1: the tool side (the address the unit's
// SDP names), the unit side (where the unit sends its RTP), an injection port
// whose packets go to the tool as if the unit had sent them, and with --nat a
// NAT side. Each side's peer is the source of the first packet that arrives
// there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <queue>
#include <string>
#include <vector>

#include "relay_impair.h"

namespace {

const char* const kUsage =
    "usage: vesk_udp_relay --ready-file FILE [options]\n"
    "  --seed N          generator seed (default 1)\n"
    "  --loss PCT        packets lost, percent (default 0)\n"
    "  --burst N         mean run of lost packets (default 1: independent losses)\n"
    "  --delay-ms N      mean one-way delay (default 0)\n"
    "  --jitter-ms N     the delay varies evenly by this much either way (default 0)\n"
    "  --reorder PCT     packets sent at once, ahead of the queue, percent (default 0)\n"
    "  --stats-file FILE at exit: the counts of each direction\n"
    "  --timeout S       end after S seconds (default 600)\n"
    "  --nat 1           the unit behind a NAT: what goes to the tool leaves from\n"
    "                    the NAT side, the only port that carries the tool's packets\n"
    "                    on; the tool side only learns the tool's address\n"
    "what arrives on the injection port goes to the tool at once, from the port\n"
    "the unit's packets leave from. The ready file gets\n"
    "\"TOOL_SIDE UNIT_SIDE INJECTION NAT_SIDE\" (NAT_SIDE 0 without --nat).\n";

std::atomic<bool> stop_requested{false};
void on_signal(int) { stop_requested.store(true); }

uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int bind_loopback(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

struct Pending {
    uint64_t at;
    uint64_t order;  // arrival order, so equal times keep it
    int dir;
    std::vector<uint8_t> data;
    bool operator>(const Pending& o) const { return at != o.at ? at > o.at : order > o.order; }
};

// One direction: packets that arrive on `in` go out of `out` to the peer
// latched on the other side.
struct Side {
    int fd = -1;
    bool latched = false;
    sockaddr_in peer{};
    uint64_t sent = 0, unrouted = 0;
};

bool same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

int main(int argc, char** argv) {
    relay_impairment imp;
    uint64_t seed = 1;
    std::string ready_file, stats_file;
    unsigned timeout_s = 600;
    bool nat = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vesk_udp_relay: %s needs a value\n%s", opt.c_str(), kUsage);
            return 1;
        }
        std::string val = argv[++i];
        char* end = nullptr;
        double num = std::strtod(val.c_str(), &end);
        bool numeric = end && *end == '\0' && !val.empty() && num >= 0;
        if (opt == "--ready-file") ready_file = val;
        else if (opt == "--stats-file") stats_file = val;
        else if (!numeric) {
            std::fprintf(stderr, "vesk_udp_relay: bad option %s %s\n%s", opt.c_str(), val.c_str(),
                         kUsage);
            return 1;
        } else if (opt == "--seed") seed = static_cast<uint64_t>(num);
        else if (opt == "--loss") imp.loss = num / 100.0;
        else if (opt == "--burst") imp.burst = num;
        else if (opt == "--delay-ms") imp.delay_ms = static_cast<uint32_t>(num);
        else if (opt == "--jitter-ms") imp.jitter_ms = static_cast<uint32_t>(num);
        else if (opt == "--reorder") imp.reorder = num / 100.0;
        else if (opt == "--timeout") timeout_s = static_cast<unsigned>(num);
        else if (opt == "--nat") nat = num != 0;
        else {
            std::fprintf(stderr, "vesk_udp_relay: unknown option %s\n%s", opt.c_str(), kUsage);
            return 1;
        }
    }
    if (ready_file.empty() || imp.loss > 1 || imp.reorder > 1 || imp.jitter_ms > imp.delay_ms) {
        std::fprintf(stderr, "vesk_udp_relay: bad settings\n%s", kUsage);
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // side[0] faces the tool, side[1] the unit; direction d carries what
    // arrives on side[d] out of side[1 - d]. With --nat, what goes to the tool
    // leaves from the NAT side instead, and what arrives there goes to the
    // unit; what arrives on the tool side then only latches the tool.
    Side side[2];
    uint16_t port[4] = {0, 0, 0, 0};  // tool side, unit side, injection, NAT side
    int fd[4] = {-1, -1, -1, -1};
    for (int k = 0; k < (nat ? 4 : 3); ++k) {
        fd[k] = bind_loopback(&port[k]);
        if (fd[k] < 0) {
            std::perror("vesk_udp_relay: socket");
            return 1;
        }
    }
    side[0].fd = fd[0];
    side[1].fd = fd[1];
    const int to_tool_fd = nat ? fd[3] : fd[0];
    uint64_t unheard = 0, injected = 0;
    RelayImpairer impairer[2] = {RelayImpairer(imp, seed), RelayImpairer(imp, seed ^ 0x5a5a5a5aull)};
    {
        std::string tmp = ready_file + ".tmp";
        std::ofstream f(tmp);
        f << port[0] << " " << port[1] << " " << port[2] << " " << port[3] << "\n";
        f.close();
        std::rename(tmp.c_str(), ready_file.c_str());
    }

    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
    uint64_t order = 0;
    auto deliver = [&](int dir, const uint8_t* data, size_t len) {
        Side& out = side[1 - dir];
        if (!out.latched) {
            ++side[dir].unrouted;
            return;
        }
        int ofd = dir == 0 ? side[1].fd : to_tool_fd;
        sendto(ofd, data, len, 0, reinterpret_cast<const sockaddr*>(&out.peer), sizeof out.peer);
        ++side[dir].sent;
    };

    uint64_t end_at = now_ms() + uint64_t(timeout_s) * 1000;
    std::vector<uint8_t> buf(65536);
    while (!stop_requested.load()) {
        uint64_t now = now_ms();
        if (now >= end_at) break;
        while (!queue.empty() && queue.top().at <= now) {
            const Pending& p = queue.top();
            deliver(p.dir, p.data.data(), p.data.size());
            queue.pop();
        }
        int wait = 100;
        if (!queue.empty()) wait = static_cast<int>(std::min<uint64_t>(100, queue.top().at - now));
        pollfd fds[4];
        nfds_t nfds = 0;
        for (int k = 0; k < 4 && fd[k] >= 0; ++k) fds[nfds++] = pollfd{fd[k], POLLIN, 0};
        if (poll(fds, nfds, wait) <= 0) continue;
        for (nfds_t k = 0; k < nfds; ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd[k], buf.data(), buf.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) continue;
            if (k == 2) {  // injection: straight to the tool
                if (side[0].latched) {
                    sendto(to_tool_fd, buf.data(), static_cast<size_t>(n), 0,
                           reinterpret_cast<const sockaddr*>(&side[0].peer), sizeof side[0].peer);
                    ++injected;
                }
                continue;
            }
            int d = k == 1 ? 1 : 0;  // the NAT side carries the tool's packets too
            if (!side[d].latched) {
                side[d].latched = true;
                side[d].peer = from;
            } else if (!same(from, side[d].peer)) {
                continue;  // only the latched peer is carried
            }
            if (nat && k == 0) {  // the address the unit's SDP names: never heard
                ++unheard;
                continue;
            }
            uint64_t at_arrival = now_ms();
            relay_fate f = impairer[d].on_packet(at_arrival);
            if (f.kind == RELAY_DROP) continue;
            if (f.kind == RELAY_AHEAD) {
                deliver(d, buf.data(), static_cast<size_t>(n));
                continue;
            }
            queue.push(Pending{f.at_ms, order++, d, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
        }
    }

    if (!stats_file.empty()) {
        std::ofstream f(stats_file);
        const char* names[2] = {"to_unit", "to_tool"};
        for (int d = 0; d < 2; ++d) {
            const relay_direction_counts& c = impairer[d].counts();
            f << names[d] << " in=" << c.in << " dropped=" << c.dropped << " ahead=" << c.ahead
              << " sent=" << side[d].sent << " unrouted=" << side[d].unrouted;
            if (d == 0) f << " unheard=" << unheard;
            else f << " injected=" << injected;
            f << "\n";
        }
    }
    for (int k : fd)
        if (k >= 0) close(k);
    return 0;
}
