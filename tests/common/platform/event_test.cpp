#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"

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

TEST(EventNull, WaitOnNoEventFails) {
    EXPECT_EQ(platform_event_wait(nullptr, 0), PLATFORM_WAIT_FAILED);
    platform_event_set(nullptr);  // harmless
}

}  // namespace
