// A recording stand-in for the phone layer's DTMF sender: it keeps each job
// it is handed and completes it when the test says so (or at once, as the
// real sender does for a job that ends at its first digit). Jobs are released
// with free(), as the phone layer releases them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sent_job {
    std::string digits;
    int32_t call_id;
    int32_t pause_ms;
    std::string log_digits;  // the job's masked log text, "" when none
};

// Forgets every job; inline_completion makes vx_phone_dtmf_send complete the
// job before it returns.
void phone_double_reset(bool inline_completion = false);
// Every job handed over since the reset, in order.
std::vector<sent_job> phone_double_jobs();
// Jobs handed over but not yet completed.
int phone_double_pending();
// Completes the oldest pending job (its cb_done, then release); false when
// none is pending.
bool phone_double_complete();
