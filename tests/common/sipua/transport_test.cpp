// TCP and TLS: registration through the test bed's Kamailio, calls with DTMF
// both ways (through the server over TCP, engine to engine over TLS), and TLS
// servers whose certificate fails the check (wrong name, not trusted) refused
// with a transport error.
#include <filesystem>

#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "testbed/sip_server.h"
#include "testbed/test_cert.h"

namespace {

namespace fs = std::filesystem;

class TransportTest : public EngineTest {
protected:
    void TearDown() override {
        EngineTest::TearDown();
        server.stop();
    }
    // Kamailio, with TLS and a certificate for san when san is not empty.
    void start_server(const std::string& san) {
        if (!san.empty()) {
            make_test_cert(dir.path() / "server.pem", dir.path() / "server.key", san);
            server.set_tls(dir.path() / "server.pem", dir.path() / "server.key");
        }
        server.start();
    }
    // The server as the account sees it: TCP on the shared port (the account's
    // transport picks TCP), TLS on its own port named by ";transport=tls".
    std::string server_host(sipua_transport_type_e type) const {
        if (type == SIPUA_TRANSPORT_TLS) return "127.0.0.1:" + std::to_string(server.tls_port());
        return server.address();
    }
    int add_account(sipua_transport_type_e type, const std::string& user,
                    const std::string& password) {
        ids.push_back("sip:" + user + "@" + server_host(type));
        regs.push_back("sip:" + server_host(type) +
                       (type == SIPUA_TRANSPORT_TLS ? ";transport=tls" : ""));
        users.push_back(user);
        passwords.push_back(password);
        sipua_acc_config c =
            digest_account(ids.back(), regs.back(), users.back(), passwords.back());
        int acc = -1;
        EXPECT_EQ(sipua_acc_add(&c, SIPUA_TRUE, &acc), 0);
        return acc;
    }
    EngineEvent first_reg(int acc) {
        for (auto& e : rec.all())
            if (e.kind == "reg" && e.id == acc) return e;
        return EngineEvent{};
    }

    TempCwd dir;
    SipServer server;
    std::vector<std::string> ids, regs, users, passwords;  // texts of the configs
};

// Answers every incoming call, then checks that the INVITE came over `via`,
// confirms both sides and carries one digit each way before the hang-up.
void call_with_dtmf(Recorder& rec, int acc, const std::string& uri, const std::string& via) {
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    sipua_str_t suri = S(uri);
    int out = -1;
    ASSERT_EQ(sipua_call_make_call(acc, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
    int in = -1;
    for (auto& e : rec.all())
        if (e.kind == "incoming") {
            in = e.id;
            EXPECT_NE(e.text.find("Via: SIP/2.0/" + via), std::string::npos) << e.text;
        }
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        int n = 0;
        for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
        return n >= 2;
    }));
    std::string a = "1", b = "#";
    sipua_str_t sa = S(a), sb = S(b);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sa), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", in, 1));
    ASSERT_EQ(sipua_call_dial_dtmf(in, &sb), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", out, 1));
    EXPECT_EQ(rec.digits(in), "1");
    EXPECT_EQ(rec.digits(out), "#");
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        for (auto& e : v)
            if (e.kind == "state" && e.id == in && e.a == SIPUA_INV_STATE_DISCONNECTED) return true;
        return false;
    }));
}

TEST_F(TransportTest, TcpRegistrationAndCallThroughTheServer) {
    start_server("");
    start_engine(4, SIPUA_TRANSPORT_TCP);
    int tool = add_account(SIPUA_TRANSPORT_TCP, "tool", "toolpass");
    int unit = add_account(SIPUA_TRANSPORT_TCP, "unit", "unitpass");
    ASSERT_TRUE(rec.wait_count("reg", tool, 1));
    ASSERT_TRUE(rec.wait_count("reg", unit, 1));
    ASSERT_EQ(first_reg(tool).b, 200) << server.log();
    ASSERT_EQ(first_reg(unit).b, 200);
    // The URI names no transport: the account's TCP transport carries it.
    call_with_dtmf(rec, tool, "sip:unit@" + server.address(), "TCP");
}

TEST_F(TransportTest, TlsRegistrationAndDirectCall) {
    start_server("IP:127.0.0.1");
    // The same certificate is trusted and is the engine's own, so that its
    // call to itself passes its own check.
    std::string cert = (dir.path() / "server.pem").string();
    std::string key = (dir.path() / "server.key").string();
    sipua_tls_setting ts{};
    ts.cert_file = S(cert);
    ts.privkey_file = S(key);
    start_engine(4, SIPUA_TRANSPORT_TLS, &ts);
    int tool = add_account(SIPUA_TRANSPORT_TLS, "tool", "toolpass");
    ASSERT_TRUE(rec.wait_count("reg", tool, 1));
    EXPECT_EQ(first_reg(tool).b, 200) << server.log();
    call_with_dtmf(rec, local_acc, self_uri(), "TLS");
}

TEST_F(TransportTest, TlsServerFailingTheCertificateCheckIsATransportError) {
    struct Refusal {
        const char* what;
        const char* san;   // the server certificate's name
        bool trusted;      // given as the settings' certificate file
    };
    const Refusal cases[] = {
        {"name does not match", "IP:127.0.0.2", true},
        {"not trusted", "IP:127.0.0.1", false},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        start_server(c.san);
        std::string trusted = (dir.path() / "server.pem").string();
        sipua_tls_setting ts{};
        if (c.trusted) ts.cert_file = S(trusted);
        start_engine(4, SIPUA_TRANSPORT_TLS, &ts);
        int acc = add_account(SIPUA_TRANSPORT_TLS, "tool", "toolpass");
        ASSERT_TRUE(rec.wait_count("reg", acc, 1));
        EngineEvent r = first_reg(acc);
        EXPECT_EQ(r.b, 503);
        EXPECT_EQ(r.a, SIPUA_ETRANSPORT);
        EngineTest::TearDown();
        EngineTest::SetUp();
        rec.clear();
        server.stop();
        ids.clear(), regs.clear(), users.clear(), passwords.clear();
    }
}

}  // namespace
