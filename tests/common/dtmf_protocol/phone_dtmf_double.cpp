#include "phone_dtmf_double.h"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "phone/vx_phone_dtmf.h"

namespace {

std::mutex lock;
std::vector<sent_job> jobs;
std::deque<vx_phone_dtmf_job*> pending;
bool complete_inline = false;

void finish(vx_phone_dtmf_job* job) {
    if (job->cb_done) job->cb_done(job->call_id);
    std::free(job->index);
    std::free(job->digits);
    std::free(job->log_digits);
    std::free(job);
}

}  // namespace

int vx_phone_dtmf_send(vx_phone_dtmf_job* job) {
    bool now = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back({job->digits, job->call_id, job->pause_ms,
                        job->log_digits ? job->log_digits : ""});
        job->index = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
        now = complete_inline;
        if (!now) pending.push_back(job);
    }
    if (now) {
        finish(job);
        return 1;
    }
    return 0;
}

void phone_double_reset(bool inline_completion) {
    std::deque<vx_phone_dtmf_job*> left;
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.clear();
        left.swap(pending);
        complete_inline = inline_completion;
    }
    for (auto* job : left) {
        std::free(job->index);
        std::free(job->digits);
        std::free(job->log_digits);
        std::free(job);
    }
}

std::vector<sent_job> phone_double_jobs() {
    std::lock_guard<std::mutex> guard(lock);
    return jobs;
}

int phone_double_pending() {
    std::lock_guard<std::mutex> guard(lock);
    return int(pending.size());
}

bool phone_double_complete() {
    vx_phone_dtmf_job* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (pending.empty()) return false;
        job = pending.front();
        pending.pop_front();
    }
    finish(job);
    return true;
}
