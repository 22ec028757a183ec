#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/stop_signal.h"

namespace {

struct EventTest : ::testing::Test {
    platform_event* ev = platform_event_create();
    ~EventTest() override { platform_event_close(ev); }
};

TEST_F(EventTest, SetBeforeWaitIsKeptForTheNextWait) {
    ASSERT_NE(ev, nullptr);
    platform_event_set(ev);
    EXPECT_EQ(platform_event_wait(ev, 0), PLATFORM_WAIT_SIGNALED);
}

TEST_F(EventTest, WaitResetsTheEvent) {
    platform_event_set(ev);
    platform_event_set(ev);  // two sets before one wait are one set
    EXPECT_EQ(platform_event_wait(ev, 0), PLATFORM_WAIT_SIGNALED);
    EXPECT_EQ(platform_event_wait(ev, 20), PLATFORM_WAIT_TIMEOUT);
}

TEST_F(EventTest, TimesOutWhenNobodySets) {
    uint32_t start = platform_monotonic_ms();
    EXPECT_EQ(platform_event_wait(ev, 50), PLATFORM_WAIT_TIMEOUT);
    EXPECT_GE(platform_elapsed_ms(start, platform_monotonic_ms()), 45u);
}

TEST_F(EventTest, SetFromAnotherThreadWakesTheWaiter) {
    std::thread t([this] {
        platform_sleep_ms(20);
        platform_event_set(ev);
    });
    EXPECT_EQ(platform_event_wait(ev, 5000), PLATFORM_WAIT_SIGNALED);
    t.join();
}

// The stop-aware sleep and the event's time-out last at least the time
// asked, measured to the nanosecond, also for a single millisecond (only a
// lower bound: load makes waits longer, never shorter).
TEST_F(EventTest, StopAwareWaitsLastAtLeastTheTimeAsked) {
    using std::chrono::steady_clock;
    for (uint32_t ms : {1u, 10u, 25u}) {
        auto start = steady_clock::now();
        EXPECT_EQ(platform_stop_sleep_ms(ms), 0);
        EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms sleep";
        start = steady_clock::now();
        EXPECT_EQ(platform_event_wait(ev, ms), PLATFORM_WAIT_TIMEOUT);
        EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms wait";
    }
}

TEST(EventNull, WaitOnNoEventFails) {
    EXPECT_EQ(platform_event_wait(nullptr, 0), PLATFORM_WAIT_FAILED);
    platform_event_set(nullptr);  // harmless
}

}  // namespace

// A stop signal, in a child process (the stop is final for a process): every
// wait and pause ends at once, and the process then ends as killed by it; a
// second stop signal ends it at once.
TEST(StopSignal, EndsWaitsThenTheProcessBySignal) {
    EXPECT_EXIT(
        {
            platform_event* ev = platform_event_create();
            if (platform_stop_install() != 0 || !ev) _exit(1);
            if (platform_stop_signal() != 0 || platform_stop_sleep_ms(1) != 0) _exit(2);
            platform_stop_exit();  // no stop yet: returns
            raise(SIGTERM);        // as if from another process: recorded, not fatal
            if (platform_stop_signal() != SIGTERM) _exit(3);
            platform_event_set(ev);
            if (platform_event_wait(ev, 60000) != PLATFORM_WAIT_STOPPED) _exit(4);
            if (platform_stop_sleep_ms(60000) != 1) _exit(5);
            platform_event_close(ev);
            platform_stop_exit();
            _exit(6);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(StopSignal, SecondSignalEndsAtOnce) {
    EXPECT_EXIT(
        {
            if (platform_stop_install() != 0) _exit(1);
            raise(SIGHUP);
            raise(SIGINT);  // the second stop: the default action of SIGINT
            _exit(2);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST(StopSignal, StopFromAnotherThreadWakesTheWait) {
    EXPECT_EXIT(
        {
            platform_event* ev = platform_event_create();
            if (platform_stop_install() != 0 || !ev) _exit(1);
            std::thread t([] {
                platform_sleep_ms(20);
                kill(getpid(), SIGINT);
            });
            platform_wait_result w = platform_event_wait(ev, 60000);
            t.join();
            _exit(w == PLATFORM_WAIT_STOPPED ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
