// Calls between two calls of one engine (it calls its own address), so both
// sides of every state and DTMF direction are the engine's own.
#include <cstring>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace {

class CallTest : public EngineTest {};

TEST_F(CallTest, LoopbackCallReachesConfirmedCarriesDtmfBothWaysAndEnds) {
    start_engine();
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    std::string uri = self_uri();
    sipua_str_t suri = S(uri);
    sipua_call_id out = -1;
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
    int in = -1;
    for (auto& e : rec.all())
        if (e.kind == "incoming") in = e.id;
    ASSERT_NE(in, out);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        int n = 0;
        for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
        return n >= 2;
    }));
    EXPECT_EQ(rec.states(out), (std::vector<int>{SIPUA_INV_STATE_CALLING, SIPUA_INV_STATE_EARLY,
                                                SIPUA_INV_STATE_CONNECTING,
                                                SIPUA_INV_STATE_CONFIRMED}));
    EXPECT_EQ(rec.states(in), (std::vector<int>{SIPUA_INV_STATE_EARLY, SIPUA_INV_STATE_CONNECTING,
                                               SIPUA_INV_STATE_CONFIRMED}));
    std::string d1 = "1A#", d2 = "9*";
    sipua_str_t s1 = S(d1), s2 = S(d2);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &s1), 0);
    ASSERT_EQ(sipua_call_dial_dtmf(in, &s2), 0);
    EXPECT_TRUE(rec.wait_count("dtmf", in, 3));
    EXPECT_TRUE(rec.wait_count("dtmf", out, 2));
    EXPECT_EQ(rec.digits(in), "1A#");
    EXPECT_EQ(rec.digits(out), "9*");

    std::thread::id me = std::this_thread::get_id();
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    bool found = false;
    for (auto& e : rec.all()) {
        if (e.kind != "state" || e.id != out || e.a != SIPUA_INV_STATE_DISCONNECTED) continue;
        found = true;
        EXPECT_EQ(e.thread, me);  // local hang-up reports on this thread
    }
    EXPECT_TRUE(found);  // before the hang-up returned
    EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        for (auto& e : v)
            if (e.kind == "state" && e.id == in && e.a == SIPUA_INV_STATE_DISCONNECTED) return true;
        return false;
    }));
    sipua_call_info ci;
    EXPECT_NE(sipua_call_get_info(out, &ci), 0);
}

}  // namespace

namespace {

TEST_F(CallTest, InviteBeyondMaxCallsIsRefusedBusyBeforeAnyReport) {
    start_engine(1);
    std::string uri = self_uri();
    sipua_str_t suri = S(uri);
    sipua_call_id out = -1;
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        for (auto& e : v)
            if (e.kind == "state" && e.a == SIPUA_INV_STATE_DISCONNECTED) return true;
        return false;
    }));
    EXPECT_FALSE(rec.wait_count("incoming", -1, 1, 100));
    auto evs = rec.all();
    EXPECT_EQ(evs.back().b, 486);
}

TEST_F(CallTest, RejectedAndCancelledCallsEndWithTheirCodes) {
    start_engine();
    // 603 from the callee's hang-up with code 0 while it rings.
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
        EXPECT_EQ(sipua_call_hangup(call, 0, nullptr, nullptr), 0);
    };
    std::string uri = self_uri();
    sipua_str_t suri = S(uri);
    sipua_call_id out = -1;
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out), 0);
    auto ended = [&](int call) {
        return rec.wait([&](const std::vector<EngineEvent>& v) {
            for (auto& e : v)
                if (e.kind == "state" && e.id == call && e.a == SIPUA_INV_STATE_DISCONNECTED)
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(ended(out));
    int last = 0;
    for (auto& e : rec.all())
        if (e.kind == "state" && e.id == out) last = e.b;
    EXPECT_EQ(last, 603);

    // The caller gives up while it rings: the callee sees the CANCEL first.
    rec.clear();
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
    };
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        for (auto& e : v)
            if (e.kind == "state" && e.id == out && e.a == SIPUA_INV_STATE_EARLY) return true;
        return false;
    }));
    int in = -1;
    for (auto& e : rec.all())
        if (e.kind == "incoming") in = e.id;
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(ended(in));
    std::vector<std::string> kinds;
    for (auto& e : rec.all())
        if (e.id == in && (e.kind == "tsx" || e.kind == "state")) kinds.push_back(e.kind);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], "tsx");  // CANCEL reported, then DISCONNECTED
}

}  // namespace

namespace {

TEST_F(CallTest, HangupFromAnotherThreadDuringDtmfThenDestroyAndRestart) {
    start_engine();
    sipua_call_id out = dial_self_answered();
    ASSERT_GE(out, 0);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        int n = 0;
        for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
        return n >= 2;
    }));
    std::string digits = "123";
    sipua_str_t sd = S(digits);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
    // Hang up from another thread while the digits play, then destroy.
    std::thread t([&] { EXPECT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0); });
    t.join();
    std::thread::id me = std::this_thread::get_id();
    ASSERT_EQ(sipua_destroy(), 0);
    running = false;
    int ended = 0;
    for (auto& e : rec.all())
        if (e.kind == "state" && e.a == SIPUA_INV_STATE_DISCONNECTED) ++ended;
    EXPECT_EQ(ended, 2);
    // A new engine after a destroy works.
    start_engine();
    EXPECT_EQ(sipua_call_get_count(), 0u);
    (void)me;
}

// Another application thread keeps entering the engine while it is destroyed
// with a call up: each entry either finds the engine whole or none at all,
// and once refused it is refused for good (no entry reaches a freed engine;
// the sanitizer builds check the memory and the locking).
TEST_F(CallTest, EntriesFromAnotherThreadDuringDestroyFindTheEngineOrNone) {
    start_engine();
    ASSERT_GE(dial_self_answered(), 0);
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        int n = 0;
        for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
        return n >= 2;
    }));
    std::atomic<bool> stop{false}, entered{false};
    std::vector<sipua_status_t> results;
    std::thread t([&] {
        sipua_status_t last = SIPUA_SUCCESS;
        while (!stop.load()) {
            sipua_status_t st = sipua_acc_set_default(local_acc);
            (void)sipua_call_get_count();
            (void)sipua_call_is_active(0);
            if (results.empty() || st != last) results.push_back(st);
            last = st;
            entered.store(true);
        }
    });
    while (!entered.load()) std::this_thread::yield();
    EXPECT_EQ(sipua_destroy(), 0);
    running = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    t.join();
    // Found while alive, then refused, and nothing else.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], SIPUA_SUCCESS);
    EXPECT_EQ(results[1], SIPUA_ENOTSTARTED);
}

TEST_F(CallTest, DialDtmfRefusals) {
    start_engine();
    std::string digits = "1";
    sipua_str_t sd = S(digits);
    EXPECT_EQ(sipua_call_dial_dtmf(0, &sd), SIPUA_ENOTFOUND);
    sipua_call_id out = dial_self_answered();
    ASSERT_GE(out, 0);
    ASSERT_TRUE(rec.wait_count("media", out, 1));
    std::string badc = "1x", many(33, '5'), ok32(32, '5');
    sipua_str_t sbad = S(badc), smany = S(many), sok = S(ok32);
    EXPECT_EQ(sipua_call_dial_dtmf(out, &sbad), SIPUA_EDTMFDIGIT);
    EXPECT_EQ(sipua_call_dial_dtmf(out, &smany), SIPUA_EDTMFQUEUE);
    EXPECT_EQ(sipua_call_dial_dtmf(out, &sok), 0);
    EXPECT_EQ(sipua_call_dial_dtmf(out, &sd), SIPUA_EDTMFQUEUE);
    char buf[80];
    sipua_str_t t = sipua_strerror(SIPUA_EDTMFQUEUE, buf, sizeof buf);
    EXPECT_EQ(std::string(t.ptr, t.slen), "DTMF queue is full");
}

}  // namespace

namespace {

TEST_F(CallTest, DestroyDuringACallWithDigitsPlayingEndsBothSidesOnTheCallingThread) {
    start_engine();
    // The callee answers from inside the callback and dials back from the
    // state callback once confirmed.
    rec.on_incoming = [](int, int call) {
        EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
    };
    rec.on_state = [](int call, int state) {
        if (state != SIPUA_INV_STATE_CONFIRMED) return;
        std::string d = "55";
        sipua_str_t sd = S(d);
        (void)sipua_call_dial_dtmf(call, &sd);
    };
    std::string uri = self_uri();
    sipua_str_t suri = S(uri);
    sipua_call_id out = -1;
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", -1, 1));
    std::thread::id me = std::this_thread::get_id();
    ASSERT_EQ(sipua_destroy(), 0);
    running = false;
    rec.on_state = nullptr;
    int ended = 0;
    for (auto& e : rec.all()) {
        if (e.kind != "state" || e.a != SIPUA_INV_STATE_DISCONNECTED) continue;
        ++ended;
        EXPECT_EQ(e.thread, me);
    }
    EXPECT_EQ(ended, 2);
}

}  // namespace

namespace {

// SRTP against an account of the engine whose SRTP is off ("plain"): mandatory
// is refused 488 both ways, without an incoming call being reported;
// optional falls back to plain RTP and carries DTMF.
TEST_F(CallTest, SrtpAgainstAPeerWithoutIt) {
    struct Case {
        const char* what;
        sipua_srtp_use mode;
        bool plain_calls;  // the plain account calls the local one, else the reverse
        int code;          // the caller's last status, 0: the call is set up
    };
    const Case cases[] = {
        {"mandatory callee, plain offer", SIPUA_MEDIA_SRTP_MANDATORY, true, 488},
        {"mandatory caller, plain callee", SIPUA_MEDIA_SRTP_MANDATORY, false, 488},
        {"optional caller, plain callee", SIPUA_MEDIA_SRTP_OPTIONAL, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        srtp = k.mode;
        start_engine();
        std::string plain_id = self_uri("plain");
        sipua_acc_config pc;
        sipua_acc_config_default(&pc);
        pc.id = S(plain_id);
        pc.use_srtp = SIPUA_MEDIA_SRTP_DISABLED;
        int plain = -1;
        ASSERT_EQ(sipua_acc_add(&pc, SIPUA_FALSE, &plain), 0);
        rec.on_incoming = [](int, int call) {
            EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
        };
        std::string uri = k.plain_calls ? self_uri() : plain_id;
        sipua_str_t suri = S(uri);
        int out = -1;
        ASSERT_EQ(sipua_call_make_call(k.plain_calls ? plain : local_acc, &suri, nullptr, nullptr,
                                       nullptr, &out),
                  0);
        if (k.code) {
            ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
                for (auto& e : v)
                    if (e.kind == "state" && e.id == out && e.a == SIPUA_INV_STATE_DISCONNECTED)
                        return true;
                return false;
            }));
            int code = 0;
            for (auto& e : rec.all())
                if (e.kind == "state" && e.id == out) code = e.b;
            EXPECT_EQ(code, k.code);
            EXPECT_EQ(rec.first_incoming(), -1);
        } else {
            ASSERT_TRUE(rec.wait_count("incoming", -1, 1));
            int in = rec.first_incoming();
            ASSERT_TRUE(rec.wait_count("media", in, 1));
            ASSERT_TRUE(rec.wait_count("media", out, 1));
            std::string d = "7";
            sipua_str_t sd = S(d);
            ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
            ASSERT_TRUE(rec.wait_count("dtmf", in, 1));
            EXPECT_EQ(rec.digits(in), "7");
        }
        ASSERT_EQ(sipua_destroy(), 0);
        running = false;
        rec.clear();
        rec.on_incoming = nullptr;
    }
}

// A use_srtp outside the three modes is refused before anything is set up:
// -1 does not become a mode of SRTP, and a valid setting is taken after it.
TEST(EngineSettings, UseSrtpOutsideTheModesIsRefused) {
    for (int mode : {-1, 3}) {
        ASSERT_EQ(sipua_create(), 0);
        sipua_config cfg;
        sipua_config_default(&cfg);
        sipua_logging_config log;
        sipua_logging_config_default(&log);
        log.console_level = 0;
        cfg.use_srtp = static_cast<sipua_srtp_use>(mode);
        EXPECT_EQ(sipua_init(&cfg, &log, nullptr), SIPUA_EINVAL) << mode;
        cfg.use_srtp = SIPUA_MEDIA_SRTP_DISABLED;
        EXPECT_EQ(sipua_init(&cfg, &log, nullptr), 0) << mode;
        EXPECT_EQ(sipua_destroy(), 0);
    }
}

}  // namespace
