// Inside a call, against sipp as the far end: the Allow of our 200 to the
// far end's re-INVITE, and BYEs that the far end challenges (a new nonce in
// the INVITE's realm without stale, another realm, the repeated BYE
// challenged again), with the digest checked against the known password.
#include <algorithm>

#include "sipp_fixture.h"

namespace {

using namespace std::chrono_literals;

using SippDialogTest = SippTest;

TEST_F(SippDialogTest, AnswerToTheFarEndsReInviteCarriesAllow) {
    start_engine();
    SippRunner callee;
    callee.start("uas_reinvite.xml");
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED)) << callee.messages();
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors() << callee.messages();
    std::string ok = message_with(callee.messages(), {"SIP/2.0 200 OK", "CSeq: 1 INVITE\r\n"});
    ASSERT_FALSE(ok.empty()) << callee.messages();
    EXPECT_NE(ok.find(kAllow), std::string::npos) << ok;
    EXPECT_EQ(ok.find("\r\nAllow:"), ok.rfind("\r\nAllow:")) << ok;
    EXPECT_NE(ok.find("\r\n\r\nv=0"), std::string::npos) << ok;  // the header block is whole
}

TEST_F(SippDialogTest, ChallengedByeIsAnsweredOnceWithTheAccountsCredentials) {
    // The INVITE is challenged in realm "pbx" (nonce-invite); the first BYE
    // carries those credentials and gets a 407 with nonce-bye-1, in the same
    // realm without stale, or in another one. The BYE after it answers
    // nonce-bye-1; when that is challenged again (nonce-bye-2) no BYE follows.
    struct Case {
        const char* scenario;
        const char* realm;
        bool destroy_at_once;  // the tool ends right after its hang-up
    } cases[] = {
        {"uas_bye_challenge.xml", "pbx", false},
        {"uas_bye_challenge.xml", "pbx", true},
        {"uas_bye_challenge.xml", "other", false},
        {"uas_bye_challenge.xml", "other", true},
        {"uas_bye_challenge_twice.xml", "pbx", false},
        {"uas_bye_challenge_twice.xml", "other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " realm " + c.realm +
                     (c.destroy_at_once ? ", destroyed at once" : ""));
        rec.clear();
        start_engine();
        int acc = add_digest_account();
        SippRunner callee;
        callee.start(c.scenario, {}, {"-key", "realm", c.realm});
        int call = dial(callee, acc);
        ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
        ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
        EXPECT_EQ(rec.states(call).back(), SIPUA_INV_STATE_DISCONNECTED);
        if (c.destroy_at_once) {
            EXPECT_EQ(sipua_destroy(), 0);
            running = false;
        }
        EXPECT_EQ(callee.wait(5s), 0) << callee.errors() << callee.messages();
        if (running) {
            EXPECT_EQ(sipua_call_get_count(), 0u);
            EXPECT_EQ(sipua_destroy(), 0);
            running = false;
        }

        std::vector<std::string> byes;  // one per CSeq: a retransmission is the same BYE
        std::vector<std::string> cseqs;
        for (auto& m : messages_with(callee.messages(), {"BYE sip:", "CSeq:"})) {
            size_t at = m.find("CSeq:");
            std::string cseq = m.substr(at, m.find("\r\n", at) - at);
            if (std::find(cseqs.begin(), cseqs.end(), cseq) != cseqs.end()) continue;
            cseqs.push_back(cseq);
            byes.push_back(m);
        }
        ASSERT_EQ(byes.size(), 2u) << callee.messages();
        EXPECT_TRUE(answers(byes[0], "Proxy-Authorization", "BYE", "pbx", "nonce-invite", user_, password_));
        EXPECT_TRUE(answers(byes[1], "Proxy-Authorization", "BYE", c.realm, "nonce-bye-1", user_, password_));
    }
}

}  // namespace
