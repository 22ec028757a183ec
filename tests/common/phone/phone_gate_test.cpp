// The phone layer with its SIP server named, over the real engine: for the
// engine's whole life a stranger (an address of this test's own) gets no
// answer to a request outside a call, nor to STUN, even while the local
// account is the only one: at once after the start, before any line is
// added, and after the line's delete while the stop waits for an
// un-REGISTER that the registrar never answers. The server's address (any
// port) is answered in the same windows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "phone/vx_phone_pjsip.h"
#include "phone_log.h"
#include "sipua/sipua.h"
#include "support/own_address.h"
#include "support/udp_socket.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_reg_ok{0};
void on_reg(int32_t, const char*, int32_t, int32_t ok) { g_reg_ok += ok; }

// A request outside a call to the user "tool" at the phone's port.
std::string request(const char* method, const UdpSocket& from, int port, int n) {
    std::string host = "127.0.0.1:" + std::to_string(port), tag = std::to_string(n);
    std::string m = std::string(method) + " sip:tool@" + host + " SIP/2.0\r\n";
    m += "Via: SIP/2.0/UDP " + from.address() + ";branch=z9hG4bK-pgate-" + tag + "\r\n";
    m += "Max-Forwards: 70\r\nFrom: <sip:unit@" + from.address() + ">;tag=p" + tag + "\r\n";
    m += "To: <sip:tool@" + host + ">\r\nCall-ID: pgate-" + tag + "-" + from.address() + "\r\n";
    m += "CSeq: 1 " + std::string(method) + "\r\nContact: <sip:unit@" + from.address() + ">\r\n";
    return m + "Content-Length: 0\r\n\r\n";
}

// One round of what a scanner asks: OPTIONS, MESSAGE, INVITE and STUN.
void probe(const UdpSocket& from, int port) {
    static std::atomic<int> n{0};
    for (const char* met : {"OPTIONS", "MESSAGE", "INVITE"}) from.send(port, request(met, from, port, ++n));
    std::string stun = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, char(0xA4), 0x42};
    from.send(port, stun + "pgate-stun-x");
}

// The value of header name (the first one) in a message, "" without it.
std::string header(const std::string& msg, const std::string& name) {
    size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t start = msg.find_first_not_of(' ', at + name.size() + 3), end = msg.find("\r\n", start);
    return msg.substr(start, end - start);
}

// The registrar: answers REGISTER with a binding of 300 s, never an
// un-REGISTER (Expires: 0). Counts the un-REGISTERs it saw.
class SilentUnregistrar {
  public:
    UdpSocket sock{"127.0.0.1"};
    // Handles what arrives within ms; true once an un-REGISTER came.
    bool serve(int ms) {
        for (const std::string& m : sock.receive(ms)) {
            if (m.rfind("REGISTER ", 0) != 0) continue;
            if (header(m, "Expires") == "0" || m.find("expires=0") != std::string::npos) {
                unregisters_++;
                continue;
            }
            std::string r = "SIP/2.0 200 OK\r\nVia: " + header(m, "Via") + "\r\nFrom: " + header(m, "From") +
                            "\r\nTo: " + header(m, "To") + ";tag=reg\r\nCall-ID: " + header(m, "Call-ID") +
                            "\r\nCSeq: " + header(m, "CSeq") + "\r\nContact: " + header(m, "Contact") +
                            ";expires=300\r\nContent-Length: 0\r\n\r\n";
            int port = std::stoi(header(m, "Via").substr(header(m, "Via").rfind(':') + 1));
            sock.send(port, r);
        }
        return unregisters_ > 0;
    }

  private:
    int unregisters_ = 0;
};

// A UDP port that is free now.
int free_port() {
    UdpSocket s("127.0.0.1");
    return s.port();
}

class PhoneGateTest : public ::testing::Test {
  protected:
    PhoneLog log;
    SilentUnregistrar registrar;
    std::string server = registrar.sock.address();
    vx_phone_config cfg{};
    UdpSocket stranger{own_loopback_address()};
    UdpSocket neighbour{"127.0.0.1"};  // the server's address, another port
    bool started = false;

    PhoneGateTest() {
        g_reg_ok = 0;
        cfg.max_calls = 1;
        cfg.mic_muted = 1;
        cfg.null_snd_dev = 1;
        cfg.sip_server = server.c_str();
        cfg.cb_reg_state = on_reg;
    }
    ~PhoneGateTest() override {
        if (started) vx_phone_stop();
    }
    // The server's address is answered (the phone is there and listening).
    void expect_server_answered(int port) {
        neighbour.send(port, request("OPTIONS", neighbour, port, 0));
        EXPECT_EQ(neighbour.status_lines(3000), "SIP/2.0 200 OK; ");
    }
};

TEST_F(PhoneGateTest, AStrangerProbingTheNewSocketAtOnceGetsNothing) {
    cfg.local_port = static_cast<uint32_t>(free_port());
    int port = static_cast<int>(cfg.local_port);
    std::atomic<bool> done{false};
    std::thread scanner([&] {
        // From before the start until a while after it.
        for (int after = 0; after < 20; after += done ? 1 : 0) {
            probe(stranger, port);
            std::this_thread::sleep_for(2ms);
        }
    });
    int st = vx_phone_start(&cfg);
    done = true;
    scanner.join();
    ASSERT_EQ(st, 0);
    started = true;
    expect_server_answered(port);
    EXPECT_EQ(stranger.status_lines(400), "");
}

TEST_F(PhoneGateTest, AStrangerGetsNothingWhileTheStopWaitsForAnUnansweredUnregister) {
    ASSERT_EQ(vx_phone_start(&cfg), 0);
    started = true;
    sipua_transport_info ti{};
    ASSERT_EQ(sipua_transport_get_info(0, &ti), 0);
    int port = ti.local_name.port;

    int32_t line = -1;
    ASSERT_EQ(vx_phone_line_register(server.c_str(), "tool", nullptr, "toolpass", 300, &line), 0);
    for (int i = 0; i < 50 && g_reg_ok == 0; ++i) registrar.serve(100);
    ASSERT_EQ(g_reg_ok, 1);

    // The tool's tear-down: un-REGISTER, delete the line, stop.
    sipua_acc_set_registration(line, SIPUA_FALSE);
    ASSERT_EQ(sipua_acc_del(line), 0);
    bool unregistered = false;
    for (int i = 0; i < 50 && !unregistered; ++i) unregistered = registrar.serve(100);
    ASSERT_TRUE(unregistered);
    probe(stranger, port);
    expect_server_answered(port);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        vx_phone_stop();
        stopped = true;
    });
    started = false;
    while (!stopped) {
        probe(stranger, port);
        std::this_thread::sleep_for(20ms);
    }
    stopper.join();
    EXPECT_EQ(stranger.status_lines(400), "");
}

}  // namespace
