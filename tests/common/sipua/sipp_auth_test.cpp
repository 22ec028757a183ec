// Digest challenges that offer several algorithms (RFC 8760 servers list
// SHA-256 beside MD5, in either order), against sipp as registrar and as far
// end: the MD5 one (named or not) is answered on the wire for REGISTER,
// INVITE and BYE; a challenge that offers nothing we can answer fails at
// once, with one log line naming what it offered.
#include <algorithm>
#include <mutex>

#include "sipp_fixture.h"

namespace {

using namespace std::chrono_literals;

std::mutex g_mu;
std::vector<std::string> g_lines;

void keep_line(int level, const char* data, int len) {
    (void)level;
    std::lock_guard<std::mutex> g(g_mu);
    g_lines.emplace_back(data, static_cast<size_t>(len));
}

size_t lines_with(const std::string& text) {
    std::lock_guard<std::mutex> g(g_mu);
    return static_cast<size_t>(std::count_if(g_lines.begin(), g_lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// One request of each CSeq (a retransmission is the same request).
std::vector<std::string> requests(const SippRunner& peer, const std::string& method) {
    std::vector<std::string> out, cseqs;
    for (auto& m : messages_with(peer.messages(), {method + " sip:", "CSeq:"})) {
        std::string cseq = header(m, "CSeq");
        if (std::find(cseqs.begin(), cseqs.end(), cseq) != cseqs.end()) continue;
        cseqs.push_back(cseq);
        out.push_back(m);
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SippAuthTest : public SippTest {
protected:
    void SetUp() override {
        SippTest::SetUp();
        std::lock_guard<std::mutex> g(g_mu);
        g_lines.clear();
        log_cb = keep_line;
    }
};

// The two challenges' parameters besides realm and nonce; md5 is the one
// (1 or 2) we can answer.
struct Pair {
    const char* first;
    const char* second;
    int md5;
};
const Pair kPairs[] = {
    {"algorithm=SHA-256", "algorithm=MD5", 2},
    {"algorithm=MD5", "algorithm=SHA-256", 1},
    {"algorithm=SHA-256", "opaque=\"o1\"", 2},  // MD5 without an algorithm parameter
};

// What a challenge offers that we cannot answer, and the name the log gives it.
struct Refused {
    const char* params;
    const char* named;
};
const Refused kRefused[] = {
    {"algorithm=SHA-256", "offers only SHA-256,"},
    {"algorithm=SHA-512-256", "offers only SHA-512-256,"},
};

TEST_F(SippAuthTest, RegisterAnswersTheMd5ChallengeOfAPair) {
    start_engine();
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(std::string(p.first) + " / " + p.second);
        rec.clear();
        SippRunner registrar;
        registrar.start("reg_digest_pair.xml", {},
                        {"-key", "first", p.first, "-key", "second", p.second});
        int acc = add_registering_account(registrar);
        ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
        EXPECT_EQ(regs(acc)[0].a, SIPUA_SUCCESS);
        EXPECT_EQ(regs(acc)[0].b, 200);
        ASSERT_EQ(sipua_acc_del(acc), 0);  // its un-REGISTER ends the scenario
        EXPECT_EQ(registrar.wait(5s), 0) << registrar.errors() << registrar.messages();
        std::vector<std::string> sent = registers(registrar);
        ASSERT_EQ(sent.size(), 3u) << registrar.messages();
        EXPECT_TRUE(answers(sent[1], "Authorization", "REGISTER", "sipp",
                            "reg-" + std::to_string(p.md5), user_, password_));
        EXPECT_EQ(count_of(sent[1], "\nAuthorization:"), 1u) << sent[1];
    }
}

TEST_F(SippAuthTest, RegisterChallengeOfferingNothingWeCanAnswerFailsAtOnce) {
    start_engine();
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.params);
        rec.clear();
        SippRunner registrar;
        registrar.start("reg_digest_unanswerable.xml", {}, {"-key", "first", c.params, "-m", "2"});
        int acc = add_registering_account(registrar);
        ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
        EXPECT_EQ(regs(acc)[0].a, SIPUA_ENOTSUP);
        EXPECT_EQ(regs(acc)[0].b, 401);
        EXPECT_EQ(lines_with(c.named), 1u);
        const std::string call_id = header(registers(registrar).front(), "Call-ID");
        ASSERT_EQ(sipua_acc_del(acc), 0);
        // A second account's REGISTER from the same socket: after it, sipp
        // has seen all that the first one sent.
        rec.clear();
        int mark = add_registering_account(registrar);
        ASSERT_TRUE(rec.wait_count("reg", mark, 1)) << registrar.messages();
        size_t first = 0;
        for (const std::string& m : registers(registrar)) first += header(m, "Call-ID") == call_id;
        EXPECT_EQ(first, 1u) << "no second try:\n" << registrar.messages();
        ASSERT_EQ(sipua_acc_del(mark), 0);
    }
}

TEST_F(SippAuthTest, InviteAndByeAnswerTheMd5ChallengeOfAPair) {
    // A BYE challenged in the INVITE's realm is answered by the call's own
    // repeat; in another realm by libre's session.
    for (const Pair& p : kPairs) {
        for (const char* realm : {"pbx", "other"}) {
            SCOPED_TRACE(std::string(p.first) + " / " + p.second + ", BYE in realm " + realm);
            rec.clear();
            start_engine();
            int acc = add_digest_account();
            SippRunner callee;
            callee.start("uas_digest_pair.xml", {},
                         {"-key", "first", p.first, "-key", "second", p.second, "-key", "realm",
                          realm});
            int call = dial(callee, acc);
            ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
            ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
            EXPECT_EQ(callee.wait(5s), 0) << callee.errors() << callee.messages();
            EXPECT_EQ(sipua_destroy(), 0);
            running = false;

            const std::string md5 = std::to_string(p.md5);
            std::vector<std::string> invites = requests(callee, "INVITE");
            ASSERT_EQ(invites.size(), 2u) << callee.messages();
            EXPECT_TRUE(answers(invites[1], "Proxy-Authorization", "INVITE", "pbx", "inv-" + md5,
                                user_, password_));
            std::vector<std::string> byes = requests(callee, "BYE");
            ASSERT_EQ(byes.size(), 2u) << callee.messages();
            EXPECT_TRUE(answers(byes[1], "Proxy-Authorization", "BYE", realm, "bye-" + md5, user_,
                                password_));
        }
    }
}

TEST_F(SippAuthTest, InviteChallengeOfferingNothingWeCanAnswerEndsTheCallAtOnce) {
    start_engine();
    int acc = add_digest_account();
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.params);
        rec.clear();
        SippRunner callee;
        callee.start("uas_digest_unanswerable.xml", {}, {"-key", "first", c.params});
        int call = dial(callee, acc);
        ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED)) << callee.messages();
        EXPECT_EQ(last_code(call), 407);
        EXPECT_EQ(callee.wait(5s), 0) << callee.errors() << callee.messages();
        EXPECT_EQ(requests(callee, "INVITE").size(), 1u) << callee.messages();
        EXPECT_EQ(lines_with(c.named), 1u);
    }
}

}  // namespace
