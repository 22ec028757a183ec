// Call state, the completed-elsewhere note, media state and instant messages
// over the engine double.
#include <cstring>
#include <vector>

#include "phone_double_fixture.h"

using Lines = std::vector<std::string>;

namespace {

// An event carrying one message, received or sent.
struct MsgEvent {
    sipua_msg msg{};
    sipua_msg_body body{};
    sipua_rx_data rdata{};
    sipua_tx_data tdata{};
    sipua_event e{};
    // Builds a response with the given status code and links it into both rdata and tdata. The
    // event type then decides which of the two the event points to. A non-null body makes the 180
    // count as carrying SDP, as the uac_180_sdp case shows.
    MsgEvent(int code, bool received, bool with_body) {
        msg.type = SIPUA_RESPONSE_MSG;
        msg.line.status.code = code;
        msg.body = with_body ? &body : nullptr;
        rdata.msg_info.msg = &msg;
        tdata.msg = &msg;
        e.type = SIPUA_EVENT_TSX_STATE;
        e.body.tsx_state.type = received ? SIPUA_EVENT_RX_MSG : SIPUA_EVENT_TX_MSG;
        if (received)
            e.body.tsx_state.src.rdata = &rdata;
        else
            e.body.tsx_state.src.tdata = &tdata;
    }
};

struct CallStateTest : PhoneDoubleTest {
    // Sets only the engine double's view of the call; the application's slot is set separately
    // with take_slot.
    void set_call(int id, sipua_inv_state state, sipua_role_e role = SIPUA_ROLE_UAC) {
        dbl.calls[id].state = state;
        dbl.calls[id].role = role;
    }
    void take_slot(int id, int confirmed = 0) {
        vx_phone_calls[id].line_id = 1;
        vx_phone_calls[id].confirmed = confirmed;
    }
};

}  // namespace

// The ringback tone starts only for a UAC call in EARLY state with a 180 that has no body and no
// active media. The message may be received or sent.
TEST_F(CallStateTest, RingbackStartsOnlyForAnOutgoing180WithoutSdp) {
    cfg.media_extras = 1;
    start();
    const struct {
        const char* name;
        sipua_role_e role;
        int code;
        bool received;
        bool body;
        sipua_call_media_status media;
        bool want;
    } cases[] = {
        {"uac_180", SIPUA_ROLE_UAC, 180, true, false, SIPUA_CALL_MEDIA_NONE, true},
        {"uac_180_sent_form", SIPUA_ROLE_UAC, 180, false, false, SIPUA_CALL_MEDIA_NONE, true},
        {"uac_183", SIPUA_ROLE_UAC, 183, true, false, SIPUA_CALL_MEDIA_NONE, false},
        {"uac_180_sdp", SIPUA_ROLE_UAC, 180, true, true, SIPUA_CALL_MEDIA_NONE, false},
        {"uac_180_media", SIPUA_ROLE_UAC, 180, true, false, SIPUA_CALL_MEDIA_ACTIVE, false},
        {"uas_180", SIPUA_ROLE_UAS, 180, false, false, SIPUA_CALL_MEDIA_NONE, false},
    };
    for (const auto& c : cases) {
        // Clearing the journal keeps each case's conf_connect calls apart from the previous
        // case's.
        dbl.journal.clear();
        set_call(0, SIPUA_INV_STATE_EARLY, c.role);
        dbl.calls[0].media_status = c.media;
        take_slot(0);
        MsgEvent ev(c.code, c.received, c.body);
        vx_phone_on_call_state(0, &ev.e);
        EXPECT_EQ(vx_phone_ringback_users.load(), c.want ? 1 : 0) << c.name;
        EXPECT_EQ(dbl_calls("conf_connect"), c.want ? Lines{"conf_connect 7 0"} : Lines{}) << c.name;
        // A second EARLY event of the same call changes nothing.
        vx_phone_on_call_state(0, &ev.e);
        EXPECT_EQ(vx_phone_ringback_users.load(), c.want ? 1 : 0) << c.name;
        // Stopping resets the shared user count, so the next case starts from zero.
        vx_phone_stop_ring_sounds(0);
        EXPECT_EQ(vx_phone_ringback_users.load(), 0) << c.name;
    }
}

// Two calls share one tone: the user count reaches 2 but the tone is connected once. Stopping the
// first call only lowers the count.
TEST_F(CallStateTest, SharedRingbackStopsWithItsLastUser) {
    cfg.media_extras = 1;
    start();
    MsgEvent ev(180, true, false);
    for (int id : {0, 1}) {
        set_call(id, SIPUA_INV_STATE_EARLY);
        take_slot(id);
        vx_phone_on_call_state(id, &ev.e);
    }
    EXPECT_EQ(vx_phone_ringback_users.load(), 2);
    EXPECT_EQ(dbl_calls("conf_connect").size(), 1u);
    vx_phone_stop_ring_sounds(0);
    EXPECT_TRUE(dbl_calls("conf_disconnect").empty());
    // The second user's audio starts: the tone leaves slot 0 and is rewound.
    dbl.calls[1].media = {{SIPUA_MEDIA_TYPE_AUDIO, -1}};
    // Active audio on the last user stops the ringback, so the count drops to 0 and the tone is
    // disconnected and rewound.
    vx_phone_on_call_media_state(1);
    EXPECT_EQ(vx_phone_ringback_users.load(), 0);
    EXPECT_EQ(dbl_calls("conf_disconnect"), Lines{"conf_disconnect 7 0"});
    EXPECT_EQ(dbl_calls("tonegen_rewind"), Lines{"tonegen_rewind ringback"});
}

// media_extras is left unset here, so neither the per-call flag nor the shared count moves.
TEST_F(CallStateTest, WithoutMediaExtrasA180ChangesNothing) {
    start();
    set_call(0, SIPUA_INV_STATE_EARLY);
    take_slot(0);
    MsgEvent ev(180, true, false);
    vx_phone_on_call_state(0, &ev.e);
    EXPECT_EQ(vx_phone_calls[0].ringback_on.load(), 0);
    EXPECT_EQ(vx_phone_ringback_users.load(), 0);
    EXPECT_TRUE(dbl.journal.size() == 0 || dbl_calls("conf_").empty());
}

// A CONFIRMED call reports "confirmed <line> <call> <number>". The number is the user part of a
// sip contact, the whole contact when there is none, and empty for an empty contact.
TEST_F(CallStateTest, ConfirmedCallIsReportedWithTheRemoteNumber) {
    start();
    const struct {
        const char* contact;
        const char* want;
    } cases[] = {
        {"<sip:5551234@127.0.0.1:5070;transport=udp>", "5551234"},
        {"<http://unit.example>", "<http://unit.example>"},  // no number: the whole contact
        {"", ""},
    };
    for (const auto& c : cases) {
        g_events.clear();
        set_call(4, SIPUA_INV_STATE_CONFIRMED);
        dbl.calls[4].remote_contact = c.contact;
        take_slot(4);
        vx_phone_on_call_state(4, nullptr);
        EXPECT_EQ(vx_phone_calls[4].confirmed.load(), 1);
        EXPECT_EQ(g_events, Lines{std::string("confirmed 1 4 ") + c.want}) << c.contact;
    }
}

// A call that ends without being confirmed reports not_accepted, with the completed-elsewhere flag
// as the last field, and logs an error. Either ending frees the slot and clears that flag; a
// confirmed one reports ended and logs nothing.
TEST_F(CallStateTest, EndOfACallIsEndedOrNotAccepted) {
    start();
    set_call(1, SIPUA_INV_STATE_DISCONNECTED);
    take_slot(1, 0);
    vx_phone_calls[1].completed_elsewhere = 1;
    vx_phone_on_call_state(1, nullptr);
    EXPECT_EQ(g_events, Lines{"not_accepted 1 1 1"});
    EXPECT_EQ(log.lines().back(), "err |call {call_id : 1} was not accepted.");
    EXPECT_EQ(vx_phone_calls[1].line_id.load(), -1);
    EXPECT_EQ(vx_phone_calls[1].completed_elsewhere.load(), 0);

    g_events.clear();
    size_t before = log.lines().size();
    take_slot(1, 1);
    vx_phone_on_call_state(1, nullptr);
    EXPECT_EQ(g_events, Lines{"ended 1 1 0"});
    EXPECT_EQ(log.lines().size(), before);
    EXPECT_EQ(vx_phone_calls[1].line_id.load(), -1);
    EXPECT_EQ(vx_phone_calls[1].confirmed.load(), 0);

    // A free slot, or a call the engine no longer knows: nothing.
    g_events.clear();
    vx_phone_on_call_state(1, nullptr);
    take_slot(2);
    vx_phone_on_call_state(2, nullptr);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(log.lines().size(), before);
}

// The application's call is reported CALLING before any answer can be
// handled: that report takes the slot, so the events that follow (an answer
// at once, a refusal) reach the application although it recorded nothing.
TEST_F(CallStateTest, APlacedCallTakesItsSlotWhenReportedCalling) {
    start();
    const struct {
        const char* name;
        sipua_role_e role;
        int32_t slot_line;  // the slot before the CALLING report; -1 free
        sipua_inv_state then;
        Lines want;
    } cases[] = {
        {"answered_at_once", SIPUA_ROLE_UAC, -1, SIPUA_INV_STATE_CONFIRMED, {"confirmed 2 3 5551234"}},
        {"refused_at_once", SIPUA_ROLE_UAC, -1, SIPUA_INV_STATE_DISCONNECTED, {"not_accepted 2 3 0"}},
        // An incoming call's slot is the incoming handler's to take.
        {"incoming", SIPUA_ROLE_UAS, -1, SIPUA_INV_STATE_CONFIRMED, {}},
        // A slot already in use keeps its line.
        {"slot_in_use", SIPUA_ROLE_UAC, 1, SIPUA_INV_STATE_CONFIRMED, {"confirmed 1 3 5551234"}},
    };
    for (const auto& c : cases) {
        g_events.clear();
        // Reset frees slot 3 so each case starts with only the line it sets.
        vx_phone_call_reset(3);
        vx_phone_calls[3].line_id = c.slot_line;
        set_call(3, SIPUA_INV_STATE_CALLING, c.role);
        dbl.calls[3].acc_id = 2;
        dbl.calls[3].remote_contact = "<sip:5551234@127.0.0.1:5070>";
        vx_phone_on_call_state(3, nullptr);
        EXPECT_EQ(vx_phone_calls[3].line_id.load(), c.role == SIPUA_ROLE_UAC ? (c.slot_line < 0 ? 2 : c.slot_line) : -1)
            << c.name;
        EXPECT_EQ(vx_phone_calls[3].confirmed.load(), 0) << c.name;
        EXPECT_TRUE(g_events.empty()) << c.name;
        // The following state change is what produces an event, using the line taken above.
        dbl.calls[3].state = c.then;
        vx_phone_on_call_state(3, nullptr);
        EXPECT_EQ(g_events, c.want) << c.name;
    }
    // Leaves slot 3 free for the tests that follow.
    vx_phone_call_reset(3);
}

// With no ended callback, ending a call only frees the slot.
TEST_F(CallStateTest, CallEndedWithoutCallbackOnlyFreesTheSlot) {
    cfg.cb_call_ended = nullptr;
    start();
    take_slot(5, 1);
    vx_phone_call_ended(5);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(vx_phone_calls[5].line_id.load(), -1);
}

namespace {

struct ReasonCase {
    const char* name;
    std::string raw;  // the received CANCEL, exactly as long as this text
    int want;
};

std::ostream& operator<<(std::ostream& o, const ReasonCase& c) { return o << c.name; }

// Request line and Via, each ending in CRLF, ahead of the Reason header under test.
const std::string kHead = "CANCEL sip:unit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070\r\n";

// Only these forms set the flag: the name "Reason" or "reason" followed by ": ", then "SIP" in
// capitals, then a cause in any case whose value starts with 200. In the length cases, "Reason:
// SIP;cause=200;text=\"" plus the closing quote is 29 bytes. So 127 - 29 'x' make a 127-byte line,
// which is read, while a 128-byte line is not.
const ReasonCase kReasons[] = {
    {"cause_200", kHead + "Reason: SIP ;cause=200 ;text=\"Call completed elsewhere\"\r\n\r\n", 1},
    {"cause_in_capitals", kHead + "Reason: SIP ;CAUSE=200\r\n\r\n", 1},
    {"cause_2000", kHead + "Reason: SIP;cause=2000\r\n\r\n", 1},
    {"lower_case_name", kHead + "reason: SIP;cause=200\r\n\r\n", 1},
    {"cause_487", kHead + "Reason: SIP;cause=487\r\n\r\n", 0},
    {"name_in_capitals", kHead + "REASON: SIP;cause=200\r\n\r\n", 0},
    {"no_blank", kHead + "Reason:SIP;cause=200\r\n\r\n", 0},
    {"protocol_lower_case", kHead + "Reason: sip;cause=200\r\n\r\n", 0},
    {"q850", kHead + "Reason: Q.850;cause=200\r\n\r\n", 0},
    {"line_of_127", kHead + "Reason: SIP;cause=200;text=\"" + std::string(127 - 29, 'x') + "\"\r\n\r\n", 1},
    {"line_of_128", kHead + "Reason: SIP;cause=200;text=\"" + std::string(128 - 29, 'x') + "\"\r\n\r\n", 0},
    // The raw text is not terminated and ends inside the header: nothing past it is read.
    {"ends_without_crlf", kHead + "Reason: SIP;cause=200", 0},
    {"ends_inside_name", kHead + "Reason: SI", 0},
};

struct ReasonTest : PhoneDoubleTest, ::testing::WithParamInterface<ReasonCase> {};

}  // namespace

TEST_P(ReasonTest, CancelMarksCompletedElsewhere) {
    const ReasonCase& c = GetParam();
    start();
    vx_phone_calls[0].line_id = 1;
    // A heap copy of exactly the message's bytes, with no NUL after them.
    std::vector<char> raw(c.raw.begin(), c.raw.end());
    sipua_rx_data rdata{};
    rdata.msg_info.msg_buf = raw.data();
    rdata.msg_info.len = static_cast<int>(raw.size());
    sipua_event e{};
    e.body.tsx_state.type = SIPUA_EVENT_RX_MSG;
    e.body.tsx_state.src.rdata = &rdata;
    sipua_transaction tsx{};
    tsx.method.id = SIPUA_CANCEL_METHOD;
    tsx.state = SIPUA_TSX_STATE_TRYING;
    // Only a received CANCEL in TRYING on a slot in use is examined.
    vx_phone_on_call_tsx_state(0, &tsx, &e);
    EXPECT_EQ(vx_phone_calls[0].completed_elsewhere.load(), c.want);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReasonTest, ::testing::ValuesIn(kReasons),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call below misses one condition: a BYE, a CANCEL no longer TRYING, a negative call id, a
// null event and a free slot. None of them sets the flag.
TEST_F(PhoneDoubleTest, ReasonIsOnlyLookedAtInAReceivedCancelOfACallInUse) {
    start();
    std::string text = kHead + "Reason: SIP;cause=200\r\n\r\n";
    sipua_rx_data rdata{};
    rdata.msg_info.msg_buf = text.data();
    rdata.msg_info.len = static_cast<int>(text.size());
    sipua_event e{};
    e.body.tsx_state.type = SIPUA_EVENT_RX_MSG;
    e.body.tsx_state.src.rdata = &rdata;
    sipua_transaction tsx{};
    tsx.method.id = SIPUA_BYE_METHOD;
    tsx.state = SIPUA_TSX_STATE_TRYING;
    vx_phone_calls[0].line_id = 1;
    vx_phone_on_call_tsx_state(0, &tsx, &e);  // a BYE
    tsx.method.id = SIPUA_CANCEL_METHOD;
    tsx.state = SIPUA_TSX_STATE_COMPLETED;
    vx_phone_on_call_tsx_state(0, &tsx, &e);  // not just received
    tsx.state = SIPUA_TSX_STATE_TRYING;
    vx_phone_on_call_tsx_state(-1, &tsx, &e);
    vx_phone_on_call_tsx_state(0, &tsx, nullptr);
    EXPECT_EQ(vx_phone_calls[0].completed_elsewhere.load(), 0);
    vx_phone_calls[0].line_id = -1;
    vx_phone_on_call_tsx_state(0, &tsx, &e);  // a free slot
    EXPECT_EQ(vx_phone_calls[0].completed_elsewhere.load(), 0);
}

TEST_F(CallStateTest, ActiveAudioIsConnected) {
    cfg.mic_muted = 0;
    start();
    dbl.calls[0].media_status = SIPUA_CALL_MEDIA_ACTIVE;
    dbl.calls[0].conf_slot = 3;
    dbl.calls[0].media = {{SIPUA_MEDIA_TYPE_AUDIO, -1}};
    vx_phone_on_call_media_state(0);
    // Active audio connects the call's slot to slot 0 and slot 0 back to the call.
    EXPECT_EQ(dbl_calls("conf_connect"), (Lines{"conf_connect 3 0", "conf_connect 0 3"}));
    EXPECT_EQ(vx_phone_calls[0].conf_slot.load(), 3);
    // With the tool's mic_muted 1 the far end hears nothing from slot 0.
    vx_phone_calls[1].mic_muted = 1;
    // Copying the engine state makes call 1 differ from call 0 only in mic_muted.
    dbl.calls[1] = dbl.calls[0];
    dbl.journal.clear();
    vx_phone_on_call_media_state(1);
    EXPECT_EQ(dbl_calls("conf_connect"), Lines{"conf_connect 3 0"});
}

TEST_F(CallStateTest, VideoWindows) {
    start();
    // Static so the address stays valid after the call and can be printed in the expected event.
    static int handle;
    dbl.window_handles[0] = &handle;  // window 15's information cannot be read
    dbl.calls[2].media_status = SIPUA_CALL_MEDIA_ACTIVE;
    dbl.calls[2].media = {{SIPUA_MEDIA_TYPE_VIDEO, 0},
                          {SIPUA_MEDIA_TYPE_VIDEO, 15},
                          {SIPUA_MEDIA_TYPE_VIDEO, 16},
                          {SIPUA_MEDIA_TYPE_VIDEO, -1}};
    // Windows 0 and 15 are shown and reported; 16 and -1 are not. Size and position are set only
    // for window 0, the one whose information can be read. video_window ends as the last window
    // shown.
    vx_phone_on_call_media_state(2);
    EXPECT_EQ(dbl_calls("vid_win_set_show"), (Lines{"vid_win_set_show 0 1", "vid_win_set_show 15 1"}));
    EXPECT_EQ(dbl_calls("vid_win_set_size"), Lines{"vid_win_set_size 0 600x400"});
    EXPECT_EQ(dbl_calls("vid_win_set_pos"), Lines{"vid_win_set_pos 0 10,10"});
    char h[32];
    // Printed with %p so the expected text matches the pointer in the event, null included.
    std::snprintf(h, sizeof h, "%p", static_cast<void*>(&handle));
    char none[32];
    std::snprintf(none, sizeof none, "%p", static_cast<void*>(nullptr));
    EXPECT_EQ(g_events, (Lines{std::string("video 2 ") + h, std::string("video 2 ") + none}));
    EXPECT_EQ(vx_phone_calls[2].video_window.load(), 15);
}

TEST_F(CallStateTest, VideoWhileAudioIsNotActiveEndsTheHandler) {
    cfg.media_extras = 1;
    start();
    vx_phone_calls[0].ring_player_on = 1;
    dbl.calls[0].media_status = SIPUA_CALL_MEDIA_NONE;
    dbl.calls[0].media = {{SIPUA_MEDIA_TYPE_VIDEO, 0}, {SIPUA_MEDIA_TYPE_AUDIO, -1}};
    // Video met while audio is not active ends the handler, so the audio entry after it is never
    // reached.
    vx_phone_on_call_media_state(0);
    EXPECT_TRUE(dbl_calls("vid_win").empty());
    EXPECT_EQ(vx_phone_calls[0].ring_player_on.load(), 1);  // the audio after it was not handled
    // Restores the flag so later tests start with it off.
    vx_phone_calls[0].ring_player_on = 0;
}

TEST_F(PhoneDoubleTest, PagerTextsAreUsedByTheirLength) {
    start();
    char from[] = "sip:a@h>garbage";
    char to[] = "sip:b@h;tail";
    char body[] = "hello world";
    // Each text is used only up to its length, 7, 7 and 5 bytes, so the trailing ">garbage",
    // ";tail" and " world" never appear.
    sipua_str_t f{from, 7}, t{to, 7}, b{body, 5};
    vx_phone_on_pager(-1, &f, &t, nullptr, nullptr, &b);
    EXPECT_EQ(log.lines().back(), "info|incoming message on {call_id : -1} from {uri : sip:a@h} to uri {uri : sip:b@h}.");
    EXPECT_EQ(g_events, Lines{"pager -1 sip:a@h sip:b@h hello"});
    // With no pager callback the message produces no event; the count stays at the one from
    // before.
    cfg.cb_pager = nullptr;
    vx_phone_on_pager(3, &f, &t, nullptr, nullptr, &b);
    EXPECT_EQ(g_events.size(), 1u);
}
