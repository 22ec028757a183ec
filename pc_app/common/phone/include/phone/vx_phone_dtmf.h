// DTMF string sender of the phone layer: one job sends a string of digits on
// one call, one digit at a time with a pause between them.
#pragma once
#include <cstdint>

// One DTMF string to send on one call. The caller allocates the record and
// the text of digits with malloc() and fills digits, call_id, pause_ms and
// cb_done (and log_digits, or nullptr); from vx_phone_dtmf_send on the phone
// layer owns the job and releases the counter, the texts and the record with
// free() after cb_done.
struct vx_phone_dtmf_job {
    char* digits;                     // NUL-terminated, at least one digit, on the heap
    int32_t call_id;                  // call that carries the digits; cb_done's argument
    int32_t pause_ms;                 // from one digit to the next
    void (*cb_done)(int32_t call_id); // called once when the job ends; may be empty
    int32_t* index;                   // digits handed over; set up by vx_phone_dtmf_send
    // What the log shows for digits: the same length, with secret digits
    // replaced by '*'; nullptr logs the digits themselves. On the heap
    // (malloc), released with the job.
    char* log_digits;
};

// Starts a job: 0 when the first digit was handed over, 1 when the job ended
// at once (call not confirmed, or the first digit refused). The completion
// runs inside this call when the job ends at its first digit.
int vx_phone_dtmf_send(vx_phone_dtmf_job* job);

// Why the engine refused a digit, for the error line of a failed send
// ("... cannot be sent, <reason>."): the engine's status of the refusal.
const char* vx_phone_dtmf_refusal(int32_t status);
