#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(Clock, ElapsedIsCorrectAcrossTheWrap) {
    struct Case {
        uint32_t earlier, later, elapsed;
    };
    const Case cases[] = {
        {0, 0, 0},
        {100, 1100, 1000},
        {0xFFFFFF00u, 0x00000100u, 0x200u},
        {0xFFFFFFFFu, 0u, 1u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform_elapsed_ms(c.earlier, c.later), c.elapsed)
            << c.earlier << " -> " << c.later;
    }
}

TEST(Clock, MonotonicAdvancesWithSleep) {
    uint32_t a = platform_monotonic_ms();
    platform_sleep_ms(30);
    uint32_t b = platform_monotonic_ms();
    EXPECT_GE(platform_elapsed_ms(a, b), 25u);
    EXPECT_LT(platform_elapsed_ms(a, b), 5000u);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
    platform_local_time t{};
    platform_get_local_time(&t);
    EXPECT_GE(t.year, 2000);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 60);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
}
