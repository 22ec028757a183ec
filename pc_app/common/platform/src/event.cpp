#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct platform_event {
    std::mutex lock;
    std::condition_variable cond;
    bool set = false;
};

platform_event* platform_event_create() {
    return new (std::nothrow) platform_event();
}

void platform_event_set(platform_event* ev) {
    if (!ev) return;
    {
        std::lock_guard<std::mutex> g(ev->lock);
        ev->set = true;
    }
    ev->cond.notify_one();
}

platform_wait_result platform_event_wait(platform_event* ev, uint32_t timeout_ms) {
    if (!ev) return PLATFORM_WAIT_FAILED;
    std::unique_lock<std::mutex> g(ev->lock);
    bool got = ev->cond.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                 [ev] { return ev->set; });
    if (!got) return PLATFORM_WAIT_TIMEOUT;
    ev->set = false;  // auto-reset: one wait consumes one set
    return PLATFORM_WAIT_SIGNALED;
}

void platform_event_close(platform_event* ev) {
    delete ev;
}
