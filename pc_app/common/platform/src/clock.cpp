#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <sys/time.h>
#include <thread>

void platform_sleep_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t platform_monotonic_ms() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point base = clock::now();  // first reading
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - base);
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

void platform_get_local_time(platform_local_time* out) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->millisecond = static_cast<int>(tv.tv_usec / 1000);
}
