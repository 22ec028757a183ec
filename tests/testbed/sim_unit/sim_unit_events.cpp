#include "sim_unit_events.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

std::mutex queue_lock;
std::condition_variable queue_cond;
std::deque<sim_unit_event> queue;

}  // namespace

void sim_unit_events_push(sim_unit_event ev) {
    {
        std::lock_guard<std::mutex> g(queue_lock);
        queue.push_back(std::move(ev));
    }
    queue_cond.notify_one();
}

bool sim_unit_events_pop(sim_unit_event* ev, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> g(queue_lock);
    if (!queue_cond.wait_until(g, deadline, [] { return !queue.empty(); })) return false;
    *ev = std::move(queue.front());
    queue.pop_front();
    return true;
}
