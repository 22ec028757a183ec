// Auto-reset event, private to the process: the one object the tool waits on.
// A set while nobody waits stays set until the next wait, which consumes it.
// Setting it is async-signal-safe. Once a stop signal was recorded
// (platform/stop_signal.h), every wait returns PLATFORM_WAIT_STOPPED at once.
#pragma once
#include <cstdint>

struct platform_event;

enum platform_wait_result {
    PLATFORM_WAIT_SIGNALED = 0,
    PLATFORM_WAIT_TIMEOUT = 1,
    PLATFORM_WAIT_FAILED = 2,
    PLATFORM_WAIT_STOPPED = 3,  // a stop signal came; the event is left as it was
};

// Creates an unset event; nullptr when it cannot be created.
platform_event* platform_event_create();
// Sets the event; wakes one waiter, or stays set until the next wait.
void platform_event_set(platform_event* ev);
// Waits at most timeout_ms milliseconds; a successful wait resets the event.
platform_wait_result platform_event_wait(platform_event* ev, uint32_t timeout_ms);
// Releases the event; nothing may wait on it any more.
void platform_event_close(platform_event* ev);
