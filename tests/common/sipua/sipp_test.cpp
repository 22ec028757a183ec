// The engine against sipp as the scripted peer: answers, refusals, a callee
// that rings until the CANCEL, a CANCEL with a Reason, an RFC 2833 capture
// played into a call, a malformed INVITE, mandatory SRTP against a callee
// that answers without a key, registrars that call a nonce stale, ask for a
// longer expiry (423), list other devices' bindings or grant a refresh no
// time, the extra headers and Allow of INVITEs and their answers, and the
// log callback.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>

#include "sipp_fixture.h"

namespace {

using namespace std::chrono_literals;

// One extra header "name: value" as msg_data.
sipua_msg_data one_header(const char* name, const char* value) {
    // Init resets the struct before the single header slot is filled; the callers here pass string
    // literals, which stay valid for as long as the returned value is used.
    sipua_msg_data md;
    sipua_msg_data_init(&md);
    md.hdr_cnt = 1;
    md.hdr[0].name = sipua_str(const_cast<char*>(name));
    md.hdr[0].value = sipua_str(const_cast<char*>(value));
    return md;
}

// Guards g_log_lines: keep_log_line runs on whatever thread the engine logs from, while the test
// body reads the vector after the call has ended.
std::mutex g_log_mu;
std::vector<std::string> g_log_lines;
// Stores each line as its level, a space and the len bytes of data; only len bytes are read, so
// data needs no terminating NUL. Level 4 with "call 0 state CONFIRMED\n" becomes "4 call 0 state
// CONFIRMED\n", the prefix form the log test matches.
void keep_log_line(int level, const char* data, int len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log_lines.push_back(std::to_string(level) + " " + std::string(data, static_cast<size_t>(len)));
}

TEST_F(SippTest, CalleeRingsThenAnswersAndTheHangupSendsBye) {
    start_engine();
    SippRunner callee;
    // -d 300 sets sipp's default pause to 300 ms for the scenario's pauses; the exact state list
    // below needs EARLY, so the callee's ringing must be seen before its 200.
    callee.start("uas_answer.xml", {}, {"-d", "300"});
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
    // The whole sequence must match, so a skipped or repeated state fails as well as a wrong end
    // state.
    EXPECT_EQ(rec.states(call), (std::vector<int>{SIPUA_INV_STATE_CALLING, SIPUA_INV_STATE_EARLY,
                                                 SIPUA_INV_STATE_CONNECTING,
                                                 SIPUA_INV_STATE_CONFIRMED}));
    // Waits until one media event for this call is recorded; reaching CONFIRMED alone does not
    // show that it has been.
    EXPECT_TRUE(rec.wait_count("media", call, 1));
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    // sipp exits 0 only when its scenario ran to its end, which here follows the BYE that the
    // hang-up sends.
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
}

TEST_F(SippTest, RefusedCallsEndWithTheCalleeCode) {
    start_engine();
    struct Case {
        const char* scenario;
        int code;
    } cases[] = {{"uas_486.xml", 486}, {"uas_603.xml", 603}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Events of the previous case are dropped so that reached and last_code see only this
        // call; each case also gets its own sipp process.
        rec.clear();
        SippRunner callee;
        callee.start(c.scenario, {}, {"-d", "100"});
        int call = dial(callee);
        ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED));
        // For example, uas_486.xml must leave 486 as the call's last code, the code the callee
        // refused with.
        EXPECT_EQ(last_code(call), c.code);
        EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
    }
}

TEST_F(SippTest, CalleeRingingUntilTheCancel) {
    start_engine();
    SippRunner callee;
    callee.start("uas_ring_forever.xml");
    int call = dial(callee);
    // Only EARLY is awaited: the scenario never answers, so hanging up now has to cancel the
    // pending INVITE.
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_EARLY));
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    // No wait here: the DISCONNECTED state is expected to be recorded by the time hangup returns.
    EXPECT_EQ(rec.states(call).back(), SIPUA_INV_STATE_DISCONNECTED);
    // sipp exits 0 only after its scenario has received what it waits for, here the CANCEL.
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors() << callee.messages();
}

TEST_F(SippTest, CancelWithReasonReachesTheTransactionCallbackBeforeTheEnd) {
    // Hooks are set before the engine starts: sipp's requests carry no
    // ordering with this thread.
    rec.on_incoming = [](int, int call) {
        // Answering 180 keeps the incoming call early, so the CANCEL that follows finds a pending
        // INVITE.
        EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
    };
    start_engine();
    SippRunner caller;
    // -s unit is the request URI's user, -d 200 sipp's default pause, and -key reason puts the
    // Reason header value into the scenario's [reason] keyword.
    caller.start("uac_invite_cancel.xml", "127.0.0.1:" + std::to_string(port),
                 {"-s", "unit", "-d", "200", "-key", "reason",
                  "SIP ;cause=200 ;text=\"Call completed elsewhere\""});
    // An id of -1 matches incoming events of any call; the call's own id is read afterwards.
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
    int in = rec.first_incoming();
    ASSERT_TRUE(reached(in, SIPUA_INV_STATE_DISCONNECTED));
    // Keeps only this call's transaction and state events, in the order they were recorded.
    std::vector<EngineEvent> mine;
    for (auto& e : rec.all())
        if (e.id == in && (e.kind == "tsx" || e.kind == "state")) mine.push_back(e);
    ASSERT_GE(mine.size(), 2u);
    // The last of them is the DISCONNECTED state, so the one before must be the CANCEL transaction
    // in TRYING, which shows it was reported before the call's end.
    const EngineEvent& tsx = mine[mine.size() - 2];
    EXPECT_EQ(tsx.kind, "tsx");
    EXPECT_EQ(tsx.a, SIPUA_CANCEL_METHOD);
    EXPECT_EQ(tsx.b, SIPUA_TSX_STATE_TRYING);
    // The event text holds the raw request, so the Reason's cause and text must appear as sipp
    // sent them.
    EXPECT_NE(tsx.text.find("CANCEL sip:"), std::string::npos);
    EXPECT_NE(tsx.text.find("cause=200 ;text=\"Call completed elsewhere\""), std::string::npos);
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors();
}

TEST_F(SippTest, Rfc2833CaptureGivesEachDigitOnce) {
    // sipp's capture play sends through a raw socket, which needs root; other users skip the test.
    if (geteuid() != 0) GTEST_SKIP() << "sipp plays captures through a raw socket (root only)";
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    start_engine();
    SippRunner caller;
    caller.start("uac_dtmf_pcap.xml", "127.0.0.1:" + std::to_string(port), {"-s", "unit"});
    // sipp is awaited before the checks, so the whole capture has been played when the digits are
    // read.
    EXPECT_EQ(caller.wait(10s), 0) << caller.errors();
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
    int in = rec.first_incoming();
    ASSERT_TRUE(reached(in, SIPUA_INV_STATE_DISCONNECTED));
    // Exactly "1": the one digit of the capture reported once, however many RTP event packets
    // carried it.
    EXPECT_EQ(rec.digits(in), "1");
}

TEST_F(SippTest, MalformedInviteIsAnswered400AndTheEngineKeepsWorking) {
    start_engine();
    SippRunner caller;
    caller.start("uac_malformed_invite.xml", "127.0.0.1:" + std::to_string(port),
                 {"-s", "unit"});
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors() << caller.messages();
    // A 100 ms wait that must time out: the refused INVITE creates no incoming call and leaves no
    // call object.
    EXPECT_FALSE(rec.wait_count("incoming", -1, 1, 100));
    EXPECT_EQ(sipua_call_get_count(), 0u);
    // A call afterwards goes through as usual.
    SippRunner callee;
    // A fresh callee after the refusal shows the engine still sends and receives.
    callee.start("uas_answer.xml");
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED));
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
}

TEST_F(SippTest, MessagesInAndOutsideACallAreAnsweredAndReported) {
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    start_engine();
    // The engine's own address, which sipp dials and which appears in the reported texts.
    std::string self = "127.0.0.1:" + std::to_string(port);
    SippRunner outside;
    outside.start("uac_message.xml", self, {"-s", "unit"});
    EXPECT_EQ(outside.wait(5s), 0) << outside.errors();
    SippRunner no_type;
    no_type.start("uac_message_no_ctype.xml", self, {"-s", "unit"});
    EXPECT_EQ(no_type.wait(5s), 0) << no_type.errors();
    SippRunner in_call;
    in_call.start("uac_message_in_call.xml", self, {"-s", "unit"});
    EXPECT_EQ(in_call.wait(5s), 0) << in_call.errors();
    // first_incoming gives the call that uac_message_in_call.xml set up, the one its message
    // arrived in.
    int call = rec.first_incoming();
    ASSERT_GE(call, 0);

    std::vector<EngineEvent> msgs;
    // Pager events stay in arrival order: the message outside a call first, then the one in the
    // call.
    for (auto& e : rec.all())
        if (e.kind == "pager") msgs.push_back(e);
    ASSERT_EQ(msgs.size(), 2u);  // the one without a content type is not reported
    std::string sipp = "127.0.0.1:" + std::to_string(outside.port());
    EXPECT_EQ(msgs[0].id, -1);
    // rfind(x, 0) == 0 tests that the text starts with x; the fields, joined by |, are the sender,
    // the engine's address, sipp's contact, the content type and the body.
    EXPECT_EQ(msgs[0].text.rfind("\"Sipp Sender\" <sip:sipp@" + sipp + ">|<sip:unit@" + self +
                                     ">|<sip:sipp@" + sipp + ">|text/plain|hello outside a call",
                                 0),
              0u)
        << msgs[0].text;
    // The in-call message carries the call's id instead of -1.
    EXPECT_EQ(msgs[1].id, call);
    EXPECT_NE(msgs[1].text.find("|text/plain|hello in a call"), std::string::npos) << msgs[1].text;
}

TEST_F(SippTest, MandatorySrtpCallAnsweredWithoutAKeyEndsWith488AndBye) {
    // srtp is a fixture setting read by start_engine, so it has to be set before the engine
    // starts.
    srtp = SIPUA_MEDIA_SRTP_MANDATORY;
    start_engine();
    SippRunner callee;
    callee.start("uas_answer.xml");  // answers plain RTP/AVP, then waits for the BYE
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED)) << callee.messages();
    // The call's last code is 488 even though sipp's scenario answers with an offer that carries
    // no key.
    EXPECT_EQ(last_code(call), 488);
    // The call must never be reported CONFIRMED at any point, not only at its end.
    for (int s : rec.states(call)) EXPECT_NE(s, SIPUA_INV_STATE_CONFIRMED);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();  // the ACK, then the BYE came
}

TEST_F(SippTest, StaleNonceIsAnsweredOnceMoreButNotForever) {
    // stale=true to the answer just computed: the password was right, the
    // nonce old; the engine answers the new nonce. A registrar that calls
    // every answer stale gets one such answer, then the failure is reported.
    start_engine();
    struct Case {
        const char* scenario;
        int code;
        bool ok;
    } cases[] = {{"reg_stale.xml", 200, true}, {"reg_stale_forever.xml", 401, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        rec.clear();
        SippRunner registrar;
        registrar.start(c.scenario);
        int acc = add_registering_account(registrar);
        ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
        auto regs = rec.all();
        // Stays default-constructed if no reg event matches; the loop keeps the last one for the
        // account.
        EngineEvent r;
        for (auto& e : regs)
            if (e.kind == "reg" && e.id == acc) r = e;
        EXPECT_EQ(r.b, c.code);
        EXPECT_EQ(r.a == 0, c.ok);
        EXPECT_EQ(registrar.wait(5s), 0) << registrar.errors() << registrar.messages();
        // A second reg event within 100 ms would mean the failure started another round.
        EXPECT_FALSE(rec.wait_count("reg", acc, 2, 100));
        EXPECT_EQ(sipua_acc_del(acc), 0);
    }
}

// RFC 3261 10.2.8: the REGISTER refused 423 goes again at once with the
// registrar's Min-Expires, in the same dialog; the refresh follows what the
// 200 grants (7 s here, refreshed 5 s before) and keeps asking the raised
// expiry.
TEST_F(SippTest, IntervalTooBriefIsAskedAgainWithMinExpiresAndKept) {
    start_engine();
    SippRunner registrar;
    // -key grant 7 sets the scenario's [grant] keyword, the expiry its 200 grants.
    registrar.start("reg_423.xml", {}, {"-key", "grant", "7"});
    int acc = add_registering_account(registrar);
    ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
    // Time of the first report, the base for the refresh timing below.
    auto registered = std::chrono::steady_clock::now();
    auto r = regs(acc);
    EXPECT_EQ(r[0].a, 0);
    EXPECT_EQ(r[0].b, 200);  // the 423 itself is not reported
    EXPECT_EQ(r[0].expiry, 7);
    ASSERT_TRUE(rec.wait_count("reg", acc, 2, 15000)) << registrar.messages();
    // Granted 7 s and refreshed 5 s before its end, the refresh is due about 2 s later; 1.5 s
    // leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - registered, 1500ms);
    r = regs(acc);
    EXPECT_EQ(r[1].a, 0);
    EXPECT_EQ(r[1].b, 200);
    ASSERT_EQ(sipua_acc_del(acc), 0);  // un-REGISTER: ends the scenario
    EXPECT_EQ(registrar.wait(5s), 0) << registrar.errors() << registrar.messages();

    std::vector<std::string> sent = registers(registrar);
    // Four REGISTERs: the first, its retry after the 423, the refresh and the un-REGISTER.
    ASSERT_EQ(sent.size(), 4u) << registrar.messages();
    // Expires of each, in order: 600 is the Min-Expires kept after the 423, 0 the un-REGISTER.
    const char* const expires[] = {"300", "600", "600", "0"};
    int cseq = std::stoi(header(sent[0], "CSeq"));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i]);
        EXPECT_EQ(header(sent[i], "Expires"), expires[i]);
        EXPECT_EQ(header(sent[i], "Call-ID"), header(sent[0], "Call-ID"));
        // CSeq grows by one per request in the same Call-ID, e.g. 1, 2, 3 and 4 from a first CSeq
        // of 1.
        EXPECT_EQ(header(sent[i], "CSeq"),
                  std::to_string(cseq + static_cast<int>(i)) + " REGISTER");
    }
}

TEST_F(SippTest, SecondIntervalTooBriefEndsTheRegistration) {
    start_engine();
    SippRunner registrar;
    registrar.start("reg_423_twice.xml");
    int acc = add_registering_account(registrar);
    ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
    auto r = regs(acc);
    EXPECT_EQ(r[0].a, 0);  // a final answer
    // The second 423 is reported as the final answer: status 0 with code 423, and -1 for no
    // granted expiry.
    EXPECT_EQ(r[0].b, 423);
    EXPECT_EQ(r[0].expiry, -1);
    EXPECT_EQ(registrar.wait(5s), 0) << registrar.errors() << registrar.messages();  // no third
    EXPECT_EQ(regs(acc).size(), 1u);
    std::vector<std::string> sent = registers(registrar);
    ASSERT_EQ(sent.size(), 2u);
    // The retry asked the Min-Expires from the first 423; no third request follows the second
    // refusal.
    EXPECT_EQ(header(sent[1], "Expires"), "600");
    EXPECT_EQ(sipua_acc_del(acc), 0);
}

// A registrar lists every binding of the account: the expiry is the one of
// our own Contact, else the Expires header. A binding granted 0 s is no
// registration: a failure, retried after the retry interval (3 s), not at
// once.
TEST_F(SippTest, GrantedExpiryIsThatOfOurOwnBinding) {
    start_engine();
    struct Case {
        const char* scenario;
        const char* key;
        const char* value;
        int status;
        int expiry;
    } cases[] = {
        {"reg_bindings.xml", "ours", "120", SIPUA_SUCCESS, 120},  // others 3600 and 1800 first
        {"reg_no_binding.xml", "expires", "90", SIPUA_SUCCESS, 90},
        {"reg_bindings.xml", "ours", "0", SIPUA_EUNKNOWN, 0},
        {"reg_no_binding.xml", "expires", "0", SIPUA_EUNKNOWN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.key + "=" + c.value);
        rec.clear();
        SippRunner registrar;
        registrar.start(c.scenario, {}, {"-key", c.key, c.value});
        // 3 is the retry interval in seconds that the failing cases wait for.
        int acc = add_registering_account(registrar, 3);
        ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
        auto first = std::chrono::steady_clock::now();
        auto r = regs(acc);
        EXPECT_EQ(r[0].a, c.status);
        EXPECT_EQ(r[0].b, 200);
        EXPECT_EQ(r[0].expiry, c.expiry);
        if (c.status == SIPUA_SUCCESS) {
            // On success no new reg event may follow within 300 ms, so nothing was retried at
            // once.
            EXPECT_FALSE(rec.wait_count("reg", acc, 2, 300));
        } else {
            ASSERT_TRUE(rec.wait_count("reg", acc, 2, 15000));
            // The retry comes after the 3 s interval, 2.5 s allowing for timer slack, and not
            // right after the failure.
            EXPECT_GE(std::chrono::steady_clock::now() - first, 2500ms);
            std::set<std::string> cseqs;  // a retransmission under load counts once
            for (const std::string& m : registers(registrar)) cseqs.insert(header(m, "CSeq"));
            // Two distinct CSeqs: the first REGISTER and its one retry.
            EXPECT_EQ(cseqs.size(), 2u);
            r = regs(acc);
            EXPECT_EQ(r[1].a, c.status);
        }
        EXPECT_EQ(sipua_acc_del(acc), 0);
        // Stopped rather than awaited, before the next case starts its own registrar.
        registrar.stop();
    }
}

// A registered account whose refresh is granted 0 s is registered no more:
// its delete sends no un-REGISTER. A second account's REGISTER, sent after
// the delete from the same socket, is the mark that sipp has seen all the
// first one sent.
TEST_F(SippTest, RefreshGrantedNoTimeLeavesTheAccountUnregistered) {
    start_engine();
    SippRunner registrar;
    // -m 2 stops sipp after two scenario runs, one for the account under test and one for the
    // mark.
    registrar.start("reg_grant_then_zero.xml", {}, {"-m", "2"});
    int acc = add_registering_account(registrar);
    ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
    EXPECT_EQ(regs(acc)[0].a, SIPUA_SUCCESS);
    EXPECT_EQ(regs(acc)[0].expiry, 300);
    // Asks a refresh now rather than waiting out the 300 s; the scenario answers it with 200 and
    // no time.
    ASSERT_EQ(sipua_acc_set_registration(acc, SIPUA_TRUE), 0);
    ASSERT_TRUE(rec.wait_count("reg", acc, 2)) << registrar.messages();
    // A 200 granting expiry 0 counts as a failure: status EUNKNOWN though the code is 200.
    EXPECT_EQ(regs(acc)[1].a, SIPUA_EUNKNOWN);
    EXPECT_EQ(regs(acc)[1].b, 200);
    EXPECT_EQ(regs(acc)[1].expiry, 0);
    // The Call-ID shared by the account's REGISTERs, which tells them apart from the mark's.
    const std::string call_id = header(registers(registrar).front(), "Call-ID");
    ASSERT_EQ(sipua_acc_del(acc), 0);

    rec.clear();  // the mark may take the same account id
    int mark = add_registering_account(registrar);
    // The mark's reg event shows sipp has read everything sent before it on the socket.
    ASSERT_TRUE(rec.wait_count("reg", mark, 1)) << registrar.messages();
    size_t sent = 0;
    for (const std::string& m : registers(registrar)) {
        if (header(m, "Call-ID") != call_id) continue;
        ++sent;
        EXPECT_NE(header(m, "Expires"), "0") << "un-REGISTER after the binding was gone:\n" << m;
    }
    // Exactly the REGISTER and its refresh, and no un-REGISTER for the deleted account.
    EXPECT_EQ(sent, 2u) << registrar.messages();
    // The mark's un-REGISTER answered while sipp still runs: none left for
    // the engine's end to wait for.
    ASSERT_EQ(sipua_acc_set_registration(mark, SIPUA_FALSE), 0);
    EXPECT_TRUE(rec.wait_count("reg", mark, 2)) << registrar.messages();
}

TEST_F(SippTest, InviteAndItsAnswerCarryAllowAndTheExtraHeaders) {
    rec.on_incoming = [](int, int call) {
        // Each answer of an incoming call carries one extra header, checked in the 200 below.
        sipua_msg_data md = one_header("X-Vesk-Trace", "answer 7");
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, &md), 0);
    };
    start_engine();

    // Outgoing: the INVITE.
    SippRunner callee;
    callee.start("uas_answer.xml");
    std::string uri = "sip:svc@" + callee.address();
    sipua_str_t suri = S(uri);
    sipua_msg_data md = one_header("X-Vesk-Trace", "call 1");
    sipua_call_id call = -1;
    // The extra header goes through make_call's msg_data; call receives the new call's id.
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, &md, &call), 0);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();
    // The first message holding both fragments, the INVITE request as sipp logged it.
    std::string invite = message_with(callee.messages(), {"INVITE sip:svc@", "CSeq:"});
    ASSERT_FALSE(invite.empty()) << callee.messages();
    EXPECT_NE(invite.find(kAllow), std::string::npos) << invite;
    EXPECT_NE(invite.find("X-Vesk-Trace: call 1\r\n"), std::string::npos) << invite;

    // Incoming: the 200 of the INVITE.
    SippRunner caller;
    // This scenario's INVITE to the engine is answered by the on_incoming hook above, giving the
    // 200 to check.
    caller.start("uac_message_in_call.xml", "127.0.0.1:" + std::to_string(port), {"-s", "unit"});
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors();
    std::string ok = message_with(caller.messages(), {"SIP/2.0 200 OK", " INVITE\r\n"});
    ASSERT_FALSE(ok.empty()) << caller.messages();
    EXPECT_NE(ok.find(kAllow), std::string::npos) << ok;
    // With Allow present, its first and last positions coincide only if it appears exactly once.
    EXPECT_EQ(ok.find("\r\nAllow:"), ok.rfind("\r\nAllow:")) << ok;  // once
    EXPECT_NE(ok.find("X-Vesk-Trace: answer 7\r\n"), std::string::npos) << ok;
}

TEST_F(SippTest, RejectionOfAnIncomingCallCarriesTheExtraHeaders) {
    // The caller expects 486 Busy Here and sends the ACK.
    // Written here, read by the callback on the engine's thread.
    static std::atomic<bool> by_hangup{false};
    rec.on_incoming = [](int, int call) {
        bool hangup = by_hangup.load();
        sipua_msg_data md = one_header("X-Vesk-Trace", hangup ? "hangup" : "answer");
        // The same 486 is sent once through hangup and once through answer, and each must carry
        // its msg_data.
        if (hangup)
            EXPECT_EQ(sipua_call_hangup(call, 486, nullptr, &md), 0);
        else
            EXPECT_EQ(sipua_call_answer(call, 486, nullptr, &md), 0);
    };
    start_engine();
    for (bool hangup : {false, true}) {
        SCOPED_TRACE(hangup ? "hangup" : "answer");
        // Set before sipp starts, so the hook sees this round's value.
        by_hangup.store(hangup);
        SippRunner caller;
        caller.start("uac_second_invite.xml", "127.0.0.1:" + std::to_string(port),
                     {"-s", "unit"});
        EXPECT_EQ(caller.wait(5s), 0) << caller.errors();
        std::string busy = message_with(caller.messages(), {"SIP/2.0 486 Busy Here"});
        ASSERT_FALSE(busy.empty()) << caller.messages();
        std::string want = std::string("X-Vesk-Trace: ") + (hangup ? "hangup" : "answer") + "\r\n";
        EXPECT_NE(busy.find(want), std::string::npos) << busy;
    }
}

TEST_F(SippTest, MalformedExtraHeadersAreRefusedBeforeAnythingIsSent) {
    start_engine();
    SippRunner callee;
    callee.start("uas_answer.xml");
    std::string uri = "sip:svc@" + callee.address();
    sipua_str_t suri = S(uri);
    const struct {
        const char* name;
        const char* value;
    } kCases[] = {
        {"", "empty name"},
        {"X Space", "name with a space"},
        {"X-Colon:", "name with a colon"},
        {"X-Inject", "v\r\nVia: SIP/2.0/UDP 10.0.0.1"},
        {"X-Lf", "v\nx"},
    };
    for (auto& c : kCases) {
        sipua_msg_data md = one_header(c.name, c.value);
        sipua_call_id call = -1;
        EXPECT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, &md, &call),
                  SIPUA_EINVAL)
            << c.name;
        // Answer and hangup with the same msg_data are refused with EINVAL as well, here on call
        // id 0 while no call exists.
        EXPECT_EQ(sipua_call_answer(0, 200, nullptr, &md), SIPUA_EINVAL) << c.name;
        EXPECT_EQ(sipua_call_hangup(0, 0, nullptr, &md), SIPUA_EINVAL) << c.name;
    }
    sipua_msg_data many;
    sipua_msg_data_init(&many);
    // One more header than the limit is refused whatever the slots hold.
    many.hdr_cnt = SIPUA_MAX_MSG_HDRS + 1;
    sipua_call_id call = -1;
    EXPECT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, &many, &call), SIPUA_EINVAL);
    // None of the refused make_call attempts left a call behind.
    EXPECT_EQ(sipua_call_get_count(), 0u);
    // Stopping sipp before reading its messages makes its log complete; it must hold no INVITE.
    callee.stop();
    EXPECT_EQ(message_with(callee.messages(), {"INVITE sip:"}), "");
}

TEST_F(SippTest, LogCallbackReceivesTheEngineLinesAndTheSipMessages) {
    {
        // Cleared under the mutex, since lines may remain from earlier tests.
        std::lock_guard<std::mutex> g(g_log_mu);
        g_log_lines.clear();
    }
    // log_cb is a fixture setting read by start_engine, so it is set before the engine starts.
    log_cb = keep_log_line;
    start_engine();
    SippRunner callee;
    callee.start("uas_answer.xml");
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
    ASSERT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors();

    // Held while reading, since the engine may still log after the call has ended.
    std::lock_guard<std::mutex> g(g_log_mu);
    bool state = false, invite = false;
    for (auto& l : g_log_lines) {
        // Each stored line must keep its newline, checked across all the engine's output.
        EXPECT_EQ(l.back(), '\n') << l;
        // Level 4 lines carry the engine's own messages, such as this call's change to CONFIRMED.
        state = state || (l.find("4 ", 0) == 0 &&
                          l.find("call " + std::to_string(call) + " state CONFIRMED") !=
                              std::string::npos);
        // Level 5 lines carry SIP messages; TX marks one sent, here the INVITE to the callee.
        invite = invite || (l.find("5 ", 0) == 0 && l.find("TX ") != std::string::npos &&
                            l.find("INVITE sip:svc@" + callee.address()) != std::string::npos);
    }
    EXPECT_TRUE(state);
    EXPECT_TRUE(invite);
}

}  // namespace
