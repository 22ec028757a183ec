// Incoming calls over the engine double: the ring, the deferred report, the
// answer or rejection, and the watch of an unanswered call.
#include <cstdlib>

#include "phone_double_fixture.h"

using Lines = std::vector<std::string>;

namespace {

struct IncomingTest : PhoneDoubleTest {
    void arrive(int call_id, const std::string& from, int line = 1) {
        dbl_call c;
        c.remote_info = from;
        dbl.calls[call_id] = c;
        vx_phone_on_incoming_call(line, call_id, nullptr);
    }
};

}  // namespace

TEST_F(IncomingTest, RingsAtOnceAndReportsTheNumber50msLater) {
    start();
    arrive(1, "\"Unit\" <sip:5551234@10.0.0.9>");
    EXPECT_EQ(dbl_calls("call_answer"), Lines{"call_answer 1 180"});
    EXPECT_EQ(timer_delays(), (std::vector<long>{500, 50}));  // the watch, then the report
    EXPECT_EQ(vx_phone_calls[1].line_id.load(), 1);
    EXPECT_EQ(vx_phone_calls[1].confirmed.load(), 0);
    EXPECT_TRUE(g_events.empty());

    dbl.timers.push_back(dbl.timers.front());  // the report first
    dbl.timers.pop_front();
    dbl_run_timer();
    EXPECT_EQ(g_events, Lines{"incoming 1 1 5551234"});

    EXPECT_EQ(vx_phone_answer(1, 1), 0);
    EXPECT_EQ(dbl_calls("call_answer2"), Lines{"call_answer2 1 200 vid 0"});
    EXPECT_EQ(vx_phone_calls[1].confirmed.load(), 1);
    // The next turn of the watch sees the answered call and ends.
    dbl_run_timer();
    EXPECT_TRUE(dbl.timers.empty());
}

TEST_F(IncomingTest, NumberThatCannotBeReadIsRejected) {
    start();
    // An unquoted display name with ':' and '@' does not follow the grammar.
    arrive(0, "sip:unit@h <sip:mallory@h>");
    EXPECT_EQ(log.lines().back(), "err |incoming clip {clip: sip:unit@h <sip:mallory@h>} was not parsed");
    EXPECT_EQ(dbl_calls("call_hangup"), Lines{"call_hangup 0 0"});
    EXPECT_EQ(vx_phone_calls[0].line_id.load(), -1);
    EXPECT_EQ(timer_delays(), std::vector<long>{500});  // only the watch, which then ends
    dbl_run_timer();
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(dbl.timers.empty());
}

// A display name that looks like the unit's address does not make the
// caller the unit: the number is the URI's user part.
TEST_F(IncomingTest, DisplayNameNeverNamesTheCaller) {
    start();
    arrive(0, "\"sip:unit@127.0.0.1\" <sip:mallory@127.0.0.1>");
    dbl.timers.push_back(dbl.timers.front());  // the report first
    dbl.timers.pop_front();
    dbl_run_timer();
    EXPECT_EQ(g_events, Lines{"incoming 1 0 mallory"});  // line 1, call 0
}

// The caller's text is logged with its control bytes escaped, on one line.
TEST_F(IncomingTest, UnreadableTextIsLoggedEscaped) {
    start();
    size_t before = log.lines().size();
    arrive(0, "\"\x1b[2J\r\n[fake] Received call\" <sip:unit@h>");
    Lines l = log.lines();
    ASSERT_EQ(l.size(), before + 1);
    EXPECT_EQ(l.back(),
              "err |incoming clip {clip: \"\\x1B[2J\\x0D\\x0A[fake] Received call\" <sip:unit@h>} "
              "was not parsed");
    EXPECT_EQ(dbl_calls("call_hangup"), Lines{"call_hangup 0 0"});
}

TEST_F(IncomingTest, WithoutCallbackTheLayerAnswersAtOnce) {
    cfg.cb_incoming_call = nullptr;
    cfg.video_on = 1;
    start();
    arrive(2, "<sip:10.1.2.3:5060>");
    EXPECT_EQ(dbl_calls("call_answer2"), Lines{"call_answer2 2 200 vid 1"});
    EXPECT_EQ(vx_phone_calls[2].confirmed.load(), 1);
    EXPECT_EQ(timer_delays(), std::vector<long>{500});
}

TEST_F(IncomingTest, AnswerOrReject) {
    start();
    const struct {
        int accept;
        const char* fail;  // engine call that fails, or ""
        int want_result;
        int want_confirmed;
        int want_line;
        size_t want_hangups;
    } cases[] = {
        {1, "", 0, 1, 1, 0},
        {0, "", 0, 0, -1, 1},
        {2, "", 0, 0, -1, 1},
        {-1, "", 0, 0, -1, 1},
        {1, "call_answer2", 0, 0, -1, 1},  // refused answer, hang-up taken
        {0, "call_hangup", 1, 0, -1, 1},   // refused hang-up: 1, the slot is reset all the same
    };
    for (const auto& c : cases) {
        dbl.journal.clear();
        dbl.fail.clear();
        if (c.fail[0]) dbl.fail[c.fail] = SIPUA_ESIPSTATE;
        vx_phone_calls[3].line_id = 1;
        vx_phone_calls[3].confirmed = 0;
        EXPECT_EQ(vx_phone_answer(3, c.accept), c.want_result) << c.accept << c.fail;
        EXPECT_EQ(vx_phone_calls[3].confirmed.load(), c.want_confirmed) << c.accept << c.fail;
        EXPECT_EQ(vx_phone_calls[3].line_id.load(), c.want_line) << c.accept << c.fail;
        EXPECT_EQ(dbl_calls("call_hangup").size(), c.want_hangups) << c.accept << c.fail;
    }
}

TEST_F(IncomingTest, WatchFollowsTheUnansweredCall) {
    start();
    const struct {
        const char* name;
        bool readable;
        sipua_inv_state state;
        bool want_again;
        bool want_ended;
    } cases[] = {
        {"incoming", true, SIPUA_INV_STATE_INCOMING, true, false},
        {"early", true, SIPUA_INV_STATE_EARLY, true, false},
        {"connecting", true, SIPUA_INV_STATE_CONNECTING, false, false},
        {"confirmed", true, SIPUA_INV_STATE_CONFIRMED, false, false},
        {"null", true, SIPUA_INV_STATE_NULL, false, true},
        {"disconnected", true, SIPUA_INV_STATE_DISCONNECTED, false, true},
        {"unreadable", false, SIPUA_INV_STATE_NULL, false, true},
    };
    for (const auto& c : cases) {
        dbl.timers.clear();
        g_events.clear();
        vx_phone_calls[1].line_id = 1;
        vx_phone_calls[1].confirmed = 0;
        vx_phone_calls[1].completed_elsewhere = 0;
        dbl.calls.clear();
        if (c.readable) {
            dbl_call call;
            call.state = c.state;
            dbl.calls[1] = call;
        }
        auto* watch = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
        *watch = 1;
        vx_phone_incoming_watch_schedule(watch);
        ASSERT_TRUE(dbl_run_timer());
        EXPECT_EQ(dbl.timers.size(), c.want_again ? 1u : 0u) << c.name;
        EXPECT_EQ(g_events, c.want_ended ? Lines{"ended 1 1 0"} : Lines{}) << c.name;
        EXPECT_EQ(vx_phone_calls[1].line_id.load(), c.want_ended ? -1 : 1) << c.name;
        // Answering ends the watch at its next turn.
        vx_phone_calls[1].confirmed = 1;
        while (dbl_run_timer()) {
        }
    }
}

// The engine drops the report and the watch when destroyed; the stop frees
// their records without raising anything (the leak checker of the sanitizer
// build sees a record that is lost).
TEST_F(IncomingTest, StopReleasesTheRecordsOfTimersStillPending) {
    start();
    arrive(1, "<sip:5551234@10.0.0.9>");
    ASSERT_EQ(timer_delays(), (std::vector<long>{500, 50}));
    EXPECT_EQ(vx_phone_stop(), 0);
    EXPECT_TRUE(dbl.timers.empty());
    EXPECT_TRUE(g_events.empty());
    vx_phone_cfg = nullptr;
}

TEST_F(IncomingTest, RingPlayerWithMediaExtras) {
    cfg.media_extras = 1;
    start();
    arrive(1, "<sip:200@h.example>");
    EXPECT_EQ(dbl_calls("snd_port_connect"), Lines{"snd_port_connect wav"});
    EXPECT_EQ(vx_phone_calls[1].ring_player_on.load(), 1);
    vx_phone_answer(1, 1);
    EXPECT_EQ(dbl_calls("snd_port_disconnect").size(), 1u);
    EXPECT_EQ(vx_phone_calls[1].ring_player_on.load(), 0);
}
