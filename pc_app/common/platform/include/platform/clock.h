// Time: sleeping, the monotonic millisecond clock and the local time of day.
#pragma once
#include <cstdint>

void platform_sleep_ms(uint32_t ms);

// Milliseconds since the first reading in this process, from a clock that
// setting the system time does not move. Wraps at 2^32: take differences as
// unsigned 32-bit values (later - earlier).
uint32_t platform_monotonic_ms();

// Elapsed milliseconds from earlier to later, correct across the wrap.
inline uint32_t platform_elapsed_ms(uint32_t earlier, uint32_t later) {
    return later - earlier;
}

struct platform_local_time {
    int year;   // e.g. 2024
    int month;  // 1-12
    int day;    // 1-31
    int hour;
    int minute;
    int second;
    int millisecond;
};

void platform_get_local_time(platform_local_time* out);
