// The engine's lifecycle as its callers meet it: the calls of a deleted
// account.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace {

class LifecycleTest : public EngineTest {
protected:
    // Both calls of a loopback call confirmed: the caller's id and the callee's.
    void confirmed_loopback_call(int* out, int* in) {
        *out = dial_self_answered();
        ASSERT_GE(*out, 0);
        ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
            int n = 0;
            for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_CONFIRMED;
            return n >= 2;
        }));
        *in = rec.first_incoming();
        ASSERT_GE(*in, 0);
    }
};

// The calls of a deleted account go on without it, and an account added in
// the same slot does not become theirs.
TEST_F(LifecycleTest, CallsOfADeletedAccountLoseItsIdForGood) {
    start_engine();
    int out = -1, in = -1;
    ASSERT_NO_FATAL_FAILURE(confirmed_loopback_call(&out, &in));
    sipua_call_info ci;
    ASSERT_EQ(sipua_call_get_info(out, &ci), 0);
    ASSERT_EQ(ci.acc_id, local_acc);

    ASSERT_EQ(sipua_acc_del(local_acc), 0);
    int again = -1;
    ASSERT_EQ(sipua_acc_add_local(0, SIPUA_TRUE, &again), 0);
    ASSERT_EQ(again, local_acc);  // the same slot
    for (int call : {out, in}) {
        SCOPED_TRACE(call);
        ASSERT_EQ(sipua_call_get_info(call, &ci), 0);
        EXPECT_EQ(ci.acc_id, SIPUA_INVALID_ID);
        EXPECT_EQ(ci.state, SIPUA_INV_STATE_CONFIRMED);
    }
    // They still carry digits and end as usual.
    std::string d = "7";
    sipua_str_t sd = S(d);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
    EXPECT_TRUE(rec.wait_count("dtmf", in, 1));
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        int n = 0;
        for (auto& e : v) n += e.kind == "state" && e.a == SIPUA_INV_STATE_DISCONNECTED;
        return n >= 2;
    }));
}

}  // namespace
