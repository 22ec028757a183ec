// The event is an eventfd: setting it is one write(), which is also safe from
// a signal handler, and a wait can watch the stop pipe at the same time.
#include "platform/event.h"

#include <cstdint>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

#include "stop_signal_internal.h"

struct platform_event {
    int fd = -1;
};

platform_event* platform_event_create() {
    platform_event* ev = new (std::nothrow) platform_event();
    if (!ev) return nullptr;
    ev->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ev->fd < 0) {
        delete ev;
        return nullptr;
    }
    return ev;
}

void platform_event_set(platform_event* ev) {
    if (!ev) return;
    uint64_t one = 1;
    ssize_t ignored = write(ev->fd, &one, sizeof one);  // a full counter is still set
    (void)ignored;
}

platform_wait_result platform_event_wait(platform_event* ev, uint32_t timeout_ms) {
    if (!ev) return PLATFORM_WAIT_FAILED;
    switch (platform_stop_poll(ev->fd, timeout_ms)) {
    case 2: return PLATFORM_WAIT_STOPPED;
    case 1: {
        uint64_t count = 0;  // reading resets the counter: one wait consumes every set
        if (read(ev->fd, &count, sizeof count) == sizeof count) return PLATFORM_WAIT_SIGNALED;
        return PLATFORM_WAIT_FAILED;
    }
    default: return PLATFORM_WAIT_TIMEOUT;
    }
}

void platform_event_close(platform_event* ev) {
    if (!ev) return;
    close(ev->fd);
    delete ev;
}
