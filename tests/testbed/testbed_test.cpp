// The test bed itself: Kamailio starts, answers and stops; digest
// registration against the static accounts; INVITEs routed to registered
// users and refused for others; instances side by side.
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

#include "testbed/sip_server.h"
#include "testbed/sipp_runner.h"

using namespace std::chrono_literals;

namespace {

// Sends one SIP request from a fresh UDP socket to 127.0.0.1:port and returns
// the first final response ("" when none came within 3 s).
std::string final_response(int port, const std::string& method, const std::string& ruri) {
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
                      "Max-Forwards: 70\r\n" + "From: <sip:test@127.0.0.1>;tag=t" + id + "\r\n" +
                      "To: <" + ruri + ">\r\n" + "Call-ID: " + id + "@127.0.0.1\r\n" + "CSeq: 1 " +
                      method + "\r\n" + "Contact: <sip:test@" + local + ">\r\n" +
                      "Content-Length: 0\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + 3s;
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
