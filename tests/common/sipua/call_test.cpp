// Calls between two calls of one engine (it calls its own address), so both
// sides of every state and DTMF direction are the engine's own.
#include <cstring>

#include "engine_fixture.h"

namespace {

sipua_str_t S(const std::string& s) {
    return sipua_str_t{const_cast<char*>(s.data()), static_cast<ptrdiff_t>(s.size())};
}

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
    auto evs = rec.all();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().a, SIPUA_INV_STATE_DISCONNECTED);
    EXPECT_EQ(evs.back().thread, me);  // local hang-up reports on this thread
    EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        for (auto& e : v)
            if (e.kind == "state" && e.id == in && e.a == SIPUA_INV_STATE_DISCONNECTED) return true;
        return false;
    }));
    sipua_call_info ci;
    EXPECT_NE(sipua_call_get_info(out, &ci), 0);
}

}  // namespace
