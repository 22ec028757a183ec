// Start and stop over the engine double: the failure of each step, the
// settings handed to the engine, the ring sounds and the order of the stop.
#include <cstring>

#include "phone_double_fixture.h"

using Lines = std::vector<std::string>;

namespace {

struct StartFailure {
    const char* name;
    const char* failing;  // engine call that fails
    int media_extras;
    int want_result;      // 0: the status the engine returned
    Lines want_lines;
    bool want_destroy;
};

std::ostream& operator<<(std::ostream& o, const StartFailure& c) { return o << c.name; }

constexpr int kStatus = 170099;

const StartFailure kFailures[] = {
    {"create", "create", 0, 0, {"err |Error in pjsua_create() {status : 170099}"}, false},
    {"init", "init", 0, 0, {"err |Error in pjsua_init() {status : 170099}", "info|phone was stopped."}, true},
    {"init_with_media_extras",
     "init",
     1,
     0,
     {"err |Error in pjsua_init() {status : 170099}", "info|phone was stopped."},
     true},
    {"transport",
     "transport_create",
     0,
     0,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "err |pjsua transport layer not started {status : 170099}", "info|phone was stopped."},
     true},
    {"local_account",
     "acc_add_local",
     0,
     -1,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "info|pjsua transport layer started, transport id:0", "err |local account not added {status : 170099}",
      "info|pjsua started"},
     false},
    {"start",
     "start",
     0,
     0,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "info|pjsua transport layer started, transport id:0", "info|local account for P2P calls added",
      "err |pjsua not started {status : 170099}", "info|phone was stopped."},
     true},
    {"wav_player",
     "wav_player_port_create",
     1,
     0,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "info|pjsua transport layer started, transport id:0", "info|local account for P2P calls added",
      "info|phone was stopped."},
     true},
    {"sound_player",
     "snd_port_create_player",
     1,
     1,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "info|pjsua transport layer started, transport id:0", "info|local account for P2P calls added",
      "err |sound port player not created {status : 170099} msg: \"double error 170099\"",
      "info|phone was stopped."},
     true},
    {"tonegen",
     "tonegen_create2",
     1,
     0,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "info|pjsua transport layer started, transport id:0", "info|local account for P2P calls added",
      "err |ringback tone generator was not created {status : 170099}", "info|phone was stopped."},
     true},
    {"ringback_bridge",
     "conf_add_port",
     1,
     0,
     {"info|pjsua_init() started", "info|pjsua transport layer (UDP) starting on local port 5070",
      "info|pjsua transport layer started, transport id:0", "info|local account for P2P calls added",
      "err |ringback tone generator was not added into conf port {status : 170099}", "info|phone was stopped."},
     true},
};

struct StartFailureTest : PhoneDoubleTest, ::testing::WithParamInterface<StartFailure> {};

}  // namespace

TEST_P(StartFailureTest, LogsTheStepAndReturnsItsStatus) {
    const StartFailure& c = GetParam();
    cfg.local_port = 5070;
    cfg.media_extras = c.media_extras;
    std::snprintf(cfg.ring_wav_file, sizeof cfg.ring_wav_file, "ring.wav");
    dbl.fail[c.failing] = kStatus;

    int result = vx_phone_start(&cfg);

    int want = c.want_result == 0 ? kStatus : (c.want_result < 0 ? 0 : c.want_result);
    EXPECT_EQ(result, want);
    EXPECT_EQ(log.lines(), c.want_lines);
    EXPECT_EQ(dbl_calls("destroy").size(), c.want_destroy ? 1u : 0u);
    if (c.want_destroy && c.media_extras == 1) {
        // Everything the start had taken is released again.
        EXPECT_EQ(vx_phone_pool.load(), nullptr);
        EXPECT_EQ(vx_phone_wav_port.load(), nullptr);
        EXPECT_EQ(vx_phone_snd_player.load(), nullptr);
        EXPECT_EQ(vx_phone_ringback_port.load(), nullptr);
    }
    if (result == 0) vx_phone_stop();
    vx_phone_cfg = nullptr;
}

INSTANTIATE_TEST_SUITE_P(EachStep, StartFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneDoubleTest, StartWithoutPoolReportsNullPorts) {
    cfg.media_extras = 1;
    dbl.pool_create_fails = true;
    EXPECT_EQ(vx_phone_start(&cfg), 1);
    Lines lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("err |vx_phone_set_player - null ports! (pool:0x", 0), 0u);
    EXPECT_EQ(lines.back(), "info|phone was stopped.");
    vx_phone_cfg = nullptr;
}

TEST_F(PhoneDoubleTest, StartResetsEverySlotAndHandsTheSettingsOver) {
    vx_phone_calls[3].line_id = 2;
    vx_phone_calls[3].confirmed = 1;
    vx_phone_calls[511].conf_slot = 4;
    cfg.max_calls = 1;
    std::memset(cfg.user_agent, 'U', 31);  // 31 characters and the NUL
    cfg.use_srtp = 3;
    cfg.pjsua_log_file_on = 1;
    cfg.pjsua_log_file = nullptr;
    ASSERT_EQ(vx_phone_start(&cfg), 0);

    for (const vx_phone_call& slot : vx_phone_calls) {
        ASSERT_EQ(slot.line_id.load(), -1);
        ASSERT_EQ(slot.confirmed.load(), 0);
        ASSERT_EQ(slot.conf_slot.load(), -1);
        ASSERT_EQ(slot.video_window.load(), -1);
        ASSERT_EQ(slot.mic_muted.load(), 1);
    }
    EXPECT_EQ(dbl.user_agent, std::string(31, 'U'));
    EXPECT_EQ(dbl.ua.max_calls, 1u);
    EXPECT_EQ(dbl.ua.use_srtp, SIPUA_MEDIA_SRTP_DISABLED);
    EXPECT_EQ(dbl.ua.cb.on_reg_state2, vx_phone_on_reg_state);
    EXPECT_EQ(dbl.ua.cb.on_dtmf_digit, vx_phone_on_dtmf_digit);
    EXPECT_EQ(dbl.log.console_level, 0u);
    EXPECT_EQ(dbl.log.log_file_flags & SIPUA_O_APPEND, unsigned{SIPUA_O_APPEND});
    EXPECT_EQ(dbl.log_filename, "");  // no file name: no file, and no failure
    EXPECT_EQ(dbl_calls("init"), Lines{"init"});  // no media settings
    EXPECT_EQ(dbl_calls("set_null_snd_dev").size(), 1u);
    EXPECT_EQ(dbl_calls("log_set_level"), Lines{"log_set_level 0"});
}

TEST_F(PhoneDoubleTest, EmptyUserAgentLeavesTheEngineOwn) {
    cfg.use_srtp = 2;
    ASSERT_EQ(vx_phone_start(&cfg), 0);
    EXPECT_EQ(dbl.ua.user_agent.slen, 0);
    EXPECT_EQ(dbl.ua.use_srtp, SIPUA_MEDIA_SRTP_MANDATORY);
}

TEST_F(PhoneDoubleTest, TransportKinds) {
    const struct {
        int transport;
        const char* line;
        const char* call;
    } cases[] = {{1, "info|pjsua transport layer (TCP) starting on local port 0", "transport_create 2 0"},
                 {2, "info|pjsua transport layer (TLS) starting on local port 0", "transport_create 3 0"}};
    for (const auto& c : cases) {
        dbl_reset();
        cfg.transport = c.transport;
        ASSERT_EQ(vx_phone_start(&cfg), 0);
        EXPECT_EQ(dbl_calls("transport_create"), Lines{c.call});
        Lines lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
        vx_phone_stop();
    }
    // A transport number without a type fails like a transport that cannot start.
    dbl_reset();
    cfg.transport = 7;
    EXPECT_EQ(vx_phone_start(&cfg), SIPUA_EINVAL);
    EXPECT_TRUE(dbl_calls("transport_create").empty());
    EXPECT_EQ(log.lines().back(), "info|phone was stopped.");
    vx_phone_cfg = nullptr;
}

TEST_F(PhoneDoubleTest, VideoCopiesTheLocalAccountSettings) {
    cfg.video_on = 1;
    ASSERT_EQ(vx_phone_start(&cfg), 0);
    // No media extras: the copy is made in a pool of its own, released at once.
    EXPECT_EQ(dbl_calls("acc_get_config"), Lines{"acc_get_config 0 pool"});
    EXPECT_EQ(dbl_calls("acc_modify"), Lines{"acc_modify 0 1 3 -2"});
    EXPECT_EQ(dbl_calls("pool_release"), Lines{"pool_release pjsua-acc"});
    EXPECT_EQ(vx_phone_video_width.load(), 600);
    EXPECT_EQ(vx_phone_video_height.load(), 400);
    EXPECT_EQ(vx_phone_video_x.load(), 10);
    EXPECT_EQ(vx_phone_video_y.load(), 10);
}

TEST_F(PhoneDoubleTest, RingSoundsAreSetUpDetachedAndReleasedInOrder) {
    cfg.media_extras = 1;
    std::snprintf(cfg.ring_wav_file, sizeof cfg.ring_wav_file, "ring.wav");
    ASSERT_EQ(vx_phone_start(&cfg), 0);
    EXPECT_EQ(dbl_calls("wav_player_port_create"), Lines{"wav_player_port_create ring.wav 20 0"});
    // 8000 Hz mono 20 ms frames of the WAV port: 160 samples.
    EXPECT_EQ(dbl_calls("snd_port_create_player"), Lines{"snd_port_create_player -1 8000 1 160 16 0"});
    EXPECT_EQ(dbl_calls("tonegen_create2"), Lines{"tonegen_create2 ringback 16000 1 320 16 1"});
    EXPECT_EQ(dbl_calls("tonegen_play"), Lines{"tonegen_play ringback 1 1"});
    EXPECT_EQ(dbl.tone.freq1, 425);
    EXPECT_EQ(dbl.tone.freq2, 425);
    EXPECT_EQ(dbl.tone.on_msec, 1000);
    EXPECT_EQ(dbl.tone.off_msec, 7000);
    EXPECT_TRUE(dbl_calls("snd_port_connect").empty());  // the WAV ring stays detached
    EXPECT_EQ(vx_phone_ringback_slot.load(), 7);
    EXPECT_EQ(vx_phone_ringback_users.load(), 0);
    EXPECT_TRUE(dbl_calls("conf_connect").empty());
    EXPECT_EQ(log.lines().back(), "info|pjsua started");

    dbl.journal.clear();
    EXPECT_EQ(vx_phone_stop(), 0);
    EXPECT_EQ(dbl.journal, (Lines{"conf_remove_port 7", "port_destroy ringback", "snd_port_destroy",
                                  "port_destroy wav", "pool_release pjsua-app", "destroy"}));
    EXPECT_EQ(vx_phone_ringback_slot.load(), -1);
    EXPECT_EQ(log.lines().back(), "info|phone was stopped.");
    vx_phone_cfg = nullptr;
}

TEST_F(PhoneDoubleTest, StopReportsAnEngineThatCannotBeDestroyed) {
    start();
    dbl.fail["destroy"] = SIPUA_EUNKNOWN;
    size_t before = log.lines().size();
    EXPECT_EQ(vx_phone_stop(), 1);
    EXPECT_EQ(log.lines().size(), before);
    vx_phone_cfg = nullptr;
}

TEST_F(PhoneDoubleTest, WithoutMediaExtrasTheStopReleasesNothingOfItsOwn) {
    start();
    EXPECT_EQ(vx_phone_stop(), 0);
    EXPECT_EQ(dbl.journal, Lines{"destroy"});
    vx_phone_cfg = nullptr;
}
