// The DTMF string sender and DTMF reception over the engine double, whose
// timers run only when the test runs them.
#include <cstdlib>
#include <cstring>

#include "phone_double_fixture.h"

using Lines = std::vector<std::string>;

namespace {

// A job as the link layer builds it: record and text from malloc.
vx_phone_dtmf_job* make_job(const char* digits, int32_t call_id, void (*done)(int32_t) = rec_done) {
    // Nothing here frees the record or its text after vx_phone_dtmf_send takes them.
    // EmptyStringAndNoCompletion and the fixture's heap check expect the send path to release
    // both, so both come from malloc as the link layer builds them.
    auto* job = static_cast<vx_phone_dtmf_job*>(std::malloc(sizeof(vx_phone_dtmf_job)));
    job->digits = static_cast<char*>(std::malloc(std::strlen(digits) + 1));
    std::strcpy(job->digits, digits);
    job->call_id = call_id;
    // This is the gap between digits. SixDigitsGoOutInOrderWithFivePauses expects every pause
    // timer to carry exactly this 400.
    job->pause_ms = 400;
    job->cb_done = done;
    // The sender works index out for itself. A null log_digits makes the log show the real digits;
    // MaskedDigitsNeverReachTheLog sets a mask here instead.
    job->index = nullptr;
    job->log_digits = nullptr;
    return job;
}

struct DtmfTest : PhoneDoubleTest {
    DtmfTest() {
        start();
        vx_phone_calls[2].line_id = 1;
        vx_phone_calls[2].confirmed = 1;
    }
    // Runs pause timers until none is left; the delays seen, in order.
    std::vector<long> run_pauses() {
        std::vector<long> delays;
        // Pause timers fire only when the test runs them. The delay is read before the run, and a
        // run may schedule the next pause, so the loop ends only once a run leaves no timer
        // behind.
        while (!dbl.timers.empty()) {
            delays.push_back(dbl.timers.front().msec);
            dbl_run_timer();
        }
        return delays;
    }
};

}  // namespace

// "A12#*B" is six digits. "A" goes out inside the send, and each of the five others waits one 400
// ms pause. The completion comes only after "B", and the last six log lines are one per digit.
TEST_F(DtmfTest, SixDigitsGoOutInOrderWithFivePauses) {
    EXPECT_EQ(vx_phone_dtmf_send(make_job("A12#*B", 2)), 0);
    EXPECT_EQ(dbl.dtmf, Lines{"A"});
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(run_pauses(), (std::vector<long>{400, 400, 400, 400, 400}));
    EXPECT_EQ(dbl.dtmf, (Lines{"A", "1", "2", "#", "*", "B"}));
    EXPECT_EQ(g_events, Lines{"done 2"});
    Lines lines = log.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 6], "info|outgoing dtmf {digits : A} on call {call_id : 2}");
    EXPECT_EQ(lines.back(), "info|outgoing dtmf {digits : B} on call {call_id : 2}");
}

// A single digit leaves nothing to pause for, so the completion runs inside the send and no timer
// is left.
TEST_F(DtmfTest, OneDigitEndsBeforeTheSendReturns) {
    EXPECT_EQ(vx_phone_dtmf_send(make_job("7", 2)), 0);
    EXPECT_EQ(g_events, Lines{"done 2"});
    EXPECT_TRUE(dbl.timers.empty());
}

// An unconfirmed call makes the send return 1, still run the completion, and write one error line
// that names the whole digit string.
TEST_F(DtmfTest, UnconfirmedCallSendsNothing) {
    vx_phone_calls[2].confirmed = 0;
    size_t before = log.lines().size();
    EXPECT_EQ(vx_phone_dtmf_send(make_job("1234", 2)), 1);
    EXPECT_TRUE(dbl.dtmf.empty());
    EXPECT_EQ(g_events, Lines{"done 2"});
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(),
              "err |outgoing dtmf {digits : 1234} on call {call_id : 2} cannot be sent, call is not confirmed.");
}

// 512 and -1 fall outside vx_phone_calls and are handled like an unconfirmed call. Each job still
// gets its completion, in the order sent.
TEST_F(DtmfTest, CallIdOutsideTheTableIsNotConfirmed) {
    EXPECT_EQ(vx_phone_dtmf_send(make_job("1", 512)), 1);
    EXPECT_EQ(vx_phone_dtmf_send(make_job("1", -1)), 1);
    EXPECT_TRUE(dbl.dtmf.empty());
    EXPECT_EQ(g_events, (Lines{"done 512", "done -1"}));
}

// dtmf_refuse_at = 2 makes the double refuse the digit at index 2. The send returns 0 because "1"
// went out. The refusal after the second pause ends the job: two outgoing lines, one error line
// and one completion.
TEST_F(DtmfTest, RefusedThirdDigitEndsTheJob) {
    dbl.dtmf_refuse_at = 2;
    size_t before = log.lines().size();
    EXPECT_EQ(vx_phone_dtmf_send(make_job("12345", 2)), 0);
    run_pauses();
    EXPECT_EQ(dbl.dtmf, (Lines{"1", "2", "3"}));  // the third is handed over and refused
    EXPECT_EQ(g_events, Lines{"done 2"});
    EXPECT_EQ(log.lines().size(), before + 3);
    EXPECT_EQ(log.lines().back(),
              "err |outgoing dtmf {digits : 3} on call {call_id : 2} cannot be sent, it is not a DTMF digit.");
}

// A refused digit is a failed send that says why, never an "outgoing" line.
TEST_F(DtmfTest, RefusedDigitSaysWhy) {
    // Refusal starts at index 0, so the first digit fails and the send returns 1. Each engine
    // status must map to its own reason text.
    struct Case {
        sipua_status_t status;
        const char* line;
    } cases[] = {
        {SIPUA_ENOTELEVENT, "err |outgoing dtmf {digits : 7} on call {call_id : 2} cannot be sent, the far end accepted no telephone-event."},
        {SIPUA_EHELD, "err |outgoing dtmf {digits : 7} on call {call_id : 2} cannot be sent, the far end holds the call."},
        {SIPUA_ENOAUDIO, "err |outgoing dtmf {digits : 7} on call {call_id : 2} cannot be sent, call has no audio."},
        {SIPUA_EDTMFQUEUE, "err |outgoing dtmf {digits : 7} on call {call_id : 2} cannot be sent, too many digits are waiting."},
        {SIPUA_EUNKNOWN, "err |outgoing dtmf {digits : 7} on call {call_id : 2} cannot be sent, the engine refused it."},
    };
    dbl.dtmf_refuse_at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The fixture clears the double and the events only once per test, so each case clears
        // them itself.
        dbl.dtmf.clear();
        g_events.clear();
        dbl.dtmf_refusal = c.status;
        size_t before = log.lines().size();
        EXPECT_EQ(vx_phone_dtmf_send(make_job("7", 2)), 1);
        EXPECT_EQ(g_events, Lines{"done 2"});
        ASSERT_EQ(log.lines().size(), before + 1);
        EXPECT_EQ(log.lines().back(), c.line);
    }
}

// A refused first digit ends the job inside the send: it returns 1, runs the completion and
// schedules no pause.
TEST_F(DtmfTest, RefusedFirstDigitEndsAtOnce) {
    dbl.dtmf_refuse_at = 0;
    EXPECT_EQ(vx_phone_dtmf_send(make_job("12", 2)), 1);
    EXPECT_EQ(g_events, Lines{"done 2"});
    EXPECT_TRUE(dbl.timers.empty());
}

// The first digit goes out, but the pause after it cannot be scheduled. The job then ends with its
// completion, the send still returns 0, and "2" is never handed over.
TEST_F(DtmfTest, PauseThatCannotBeScheduledEndsTheJob) {
    dbl.fail["schedule_timer"] = SIPUA_ENOMEM;
    EXPECT_EQ(vx_phone_dtmf_send(make_job("12", 2)), 0);
    EXPECT_EQ(dbl.dtmf, Lines{"1"});
    EXPECT_EQ(g_events, Lines{"done 2"});
}

TEST_F(DtmfTest, EmptyStringAndNoCompletion) {
    // An empty text ends without reading past it; a job without completion is still released.
    EXPECT_EQ(vx_phone_dtmf_send(make_job("", 2)), 1);
    // The only completion recorded is the empty job's. This job has none, yet both of its digits
    // still go out.
    EXPECT_EQ(vx_phone_dtmf_send(make_job("12", 2, nullptr)), 0);
    run_pauses();
    EXPECT_EQ(dbl.dtmf, (Lines{"1", "2"}));
    EXPECT_EQ(g_events, Lines{"done 2"});
}

TEST_F(DtmfTest, ReceivedDigits) {
    size_t before = log.lines().size();
    // On confirmed slot 2, whose line is 1, the digit reaches the callback as line, call and
    // digit, and adds one info line.
    vx_phone_on_dtmf_digit(2, 'B');
    EXPECT_EQ(g_events, Lines{"dtmf 1 2 B"});
    EXPECT_EQ(log.lines().back(), "info|incoming dtmf {digit : B} on line {call_id : 2}");
    // Unconfirmed or free slots and ids outside the table: dropped without a trace.
    vx_phone_calls[2].confirmed = 0;
    vx_phone_on_dtmf_digit(2, '1');
    vx_phone_on_dtmf_digit(3, '1');
    vx_phone_on_dtmf_digit(600, '1');
    // Only the first digit left an event and a log line.
    EXPECT_EQ(g_events.size(), 1u);
    EXPECT_EQ(log.lines().size(), before + 1);
}

// The base fixture is used so the callback can be cleared before the start. A received digit then
// still writes its log line.
TEST_F(PhoneDoubleTest, ReceivedDigitWithoutCallbackIsOnlyLogged) {
    cfg.cb_dtmf_digit = nullptr;
    start();
    vx_phone_calls[0].line_id = 1;
    vx_phone_calls[0].confirmed = 1;
    vx_phone_on_dtmf_digit(0, '5');
    EXPECT_EQ(log.lines().back(), "info|incoming dtmf {digit : 5} on line {call_id : 0}");
    EXPECT_TRUE(g_events.empty());
}

TEST_F(DtmfTest, JobStillRunningAtTheStopEndsWithItsCompletion) {
    EXPECT_EQ(vx_phone_dtmf_send(make_job("123", 2)), 0);
    ASSERT_EQ(dbl.timers.size(), 1u);
    // The engine drops its pending timers when destroyed; the stop ends the job.
    EXPECT_EQ(vx_phone_stop(), 0);
    EXPECT_EQ(g_events, Lines{"done 2"});
    EXPECT_EQ(dbl.dtmf, Lines{"1"});
    // The fixture's destructor stops the layer only while vx_phone_cfg points at cfg. Clearing it
    // keeps the stop from running a second time.
    vx_phone_cfg = nullptr;
}

// A job whose secret digits the caller masked: the engine gets the digits,
// the log only the mask.
TEST_F(DtmfTest, MaskedDigitsNeverReachTheLog) {
    vx_phone_dtmf_job* job = make_job("C069012D", 2);
    // The mask has the same length as the digits, and "**" stands where "12" sits at indexes 5 and
    // 6.
    job->log_digits = strdup("C0690**D");
    EXPECT_EQ(vx_phone_dtmf_send(job), 0);
    run_pauses();
    EXPECT_EQ(dbl.dtmf, (Lines{"C", "0", "6", "9", "0", "1", "2", "D"}));
    Lines lines = log.lines();
    ASSERT_GE(lines.size(), 8u);
    // The sixth and seventh log lines show the mask's "*" while the engine received "1" and "2".
    EXPECT_EQ(lines[lines.size() - 3], "info|outgoing dtmf {digits : *} on call {call_id : 2}");
    EXPECT_EQ(lines[lines.size() - 2], "info|outgoing dtmf {digits : *} on call {call_id : 2}");
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("digits : 1}"), std::string::npos) << l;
        EXPECT_EQ(l.find("digits : 2}"), std::string::npos) << l;
    }

    vx_phone_calls[2].confirmed = 0;
    job = make_job("C069012D", 2);
    job->log_digits = strdup("C0690**D");
    // With the call unconfirmed, the error line quotes the whole mask text in place of the digits.
    EXPECT_EQ(vx_phone_dtmf_send(job), 1);
    EXPECT_EQ(log.lines().back(),
              "err |outgoing dtmf {digits : C0690**D} on call {call_id : 2} cannot be sent, call is "
              "not confirmed.");
}
