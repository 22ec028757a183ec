// The engine's lifecycle as its callers meet it: timers around sipua_destroy,
// sipua_destroy from inside callbacks and from the engine's own threads, and
// the calls of a deleted account.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "testbed/sipp_runner.h"

using namespace std::chrono_literals;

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

std::atomic<int> g_fired{0};
void count_fired(sipua_timer_heap_t*, sipua_timer_entry*) { ++g_fired; }

// Timers due while sipua_destroy waits for an unanswered un-REGISTER: one
// cancelled from another thread and freed at once, one left scheduled.
// Neither fires; the freed one would be written to (AddressSanitizer).
TEST_F(LifecycleTest, NoTimerFiresWhileDestroyWaitsAndACancelThenTakesItOff) {
    SippRunner registrar;
    registrar.start("reg_unreg_silent.xml");
    start_engine();
    const std::string id = "sip:tool@" + registrar.address(), reg = "sip:" + registrar.address(),
                      user = "tool", password = "toolpass";
    sipua_acc_config c = digest_account(id, reg, user, password);
    c.unreg_timeout = 2500;
    int acc = -1;
    ASSERT_EQ(sipua_acc_add(&c, SIPUA_FALSE, &acc), 0);
    ASSERT_TRUE(rec.wait_count("reg", acc, 1)) << registrar.messages();
    ASSERT_EQ(rec.all().back().b, 200);

    g_fired = 0;
    auto freed = std::make_unique<sipua_timer_entry>();
    sipua_timer_entry kept{};
    sipua_timer_entry_init(freed.get(), 1, nullptr, count_fired);
    sipua_timer_entry_init(&kept, 2, nullptr, count_fired);
    const sipua_time_val delay{0, 600};
    ASSERT_EQ(sipua_schedule_timer(freed.get(), &delay), 0);
    ASSERT_EQ(sipua_schedule_timer(&kept, &delay), 0);

    auto begun = std::chrono::steady_clock::now();
    std::thread destroyer([] { EXPECT_EQ(sipua_destroy(), 0); });
    // Destroy has begun once the engine refuses this thread's entries.
    while (sipua_acc_is_valid(acc)) std::this_thread::sleep_for(1ms);
    sipua_cancel_timer(freed.get());
    EXPECT_EQ(freed->_timer_id, 0u);
    freed.reset();
    sipua_timer_entry late{};
    sipua_timer_entry_init(&late, 3, nullptr, count_fired);
    const sipua_time_val now{0, 0};
    EXPECT_EQ(sipua_schedule_timer(&late, &now), SIPUA_ENOTSTARTED);
    destroyer.join();
    running = false;
    // The wait covered the timers' due time.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 600ms);
    EXPECT_EQ(g_fired.load(), 0);
}

std::atomic<int> g_destroy_result{1};
void destroy_inside(sipua_timer_heap_t*, sipua_timer_entry*) { g_destroy_result = sipua_destroy(); }

// sipua_destroy from inside a callback is refused on each thread that raises
// one, and the engine goes on: on the worker (a timer), on the media thread
// (a received digit), on the application's thread inside its own hang-up.
TEST_F(LifecycleTest, DestroyFromInsideACallbackIsRefusedAndTheEngineGoesOn) {
    start_engine();
    int out = -1, in = -1;
    ASSERT_NO_FATAL_FAILURE(confirmed_loopback_call(&out, &in));

    g_destroy_result = 1;
    sipua_timer_entry t{};
    sipua_timer_entry_init(&t, 0, nullptr, destroy_inside);
    const sipua_time_val now{0, 0};
    ASSERT_EQ(sipua_schedule_timer(&t, &now), 0);
    for (int i = 0; i < 500 && g_destroy_result.load() == 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_destroy_result.load(), SIPUA_EINVALIDOP) << "worker";

    std::atomic<int> on_media{1};
    rec.on_dtmf = [&](int, int) { on_media = sipua_destroy(); };
    std::string d = "5";
    sipua_str_t sd = S(d);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", in, 1));
    for (int i = 0; i < 500 && on_media.load() == 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(on_media.load(), SIPUA_EINVALIDOP) << "media thread";
    rec.on_dtmf = nullptr;

    std::atomic<int> inside_hangup{1};
    std::thread::id me = std::this_thread::get_id();
    rec.on_state = [&](int call, int state) {
        if (call == out && state == SIPUA_INV_STATE_DISCONNECTED && std::this_thread::get_id() == me)
            inside_hangup = sipua_destroy();
    };
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    EXPECT_EQ(inside_hangup.load(), SIPUA_EINVALIDOP) << "application thread";
    rec.on_state = nullptr;

    // Still whole: a new call reaches confirmed; TearDown's destroy succeeds.
    rec.clear();
    int out2 = -1, in2 = -1;
    ASSERT_NO_FATAL_FAILURE(confirmed_loopback_call(&out2, &in2));
}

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
