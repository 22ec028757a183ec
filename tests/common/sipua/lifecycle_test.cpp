// The engine's lifecycle as its callers meet it: timers around sipua_destroy,
// sipua_destroy from inside callbacks and from the engine's own threads, and
// the calls of a deleted account.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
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

// What the hooks of the next test do; they are set before the engine starts
// and never changed while it runs (a callback thread reads them), and they
// outlive the engine of TearDown.
std::atomic<int> g_on_media{1}, g_inside_hangup{1};
std::atomic<int> g_hangup_call{-1};  // the call whose DISCONNECTED destroys, -1 none
std::thread::id g_test_thread;

// sipua_destroy from inside a callback is refused on each thread that raises
// one, and the engine goes on: on the worker (a timer), on the media thread
// (a received digit), on the application's thread inside its own hang-up.
TEST_F(LifecycleTest, DestroyFromInsideACallbackIsRefusedAndTheEngineGoesOn) {
    g_on_media = 1;
    g_inside_hangup = 1;
    g_hangup_call = -1;
    g_test_thread = std::this_thread::get_id();
    rec.on_dtmf = [](int, int) { g_on_media = sipua_destroy(); };
    rec.on_state = [](int call, int state) {
        if (call == g_hangup_call.load() && state == SIPUA_INV_STATE_DISCONNECTED &&
            std::this_thread::get_id() == g_test_thread)
            g_inside_hangup = sipua_destroy();
    };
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

    std::string d = "5";
    sipua_str_t sd = S(d);
    ASSERT_EQ(sipua_call_dial_dtmf(out, &sd), 0);
    ASSERT_TRUE(rec.wait_count("dtmf", in, 1));
    for (int i = 0; i < 500 && g_on_media.load() == 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_on_media.load(), SIPUA_EINVALIDOP) << "media thread";

    g_hangup_call = out;
    ASSERT_EQ(sipua_call_hangup(out, 0, nullptr, nullptr), 0);
    g_hangup_call = -1;
    EXPECT_EQ(g_inside_hangup.load(), SIPUA_EINVALIDOP) << "application thread";

    // Still whole: a new call reaches confirmed; TearDown's destroy succeeds.
    rec.clear();
    int out2 = -1, in2 = -1;
    ASSERT_NO_FATAL_FAILURE(confirmed_loopback_call(&out2, &in2));
}

// The entries tried inside the first DISCONNECTED that sipua_destroy raises
// (on the test's thread), with what each returned.
struct InsideDestroy {
    std::atomic<bool> armed{false};
    std::thread::id thread;
    int local_acc = -1, ringing = -1;
    std::string self;
    std::vector<std::pair<std::string, int>> results;
};
InsideDestroy g_inside;

void try_entries_inside_destroy() {
    InsideDestroy& g = g_inside;
    sipua_str_t uri = S(g.self);
    sipua_call_id call = -1;
    g.results.emplace_back("make_call",
                           sipua_call_make_call(g.local_acc, &uri, nullptr, nullptr, nullptr, &call));
    g.results.emplace_back("answer 180", sipua_call_answer(g.ringing, 180, nullptr, nullptr));
    g.results.emplace_back("answer 200", sipua_call_answer(g.ringing, 200, nullptr, nullptr));
    int acc = -1;
    g.results.emplace_back("acc_add_local", sipua_acc_add_local(0, SIPUA_FALSE, &acc));
    static const std::string id = "sip:late@127.0.0.1:9", reg = "sip:127.0.0.1:9", user = "late";
    sipua_acc_config c = digest_account(id, reg, user, user);
    g.results.emplace_back("acc_add", sipua_acc_add(&c, SIPUA_FALSE, &acc));
    g.results.emplace_back("acc_modify", sipua_acc_modify(g.local_acc, &c));
    g.results.emplace_back("set_registration", sipua_acc_set_registration(g.local_acc, SIPUA_TRUE));
    sipua_transport_config tc;
    sipua_transport_config_default(&tc);
    tc.port = 0;
    tc.bound_addr = sipua_str(const_cast<char*>("127.0.0.1"));
    sipua_transport_id tid = -1;
    g.results.emplace_back("transport_create", sipua_transport_create(SIPUA_TRANSPORT_TCP, &tc, &tid));
    static sipua_timer_entry timer{};
    sipua_timer_entry_init(&timer, 0, nullptr, count_fired);
    const sipua_time_val later{60, 0};
    g.results.emplace_back("schedule_timer", sipua_schedule_timer(&timer, &later));
    // Ending still works: the ringing call is rejected.
    g.results.emplace_back("answer 486", sipua_call_answer(g.ringing, 486, nullptr, nullptr));
}

// Inside the callbacks that sipua_destroy raises nothing new starts: a call,
// an answer that would start media, an account, a REGISTER, a transport, a
// timer are refused; a rejection still goes out. Every call ends.
TEST_F(LifecycleTest, NothingStartsFromInsideTheCallbacksOfDestroy) {
    g_inside.armed = false;
    g_inside.thread = std::this_thread::get_id();
    g_inside.results.clear();
    rec.on_state = [](int, int state) {
        if (state == SIPUA_INV_STATE_DISCONNECTED && std::this_thread::get_id() == g_inside.thread &&
            g_inside.armed.exchange(false))
            try_entries_inside_destroy();
    };
    start_engine(6);
    int out = -1, in = -1;
    ASSERT_NO_FATAL_FAILURE(confirmed_loopback_call(&out, &in));
    // A third call rings unanswered, in a slot after the first call's.
    rec.on_incoming = nullptr;
    std::string uri = self_uri();
    sipua_str_t suri = S(uri);
    sipua_call_id out3 = -1;
    ASSERT_EQ(sipua_call_make_call(local_acc, &suri, nullptr, nullptr, nullptr, &out3), 0);
    int ringing = -1;
    ASSERT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
        for (auto& e : v)
            if (e.kind == "incoming" && e.id != in) ringing = e.id;
        return ringing >= 0;
    }));
    ASSERT_GT(ringing, out);

    g_inside.local_acc = local_acc;
    g_inside.ringing = ringing;
    g_inside.self = self_uri("again");
    const size_t before = rec.all().size();
    g_inside.armed = true;
    ASSERT_EQ(sipua_destroy(), 0);
    running = false;
    EXPECT_FALSE(g_inside.armed.load()) << "no DISCONNECTED was raised inside destroy";

    const std::vector<std::pair<std::string, int>> expected = {
        {"make_call", SIPUA_ENOTSTARTED},     {"answer 180", SIPUA_ENOTSTARTED},
        {"answer 200", SIPUA_ENOTSTARTED},    {"acc_add_local", SIPUA_ENOTSTARTED},
        {"acc_add", SIPUA_ENOTSTARTED},       {"acc_modify", SIPUA_ENOTSTARTED},
        {"set_registration", SIPUA_ENOTSTARTED}, {"transport_create", SIPUA_ENOTSTARTED},
        {"schedule_timer", SIPUA_ENOTSTARTED}, {"answer 486", SIPUA_SUCCESS},
    };
    EXPECT_EQ(g_inside.results, expected);
    // Inside destroy the calls only ended, each once.
    std::vector<EngineEvent> v = rec.all();
    std::vector<int> ended;
    for (size_t i = before; i < v.size(); ++i) {
        if (v[i].kind != "state") continue;
        EXPECT_EQ(v[i].a, SIPUA_INV_STATE_DISCONNECTED) << "call " << v[i].id;
        ended.push_back(v[i].id);
    }
    std::sort(ended.begin(), ended.end());
    std::vector<int> calls = {out, in, out3, ringing};
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(ended, calls);
}

// A timer left scheduled at destroy names no timer of the next engine: the
// left entry can be scheduled there, and cancelling another left entry takes
// none of the new engine's timers off.
TEST_F(LifecycleTest, ATimerLeftAtDestroyNamesNoTimerOfTheNextEngine) {
    const sipua_time_val later{60, 0}, now{0, 0};
    sipua_timer_entry left_a{}, left_b{}, mine_a{}, mine_b{};
    for (sipua_timer_entry* t : {&left_a, &left_b, &mine_a, &mine_b})
        sipua_timer_entry_init(t, 0, nullptr, count_fired);
    start_engine();
    ASSERT_EQ(sipua_schedule_timer(&left_a, &later), 0);
    ASSERT_EQ(sipua_schedule_timer(&left_b, &later), 0);
    ASSERT_EQ(sipua_destroy(), 0);
    running = false;

    start_engine();
    g_fired = 0;
    ASSERT_EQ(sipua_schedule_timer(&mine_a, &later), 0);
    ASSERT_EQ(sipua_schedule_timer(&mine_b, &later), 0);
    EXPECT_EQ(sipua_schedule_timer(&left_a, &now), 0);
    sipua_cancel_timer(&left_b);
    for (int i = 0; i < 500 && g_fired.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_fired.load(), 1) << "the left entry scheduled again fires";
    // Both timers of this engine are still scheduled.
    EXPECT_EQ(sipua_schedule_timer(&mine_a, &later), SIPUA_EEXISTS);
    EXPECT_EQ(sipua_schedule_timer(&mine_b, &later), SIPUA_EEXISTS);
    sipua_cancel_timer(&mine_a);
    sipua_cancel_timer(&mine_b);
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
