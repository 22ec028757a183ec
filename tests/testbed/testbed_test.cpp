// The test bed itself: Kamailio starts, answers and stops; digest
// registration against the static accounts; INVITEs routed to registered
// users and refused for others, challenged when they come from an account;
// instances side by side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/udp_socket.h"
#include "testbed/sip_server.h"
#include "testbed/sipp_runner.h"

using namespace std::chrono_literals;

namespace {

// The header line "Name: ..." of a SIP message, without its CRLF.
std::string header(const std::string& msg, const std::string& name) {
    auto at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    at += 2;
    return msg.substr(at, msg.find("\r\n", at) - at);
}

// Sends one SIP request from a fresh UDP socket to 127.0.0.1:port and returns
// the first final response ("" when none came within `timeout`); a failed
// INVITE is acknowledged.
std::string final_response(int port, const std::string& method, const std::string& ruri,
                           std::chrono::milliseconds timeout = 10s,
                           const std::string& from_user = "test") {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    std::string local = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));
    std::string id = std::to_string(getpid()) + "-" + std::to_string(ntohs(me.sin_port));
    std::string req = method + " " + ruri + " SIP/2.0\r\n" +
                      "Via: SIP/2.0/UDP " + local + ";rport;branch=z9hG4bK-t" + id + "\r\n" +
                      "Max-Forwards: 70\r\n" + "From: <sip:" + from_user + "@127.0.0.1>;tag=t" + id + "\r\n" +
                      "To: <" + ruri + ">\r\n" + "Call-ID: " + id + "@127.0.0.1\r\n" + "CSeq: 1 " +
                      method + "\r\n" + "Contact: <sip:test@" + local + ">\r\n" +
                      "Content-Length: 0\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::string msg(buf, static_cast<size_t>(n));
        if (msg.rfind("SIP/2.0 1", 0) == 0) continue;  // provisional
        reply = msg;
        break;
    }
    if (method == "INVITE" && !reply.empty()) {
        std::string via = req.substr(0, req.find("\r\nMax-Forwards"));
        std::string ack = "ACK " + ruri + " SIP/2.0\r\n" + via.substr(via.find("Via:")) + "\r\n" +
                          "Max-Forwards: 70\r\n" + header(reply, "From") + "\r\n" +
                          header(reply, "To") + "\r\n" + header(reply, "Call-ID") + "\r\n" +
                          "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
        send(fd, ack.data(), ack.size(), 0);
    }
    close(fd);
    return reply;
}

std::string status_line(const std::string& msg) { return msg.substr(0, msg.find("\r\n")); }

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (!(stat >> pid_field >> name >> state)) return false;
    return state != "Z" && state != "X";
}

std::string options_ping(const SipServer& s) {
    return status_line(final_response(s.port(), "OPTIONS", "sip:" + s.address()));
}

int register_with(const SipServer& s, const std::string& user, const std::string& pass,
                  SippRunner& sipp, int local_port = 0) {
    sipp.start("uac_register.xml", s.address(),
               {"-s", user, "-ap", pass, "-key", "expires", "300"}, local_port);
    return sipp.wait(10s);
}

}  // namespace

TEST(SipServerTest, StartsAnswersAndStopsByItsPid) {
    SipServer server;
    server.start();
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.host(), "127.0.0.1");
    EXPECT_EQ(options_ping(server), "SIP/2.0 200 OK");

    std::ifstream pid_file(server.dir() / "pid");
    pid_t pid = 0;
    pid_file >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_alive(pid));
    server.stop();
    EXPECT_FALSE(process_alive(pid));
    EXPECT_FALSE(server.running());
    server.stop();  // a second stop is harmless
}

TEST(SipServerTest, RegisterNeedsTheAccountsPassword) {
    SipServer server;
    server.start();
    struct Case {
        const char* user;
        const char* pass;
        bool accepted;
    } cases[] = {
        {"tool", "toolpass", true},   {"unit", "unitpass", true},
        {"alice", "alicepass", true}, {"bob", "bobpass", true},
        {"tool", "unitpass", false},  {"carol", "carolpass", false},  // unknown account
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.pass);
        SippRunner sipp;
        int status = register_with(server, c.user, c.pass, sipp);
        std::string log = sipp.messages();
        if (c.accepted) {
            EXPECT_EQ(status, 0) << sipp.errors();
            EXPECT_NE(log.find("SIP/2.0 200 OK"), std::string::npos);
        } else {
            // The answer to the REGISTER with credentials is another 401.
            EXPECT_EQ(status, 1);
            auto with_credentials = log.find("CSeq: 2 REGISTER");
            ASSERT_NE(with_credentials, std::string::npos) << log;
            EXPECT_NE(log.find("SIP/2.0 401 Unauthorized", with_credentials), std::string::npos)
                << log;
        }
    }
}

TEST(SipServerTest, InviteReachesRegisteredUsersOnly) {
    SipServer server;
    server.start();

    std::string unknown = final_response(server.port(), "INVITE", "sip:nobody@" + server.address());
    EXPECT_EQ(status_line(unknown), "SIP/2.0 404 Not Found");
    EXPECT_NE(unknown.find("Server: vesk-testbed-sip\r\n"), std::string::npos) << unknown;
    std::string unregistered = final_response(server.port(), "INVITE", "sip:bob@" + server.address());
    EXPECT_EQ(status_line(unregistered), "SIP/2.0 404 Not Found");

    // alice registers from port P; a callee on P then gets alice's INVITEs.
    SippRunner reg;
    ASSERT_EQ(register_with(server, "alice", "alicepass", reg), 0) << reg.errors();
    SippRunner callee;
    callee.start("uas_486.xml", {}, {},
                 reg.port());
    std::string busy = final_response(server.port(), "INVITE", "sip:alice@" + server.address());
    EXPECT_EQ(status_line(busy), "SIP/2.0 486 Busy Here");
    EXPECT_EQ(callee.wait(10s), 0) << callee.errors();  // Kamailio sent the ACK
    EXPECT_NE(callee.messages().find("Record-Route:"), std::string::npos);
}

TEST(SipServerTest, InvitesFromAnAccountAreChallengedUnlessSwitchedOff) {
    for (bool challenged : {true, false}) {
        SCOPED_TRACE(challenged ? "challenged" : "switched off");
        SipServer server;
        server.set_invite_challenge(challenged);
        server.start();
        SippRunner reg;
        ASSERT_EQ(register_with(server, "alice", "alicepass", reg), 0) << reg.errors();
        SippRunner callee;
        callee.start("uas_486.xml", {}, {}, reg.port());
        std::string reply =
            final_response(server.port(), "INVITE", "sip:alice@" + server.address(), 10s, "bob");
        if (challenged) {
            EXPECT_EQ(status_line(reply), "SIP/2.0 407 Proxy Authentication Required");
            std::string ch = header(reply, "Proxy-Authenticate");
            EXPECT_NE(ch.find("Digest realm=\"127.0.0.1\""), std::string::npos) << reply;
            EXPECT_NE(ch.find("qop=\"auth\""), std::string::npos) << reply;
            EXPECT_EQ(callee.messages().find("INVITE sip:"), std::string::npos);
        } else {
            EXPECT_EQ(status_line(reply), "SIP/2.0 486 Busy Here");
            EXPECT_EQ(callee.wait(10s), 0) << callee.errors();
        }
    }
}

TEST(SipServerTest, InstancesRunSideBySide) {
    SipServer a, b;
    a.start();
    b.start();
    EXPECT_NE(a.port(), b.port());
    EXPECT_NE(a.dir(), b.dir());
    EXPECT_EQ(options_ping(a), "SIP/2.0 200 OK");
    EXPECT_EQ(options_ping(b), "SIP/2.0 200 OK");
    a.stop();
    EXPECT_EQ(options_ping(b), "SIP/2.0 200 OK");
}

// Each scenario against its counterpart: another sipp, or this test as the
// peer that answers or sends one request.
TEST(SippScenarioTest, RegistrarsAnswerAsNamed) {
    struct Case {
        const char* scenario;
        const char* answer;
    } cases[] = {
        {"reg_403.xml", "SIP/2.0 403 Forbidden"},
        {"reg_404.xml", "SIP/2.0 404 Not Found"},
        {"reg_202.xml", "SIP/2.0 202 Accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SippRunner registrar;
        registrar.start(c.scenario);
        std::string reply = final_response(registrar.port(), "REGISTER", "sip:" + registrar.address());
        EXPECT_EQ(status_line(reply), c.answer);
        EXPECT_EQ(registrar.wait(5s), 0) << registrar.errors();
        if (std::string(c.scenario) == "reg_202.xml") {
            EXPECT_NE(header(reply, "Contact").find("sip:test@127.0.0.1:"), std::string::npos) << reply;
            EXPECT_EQ(header(reply, "Expires"), "Expires: 300");
        }
    }
}

TEST(SippScenarioTest, SilentRegistrarNeverAnswers) {
    SippRunner registrar;
    registrar.start("reg_silent.xml");
    EXPECT_EQ(final_response(registrar.port(), "REGISTER", "sip:" + registrar.address(), 1200ms), "");
    EXPECT_TRUE(registrar.running());
    EXPECT_EQ(registrar.messages().find("SIP/2.0 "), std::string::npos);
}

TEST(SippScenarioTest, CalleesRefuseWithTheirCode) {
    for (const char* code : {"486 Busy Here", "603 Decline"}) {
        SCOPED_TRACE(code);
        SippRunner callee;
        callee.start(std::string("uas_") + std::string(code, 3) + ".xml");
        std::string reply = final_response(callee.port(), "INVITE", "sip:unit@" + callee.address());
        EXPECT_EQ(status_line(reply), std::string("SIP/2.0 ") + code);
        EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
    }
}

TEST(SippScenarioTest, CancelCarriesTheReasonToARingingCallee) {
    const std::string reason = "SIP ;cause=200 ;text=\"Call completed elsewhere\"";
    SippRunner callee, caller;
    callee.start("uas_ring_forever.xml");
    caller.start("uac_invite_cancel.xml", callee.address(),
                 {"-s", "unit", "-d", "200", "-key", "reason", reason});
    EXPECT_EQ(caller.wait(10s), 0) << caller.errors();
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
    EXPECT_NE(callee.messages().find("Reason: " + reason + "\r\n"), std::string::npos);
    EXPECT_NE(caller.messages().find("SIP/2.0 487 Request Terminated"), std::string::npos);
}

// The callee's side of a call, played by this test on a UDP socket: the
// next request, and answers built from it.
class RawCallee {
  public:
    std::string address() const { return sock_.address(); }
    // The next `method` request, past retransmissions of earlier ones (""
    // after 10 s without one).
    std::string request(const std::string& method) {
        for (;;) {
            pollfd p{sock_.fd(), POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return {};
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(sock_.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            peer_port_ = ntohs(from.sin_port);
            std::string msg(buf, static_cast<size_t>(n > 0 ? n : 0));
            if (msg.rfind(method + " ", 0) == 0) return msg;
        }
    }
    // Answers `req` with `code` ("180 Ringing"), the callee's tag in To.
    void answer(const std::string& req, const std::string& code) {
        sock_.send(peer_port_, "SIP/2.0 " + code + "\r\n" + header(req, "Via") + "\r\n" +
                                   header(req, "From") + "\r\n" + header(req, "To") +
                                   ";tag=callee\r\n" + header(req, "Call-ID") + "\r\n" +
                                   header(req, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
    }

  private:
    UdpSocket sock_;
    int peer_port_ = 0;
};

// The caller that cancels at the ringing ends its call well whichever way
// its CANCEL and the callee's final answer cross: the callee answers the
// INVITE and the CANCEL in the order given ("cancel" waits for the CANCEL).
TEST(SippScenarioTest, CancelAtRingingTakesEitherEnd) {
    struct Case {
        const char* name;
        std::vector<const char*> steps;  // after the 180
    } cases[] = {
        {"cancel first", {"cancel", "200 OK", "487 Request Terminated"}},
        {"487 before the CANCEL's answer", {"cancel", "487 Request Terminated", "200 OK"}},
        {"decline crosses the CANCEL",
         {"603 Decline", "cancel", "481 Call/Transaction Does Not Exist"}},
        {"decline after the CANCEL's 200", {"cancel", "200 OK", "603 Decline"}},
        {"decline before the CANCEL's 200", {"603 Decline", "cancel", "200 OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawCallee callee;
        SippRunner caller;
        caller.start("uac_cancel_at_ringing.xml", callee.address(),
                     {"-s", "unit", "-key", "reason", "SIP ;cause=487"});
        std::string invite = callee.request("INVITE");
        ASSERT_EQ(invite.rfind("INVITE sip:unit@", 0), 0u) << invite;
        callee.answer(invite, "180 Ringing");
        std::string cancel;
        for (const char* step : c.steps) {
            if (std::string(step) == "cancel") {
                cancel = callee.request("CANCEL");
                ASSERT_EQ(cancel.rfind("CANCEL sip:unit@", 0), 0u) << cancel;
                EXPECT_EQ(header(cancel, "Reason"), "Reason: SIP ;cause=487");
            } else {
                // 2xx and 481 answer the CANCEL, the rest the INVITE.
                bool to_cancel = step[0] == '2' || std::string(step, 3) == "481";
                callee.answer(to_cancel ? cancel : invite, step);
            }
        }
        std::string ack = callee.request("ACK");
        EXPECT_EQ(ack.rfind("ACK sip:unit@", 0), 0u) << ack;
        EXPECT_EQ(caller.wait(10s), 0) << caller.errors();
    }
}

TEST(SippScenarioTest, PcapDigitIsPlayedIntoAnAnsweredCall) {
    if (geteuid() != 0) GTEST_SKIP() << "sipp plays captures through a raw socket: root only";
    SippRunner callee, caller;
    callee.start("uas_answer.xml");
    caller.start("uac_dtmf_pcap.xml", callee.address(), {"-s", "unit"});
    EXPECT_EQ(caller.wait(10s), 0) << caller.errors();
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
    std::string offer = caller.messages();
    EXPECT_NE(offer.find("m=audio " + std::to_string(caller.media_port()) + " RTP/AVP 0 101"),
              std::string::npos);
}

TEST(SippScenarioTest, MalformedInviteExpects400) {
    // This test plays the callee: it takes the INVITE and answers 400.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);

    SippRunner caller;
    caller.start("uac_malformed_invite.xml", "127.0.0.1:" + std::to_string(ntohs(me.sin_port)),
                 {"-s", "unit"});
    char buf[4096];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    std::string invite(buf, static_cast<size_t>(n > 0 ? n : 0));
    EXPECT_EQ(invite.rfind("INVITE sip:unit@", 0), 0u);
    EXPECT_NE(invite.find("\r\n\r\nthis is not a session description"), std::string::npos);
    std::string reply = "SIP/2.0 400 Bad Request\r\n" + header(invite, "Via") + "\r\n" +
                        header(invite, "From") + "\r\n" + header(invite, "To") + ";tag=t1\r\n" +
                        header(invite, "Call-ID") + "\r\n" + header(invite, "CSeq") +
                        "\r\nContent-Length: 0\r\n\r\n";
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors();
    close(fd);
}
