// A flood of INVITEs from an admitted source that never ACKs: each is
// answered, but what libre's stack holds for them (its server transactions,
// counted from its own debug listing) stays bounded, and the server's next
// request is still answered.
#include <poll.h>

#include <algorithm>
#include <sstream>

#include "engine.h"
#include "engine_fixture.h"
#include "support/own_address.h"
#include "support/udp_socket.h"

namespace {

// The server transactions libre's stack holds now.
size_t server_transactions() {
    sipua::EngineLock lock;
    sipua::Engine* e = sipua::g_engine.load();
    if (!e || !e->stack) return 0;
    char* text = nullptr;
    if (re_sdprintf(&text, "%H", sip_debug, e->stack.get())) return 0;
    std::istringstream in(text);
    mem_deref(text);
    size_t n = 0;
    bool in_list = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("transactions:") != std::string::npos || line.find("connections:") != std::string::npos ||
            line.find("transports:") != std::string::npos) {
            in_list = line.find("server transactions:") != std::string::npos;
            continue;
        }
        n += in_list && line.find_first_not_of(" \t") != std::string::npos;
    }
    return n;
}

std::string invite(const UdpSocket& from, int port, int n, bool with_contact) {
    std::string host = "127.0.0.1:" + std::to_string(port), id = std::to_string(n);
    std::string sdp = "v=0\r\no=f 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    std::ostringstream m;
    m << "INVITE sip:tool@" << host << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP " << from.address() << ";branch=z9hG4bK-flood-" << id << "\r\n"
      << "Max-Forwards: 70\r\nFrom: <sip:f@" << from.address() << ">;tag=f" << id << "\r\n"
      << "To: <sip:tool@" << host << ">\r\nCall-ID: flood-" << id << "-" << from.address() << "\r\n"
      << "CSeq: 1 INVITE\r\n"
      << (with_contact ? "Contact: <sip:f@" + from.address() + ">\r\n" : "")
      << "Content-Type: application/sdp\r\nContent-Length: " << sdp.size() << "\r\n\r\n"
      << sdp;
    return m.str();
}

// Reads answers starting with `answer` until `want` have come (true) or
// none has come for 5 s.
bool read_answers(const UdpSocket& s, const char* answer, size_t want, size_t* got) {
    char buf[65536];
    pollfd p{s.fd(), POLLIN, 0};
    while (*got < want && poll(&p, 1, 5000) > 0) {
        ssize_t n = recv(s.fd(), buf, sizeof buf, 0);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)).rfind(answer, 0) == 0) ++*got;
    }
    return *got >= want;
}

class FloodTest : public EngineTest {};

TEST_F(FloodTest, AnsweredButBoundedAndTheServersNextRequestIsAnswered) {
    start_engine(1);  // no server named: every source is admitted
    const struct {
        const char* what;
        bool occupy;  // the one call slot taken first by a call that rings on
        bool with_contact;
        const char* answer;
    } floods[] = {
        {"bad requests (no Contact)", false, false, "SIP/2.0 400 Bad Request"},
        {"calls beyond max_calls", true, true, "SIP/2.0 486 Busy Here"},
    };
    int n = 0;
    for (const auto& f : floods) {
        SCOPED_TRACE(f.what);
        UdpSocket flooder(own_loopback_address());
        if (f.occupy) {
            flooder.send(port, invite(flooder, port, ++n, true));
            ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
            flooder.receive(500);  // its 100 Trying
        }
        // In batches the socket buffers hold, each answered before the next
        // (a held answer's repetitions count too: at least one each).
        const size_t kInvites = 400;
        size_t answered = 0;
        for (size_t sent = 0; sent < kInvites;) {
            for (int i = 0; i < 50; ++i, ++sent) flooder.send(port, invite(flooder, port, ++n, f.with_contact));
            ASSERT_TRUE(read_answers(flooder, f.answer, sent, &answered)) << answered << " of " << sent;
        }
        // max_calls + 32 held at most, whichever flood came first.
        EXPECT_LE(server_transactions(), 1u + 32u);

        UdpSocket server("127.0.0.1");
        std::string options = "OPTIONS sip:tool@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                              server.address() + ";branch=z9hG4bK-after-flood" + std::to_string(n) +
                              "\r\nFrom: <sip:s@" + server.address() + ">;tag=s\r\nTo: <sip:tool@127.0.0.1>\r\n"
                              "Call-ID: after-flood-" + std::to_string(n) + "\r\nCSeq: 1 OPTIONS\r\n"
                              "Content-Length: 0\r\n\r\n";
        server.send(port, options);
        EXPECT_EQ(server.status_lines(3000), "SIP/2.0 200 OK; ");
    }
}

}  // namespace
