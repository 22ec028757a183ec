// Registration and calls through the test bed's Kamailio: digest results,
// refresh before expiry, refreshes that outlive the server's nonce,
// unregistration, and a call between two accounts of the engine routed by
// the server (its INVITE challenged), with DTMF both ways; a call with a
// wrong password; the server named by a host name, and a name that does not
// resolve.
#include "engine_fixture.h"
#include "testbed/sip_server.h"
#include "testbed/sipp_runner.h"

namespace {

class KamailioTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        server.start();
        start_engine();
    }
    void TearDown() override {
        EngineTest::TearDown();
        server.stop();
    }
    int add_account(const std::string& user, const std::string& auth_user,
                    const std::string& password, unsigned expires = 300,
                    unsigned delay_before_refresh = 5, std::string server_addr = {}) {
        sipua_acc_config c =
            config(user, auth_user, password, expires, delay_before_refresh, server_addr);
        int acc = -1;
        EXPECT_EQ(sipua_acc_add(&c, SIPUA_TRUE, &acc), 0);
        return acc;
    }
    // An account's settings; its texts live until the next call.
    sipua_acc_config config(const std::string& user, const std::string& auth_user,
                            const std::string& password, unsigned expires = 300,
                            unsigned delay_before_refresh = 5, std::string server_addr = {}) {
        if (server_addr.empty()) server_addr = server.address();
        id_ = "sip:" + user + "@" + server_addr;
        reg_ = "sip:" + server_addr;
        user_ = auth_user;
        pass_ = password;
        sipua_acc_config c = digest_account(id_, reg_, user_, pass_);
        c.auth_pref.algorithm = sipua_str(const_cast<char*>("md5"));
        c.reg_timeout = expires;
        c.reg_delay_before_refresh = delay_before_refresh;
        c.reg_retry_interval = 20;
        return c;
    }
    std::vector<EngineEvent> regs(int acc) { return rec.of("reg", acc); }
    // Both sides of a call through the server have reached CONFIRMED.
    bool both_confirmed() {
        return rec.wait([&](const std::vector<EngineEvent>& v) {
            int n = 0;
            for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
            return n >= 2;
        });
    }
    bool disconnected(int call) {
        return rec.wait([&](const std::vector<EngineEvent>& v) {
            for (auto& e : v)
                if (e.kind == "state" && e.id == call && e.a == SIPUA_INV_STATE_DISCONNECTED)
                    return true;
            return false;
        });
    }
    SipServer server;

private:
    std::string id_, reg_, user_, pass_;
};

TEST_F(KamailioTest, RegistrationResults) {
    struct Case {
        const char* user;
        const char* auth;
        const char* pass;
        int code;
        bool ok;
    };
    const Case cases[] = {
        {"tool", "tool", "toolpass", 200, true},
        {"unit", "unit", "wrong", 401, false},       // wrong password: one 401, status set
        {"nobody", "nobody", "x", 401, false},       // unknown user: challenged like a wrong password
        {"alice", "bob", "alicepass", 403, false},   // authenticated as another user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        rec.clear();
        int acc = add_account(c.user, c.auth, c.pass);
        ASSERT_TRUE(rec.wait_count("reg", acc, 1));
        auto r = regs(acc);
        EXPECT_EQ(r[0].b, c.code);
        if (c.ok) {
            EXPECT_EQ(r[0].a, 0);
        }
        if (c.code == 401) {
            EXPECT_NE(r[0].a, 0);
        }
        if (c.code == 403) {
            EXPECT_EQ(r[0].text, "Forbidden");
        }
        // No retry and no second report for these answers.
        EXPECT_FALSE(rec.wait_count("reg", acc, 2, 300));
        EXPECT_EQ(sipua_acc_del(acc), 0);
    }
}

TEST_F(KamailioTest, RefreshBeforeExpiryAndUnregistration) {
    // Expiry 10 s, refreshed 8 s before: the second REGISTER 2 s after the first.
    int acc = add_account("tool", "tool", "toolpass", 10, 8);
    ASSERT_TRUE(rec.wait_count("reg", acc, 1));
    ASSERT_TRUE(rec.wait_count("reg", acc, 2, 5000));
    auto r = regs(acc);
    EXPECT_EQ(r[1].b, 200);
    EXPECT_EQ(r[1].a, 0);
    ASSERT_EQ(sipua_acc_set_registration(acc, SIPUA_FALSE), 0);
    ASSERT_TRUE(rec.wait_count("reg", acc, 3));
    r = regs(acc);
    EXPECT_EQ(r[2].b, 200);
    EXPECT_EQ(r[2].text, "OK (unreg)");
    // Deleting right after starting an unregistration drops its report.
    ASSERT_EQ(sipua_acc_set_registration(acc, SIPUA_TRUE), 0);
    ASSERT_TRUE(rec.wait_count("reg", acc, 4));
    ASSERT_EQ(sipua_acc_set_registration(acc, SIPUA_FALSE), 0);
    ASSERT_EQ(sipua_acc_del(acc), 0);
    EXPECT_EQ(regs(acc).size(), 4u);
    EXPECT_FALSE(rec.wait_count("reg", acc, 5, 1000));
    EXPECT_EQ(sipua_acc_get_count(), 1u);  // the local account
}

// The end of a session: the un-REGISTER started and the account deleted at
// once, after a wait with no call, after a number refused as no SIP URI, and
// after a registrar (sipp) that kept no binding. The registrar answers on
// this host within a fraction of a millisecond, often before the delete has
// taken the loop; that answer is never reported. Repeated, so that the
// answer lands before the delete in some runs.
TEST_F(KamailioTest, AnswerToTheUnregisterOfADeletedAccountIsNeverReported) {
    SippRunner no_binding;
    no_binding.start("reg_bindings.xml", {}, {"-key", "ours", "0", "-m", "1000"});
    struct Case {
        const char* name;
        bool keeps_no_binding;  // registers at the sipp registrar
        bool invalid_call;      // a call to a text that is no SIP URI first
        int status;             // of the one report
    } cases[] = {
        {"no call", false, false, SIPUA_SUCCESS},
        {"invalid number", false, true, SIPUA_SUCCESS},
        {"no binding kept", true, false, SIPUA_EUNKNOWN},
    };
    const int kRuns = 25;
    for (const Case& c : cases) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            rec.clear();
            int acc = add_account("tool", "tool", "toolpass", 300, 5,
                                  c.keeps_no_binding ? no_binding.address() : std::string());
            ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << no_binding.messages();
            ASSERT_EQ(regs(acc)[0].a, c.status);
            if (c.invalid_call) {
                std::string bad = "sip:bad number@" + server.address();
                sipua_str_t sbad = S(bad);
                int call = -1;
                EXPECT_NE(sipua_call_make_call(acc, &sbad, nullptr, nullptr, nullptr, &call), 0);
            }
            ASSERT_EQ(sipua_acc_set_registration(acc, SIPUA_FALSE), 0);
            ASSERT_EQ(sipua_acc_del(acc), 0);
            auto r = regs(acc);
            EXPECT_EQ(r.size(), 1u) << "reported: " << r.back().b << " " << r.back().text;
        }
    }
}

// New settings of a registered account take effect at once: a REGISTER
// with them, and its refresh timed by the new expiry.
TEST_F(KamailioTest, ModifiedAccountRegistersAgainWithItsNewSettings) {
    struct Case {
        const char* pass;
        unsigned expires, delay_before_refresh;
        int code;
        bool refreshed;  // a refresh follows within a few seconds
    };
    const Case cases[] = {
        {"toolpass", 10, 8, 200, true},  // expiry 10 s, refreshed 8 s before: after 2 s
        {"wrong", 300, 5, 401, false},   // a wrong password fails at the fresh challenge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        rec.clear();
        int acc = add_account("tool", "tool", "toolpass");
        ASSERT_TRUE(rec.wait_count("reg", acc, 1));
        ASSERT_EQ(regs(acc)[0].b, 200);
        sipua_acc_config cfg = config("tool", "tool", c.pass, c.expires, c.delay_before_refresh);
        ASSERT_EQ(sipua_acc_modify(acc, &cfg), 0);
        ASSERT_TRUE(rec.wait_count("reg", acc, 2));
        auto r = regs(acc);
        EXPECT_EQ(r[1].b, c.code);
        EXPECT_EQ(r[1].a != 0, c.code != 200);
        EXPECT_EQ(rec.wait_count("reg", acc, 3, 4000), c.refreshed);
        EXPECT_EQ(sipua_acc_del(acc), 0);
    }
}

// The server retires a nonce after 4 s; the account refreshes every 2 s
// (expiry 10 s, refreshed 8 s before), so refreshes keep meeting a retired
// nonce and must answer the server's new challenge.
class ShortNonceTest : public KamailioTest {
protected:
    ShortNonceTest() { server.set_nonce_expire(4); }
};

TEST_F(ShortNonceTest, RefreshesOutliveTheNonceAndAWrongPasswordStillFailsOnce) {
    int acc = add_account("tool", "tool", "toolpass", 10, 8);
    ASSERT_TRUE(rec.wait_count("reg", acc, 9, 20000)) << server.log();
    for (auto& r : regs(acc)) {
        EXPECT_EQ(r.a, 0);
        EXPECT_EQ(r.b, 200);
    }
    int wrong = add_account("unit", "unit", "wrong", 10, 8);
    ASSERT_TRUE(rec.wait_count("reg", wrong, 1));
    EXPECT_EQ(regs(wrong)[0].b, 401);
    EXPECT_NE(regs(wrong)[0].a, 0);
    EXPECT_FALSE(rec.wait_count("reg", wrong, 2, 3000));
}

TEST_F(KamailioTest, CallBetweenAccountsThroughServerWithDtmfBothWays) {
    int tool = add_account("tool", "tool", "toolpass");
    int unit = add_account("unit", "unit", "unitpass");
    ASSERT_TRUE(rec.wait_count("reg", tool, 1));
    ASSERT_TRUE(rec.wait_count("reg", unit, 1));
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    std::string uri = "sip:unit@" + server.address();
    sipua_str_t suri = S(uri);
    int out = -1;
    ASSERT_EQ(sipua_call_make_call(tool, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
    int in = -1, in_acc = -1;
    for (auto& e : rec.all())
        if (e.kind == "incoming") {
            in = e.id;
            in_acc = e.a;
        }
    EXPECT_EQ(in_acc, unit);
    ASSERT_TRUE(both_confirmed());
    sipua_call_info ci;
    ASSERT_EQ(sipua_call_get_info(in, &ci), 0);
    EXPECT_EQ(std::string(ci.remote_info.ptr, ci.remote_info.slen),
              "<sip:tool@" + server.address() + ">");
    std::string a = "A", b = "B";
    sipua_str_t sa = S(a), sb = S(b);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sa), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", in, 1));
    ASSERT_EQ(sipua_call_dial_dtmf(in, &sb), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", out, 1));
    EXPECT_EQ(rec.digits(in), "A");
    EXPECT_EQ(rec.digits(out), "B");
    ASSERT_EQ(sipua_call_hangup(in, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(disconnected(out));
}

TEST_F(KamailioTest, CallFromAnAccountWithAWrongPasswordEndsWithTheSecondChallenge) {
    // The server challenges each INVITE of an account (407): the answer with
    // a wrong password is challenged again, and the call ends there.
    int unit = add_account("unit", "unit", "unitpass");
    int tool = add_account("tool", "tool", "wrong");
    ASSERT_TRUE(rec.wait_count("reg", unit, 1));
    ASSERT_TRUE(rec.wait_count("reg", tool, 1));
    std::string uri = "sip:unit@" + server.address();
    sipua_str_t suri = S(uri);
    int out = -1;
    ASSERT_EQ(sipua_call_make_call(tool, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(disconnected(out));
    int code = 0;
    for (auto& e : rec.all())
        if (e.kind == "state" && e.id == out) code = e.b;
    EXPECT_EQ(code, 407);
    EXPECT_FALSE(rec.wait_count("incoming", -1, 1, 300));
}

TEST_F(KamailioTest, ServerNamedByHostNameRegistersAndRoutesACall) {
    // The name goes to the server unchanged: To, From and Request-URI.
    const std::string named = "localhost:" + std::to_string(server.port());
    int tool = add_account("tool", "tool", "toolpass", 300, 5, named);
    int unit = add_account("unit", "unit", "unitpass", 300, 5, named);
    ASSERT_TRUE(rec.wait_count("reg", tool, 1));
    ASSERT_TRUE(rec.wait_count("reg", unit, 1));
    for (int acc : {tool, unit}) {
        auto r = regs(acc);
        EXPECT_EQ(r[0].a, 0);
        EXPECT_EQ(r[0].b, 200);
    }
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    std::string uri = "sip:unit@" + named;
    sipua_str_t suri = S(uri);
    int out = -1;
    ASSERT_EQ(sipua_call_make_call(tool, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
    int in = rec.first_incoming();
    ASSERT_TRUE(both_confirmed());
    sipua_call_info ci;
    ASSERT_EQ(sipua_call_get_info(in, &ci), 0);
    EXPECT_EQ(std::string(ci.remote_info.ptr, ci.remote_info.slen), "<sip:tool@" + named + ">");
    EXPECT_EQ(std::string(ci.local_info.ptr, ci.local_info.slen), "<sip:unit@" + named + ">");
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(disconnected(in));
}

TEST_F(KamailioTest, ServerNameThatDoesNotResolveFailsLikeAnUnreachableServer) {
    // Registration: added, then one transport failure report; the retry
    // (20 s) is not due within the test.
    int acc = add_account("tool", "tool", "toolpass", 300, 5, "nonexistent.invalid");
    ASSERT_GE(acc, 0);
    ASSERT_TRUE(rec.wait_count("reg", acc, 1));
    auto r = regs(acc);
    EXPECT_EQ(r[0].a, SIPUA_ETRANSPORT);
    EXPECT_EQ(r[0].b, 503);
    EXPECT_FALSE(rec.wait_count("reg", acc, 2, 300));
    EXPECT_EQ(sipua_acc_set_registration(acc, SIPUA_TRUE), SIPUA_ETRANSPORT);

    // Calls: refused at once, from this account and from the local one,
    // with no call left behind.
    for (const char* uri :
         {"sip:unit@nonexistent.invalid", "sip:unit@nonexistent.invalid:5070;transport=tcp"}) {
        SCOPED_TRACE(uri);
        std::string u = uri;
        sipua_str_t su = S(u);
        for (int from : {acc, local_acc}) {
            int out = -1;
            EXPECT_EQ(sipua_call_make_call(from, &su, nullptr, nullptr, nullptr, &out),
                      SIPUA_ETRANSPORT);
            EXPECT_EQ(out, -1);
        }
    }
    EXPECT_EQ(sipua_call_get_count(), 0u);
    for (auto& e : rec.all()) EXPECT_NE(e.kind, "state");
    EXPECT_EQ(sipua_acc_del(acc), 0);
}

}  // namespace
