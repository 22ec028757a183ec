// The application callbacks by phase and event, over the phone layer on the
// engine double: which shared values each event writes, whether it sets
// app_event, what it logs, what reaches the session's link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtmf_protocol/checksum.h"
#include "log/log.h"
#include "log/log_test_support.h"
#include "phone/vx_phone_pjsip.h"
#include "sipua_double.h"
#include "support/temp_dir.h"
#include "vesk_dtmf_config/app.h"

namespace {

enum Event {
    kDigitB,
    kDigit5,
    kCallEnded,
    kCallEndedAfterSuccess,  // the session had already succeeded
    kIncomingFromUnit,
    kIncomingFromOther,
    kIncomingAnswerFails,    // the unit's call, but the engine refuses the answer
    kConfirmed,
    kNotAccepted,
    kReg200,
    kReg401,
    kReg403,
    kReg404,
    kReg408,
};

// Values before each event, so that a write shows.
constexpr int32_t kAcceptedBefore = 7;
constexpr int32_t kRegBefore = 77;

const char* const kUnit = "5551234";
const std::string kReceived = "info ovconfig] Received call from '5551234'; line_id=0, call_id=2";
const std::string kInterrupted = "info ovconfig] Call interrupted by remote end.";

struct Case {
    int32_t phase;
    Event event;
    bool sets_event;
    int32_t accepted = kAcceptedBefore;  // app_call_accepted afterwards
    int32_t incoming_id = -1;            // app_incoming_call_id afterwards
    int32_t reg_status = kRegBefore;     // app_reg_status afterwards
    std::string logged = "";             // the callback's log line, if any
    int32_t digits_to_link = 0;
    int32_t result = DTMF_RESULT_RUNNING;  // the session's result afterwards
    bool session_checked = true;           // false: the state of the session is not asserted
};

void raise(Event e) {
    switch (e) {
    case kDigitB: return app_on_dtmf_digit(0, 2, 'B');
    case kDigit5: return app_on_dtmf_digit(0, 2, '5');
    case kCallEnded:
    case kCallEndedAfterSuccess: return app_on_call_ended(0, 2, 0);
    case kIncomingFromUnit:
    case kIncomingAnswerFails: return app_on_incoming_call(0, 2, kUnit);
    case kIncomingFromOther: return app_on_incoming_call(0, 2, "5559999");
    case kConfirmed: return app_on_call_confirmed(0, 2, kUnit);
    case kNotAccepted: return app_on_call_not_accepted(0, 2, 0);
    case kReg200: return app_on_reg_state(0, "OK", 200, 1);
    case kReg401: return app_on_reg_state(0, "Unauthorized", 401, 0);
    case kReg403: return app_on_reg_state(0, "Forbidden", 403, 0);
    case kReg404: return app_on_reg_state(0, "Not Found", 404, 0);
    case kReg408: return app_on_reg_state(0, "Request Timeout", 408, 0);
    }
}

Case digit(int32_t phase, Event e, bool sets, int32_t to_link) {
    Case c{phase, e, sets};
    c.digits_to_link = to_link;
    return c;
}

Case call_end(int32_t phase, bool logs, int32_t result = DTMF_RESULT_RUNNING,
              Event e = kCallEnded) {
    Case c{phase, e, false};
    c.logged = logs ? kInterrupted : "";
    c.result = result;
    return c;
}

Case accepted(int32_t phase, Event e, int32_t value) {
    Case c{phase, e, true};
    c.accepted = value;
    return c;
}

Case reg(Event e, int32_t status, bool sets) {
    Case c{APP_PHASE_NONE, e, sets};
    c.reg_status = status;
    return c;
}

std::string name(const Case& c) {
    return "phase " + std::to_string(c.phase) + ", event " + std::to_string(int(c.event));
}

std::vector<std::string> ovconfig_lines(const std::string& log) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = log.substr(start, nl - start);
        size_t at = line.find(" ovconfig] ");
        if (at != std::string::npos && at >= 5) out.push_back(line.substr(at - 4));
    }
    return out;
}

TEST(AppCallbacks, ByPhaseAndEvent) {
    Case received{APP_PHASE_WAITING, kIncomingFromUnit, true, 1, 2};
    received.logged = kReceived;
    Case answer_fails{APP_PHASE_WAITING, kIncomingAnswerFails, false};
    answer_fails.logged = kReceived;
    Case ended_in_entry = call_end(APP_PHASE_PROG_ENTRY, true);
    ended_in_entry.session_checked = false;  // only the log line is the rule here
    ended_in_entry.sets_event = true;        // and the wake-up stops at once

    const Case cases[] = {
        // 'B' ends programming-mode entry; in the transfer every digit goes to
        // the link; in any other phase a digit does nothing.
        digit(APP_PHASE_NONE, kDigitB, false, 0),
        digit(APP_PHASE_WAITING, kDigitB, false, 0),
        digit(APP_PHASE_CALLING, kDigitB, false, 0),
        digit(APP_PHASE_PROG_ENTRY, kDigitB, true, 0),
        digit(APP_PHASE_PROG_ENTRY, kDigit5, false, 0),
        digit(APP_PHASE_TRANSFER, kDigitB, false, 1),
        digit(APP_PHASE_TRANSFER, kDigit5, false, 1),
        digit(APP_PHASE_HANGUP, kDigitB, false, 0),
        // A call end logs, except in the tool's own hang-up; in the transfer
        // it stops the session, keeping a result already reached.
        call_end(APP_PHASE_NONE, true),
        call_end(APP_PHASE_WAITING, true),
        call_end(APP_PHASE_CALLING, true),
        ended_in_entry,
        call_end(APP_PHASE_TRANSFER, true, DTMF_RESULT_CALL_INTERRUPTED),
        call_end(APP_PHASE_TRANSFER, true, DTMF_RESULT_SUCCESS, kCallEndedAfterSuccess),
        call_end(APP_PHASE_HANGUP, false),
        // Incoming calls: only the unit's, while waiting, and only when answered.
        received,
        Case{APP_PHASE_WAITING, kIncomingFromOther, false},
        answer_fails,
        Case{APP_PHASE_CALLING, kIncomingFromUnit, false},
        // Confirmed and not accepted calls, in either mode.
        accepted(APP_PHASE_CALLING, kConfirmed, 1),
        accepted(APP_PHASE_WAITING, kConfirmed, 1),
        accepted(APP_PHASE_CALLING, kNotAccepted, 0),
        accepted(APP_PHASE_WAITING, kNotAccepted, 0),
        // Registration results: every status is kept; 2xx, 403 and 404 wake main.
        reg(kReg200, 200, true),
        reg(kReg401, 401, false),
        reg(kReg403, 403, true),
        reg(kReg404, 404, true),
        reg(kReg408, 408, false),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c));
        TempCwd cwd;
        log_config settings{2, 100000, "logs\\"};
        log_init(&settings);
        dbl_reset();
        if (c.event == kIncomingAnswerFails) dbl.fail["call_answer2"] = SIPUA_ESIPSTATE;
        vx_phone_calls[2].line_id = 0;  // the call's slot, as the layer holds it
        vx_phone_calls[2].confirmed = 0;

        app_event = platform_event_create();
        ASSERT_NE(app_event, nullptr);
        app_phase = c.phase;
        app_auto_answer = c.phase == APP_PHASE_WAITING ? 1 : 0;
        app_unit_number = kUnit;
        app_call_accepted = kAcceptedBefore;
        app_incoming_call_id = -1;
        app_reg_status = kRegBefore;
        app_session.state = DTMF_SESSION_START;
        ASSERT_EQ(dtmf_session_setup(&app_session, "1234", 0, -1, nullptr, 0,
                                     &checksum_ops_sha256, 2),
                  0);
        app_session.link.rx_len = 0;
        if (c.event == kCallEndedAfterSuccess) app_session.result = DTMF_RESULT_SUCCESS;

        raise(c.event);

        EXPECT_EQ(platform_event_wait(app_event, 0) == PLATFORM_WAIT_SIGNALED, c.sets_event);
        EXPECT_EQ(app_call_accepted.load(), c.accepted);
        EXPECT_EQ(app_incoming_call_id.load(), c.incoming_id);
        EXPECT_EQ(app_reg_status.load(), c.reg_status);
        EXPECT_EQ(app_session.link.rx_len, c.digits_to_link);
        if (c.session_checked) {
            EXPECT_EQ(app_session.result.load(), c.result);
            const bool stopped = c.result != DTMF_RESULT_RUNNING;
            EXPECT_EQ(app_session.state.load() == DTMF_SESSION_FINISHED, stopped);
            EXPECT_EQ(app_session.link.state.load() == DTMF_LINK_STOPPED, stopped);
        }
        if (c.event == kIncomingFromUnit || c.event == kIncomingFromOther ||
            c.event == kIncomingAnswerFails) {
            // Answered with 200 only when accepted; otherwise hung up.
            const bool accept = c.phase == APP_PHASE_WAITING && c.event != kIncomingFromOther;
            EXPECT_EQ(dbl_calls("call_answer2").size(), accept ? 1u : 0u);
            EXPECT_EQ(dbl_calls("call_hangup").size(), c.incoming_id == 2 ? 0u : 1u);
        }

        platform_event_close(app_event);
        app_event = nullptr;
        log_release_for_tests();
        std::vector<std::string> want;
        if (!c.logged.empty()) want.push_back(c.logged);
        EXPECT_EQ(ovconfig_lines(read_file("logs/log000.log")), want);
    }
    vx_phone_calls[2].line_id = -1;
    dbl_reset();
}

}  // namespace
