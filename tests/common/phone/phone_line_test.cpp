// Lines over the engine double: the account settings, the refusals, and
// the report of registration results.
#include "phone_double_fixture.h"

using Lines = std::vector<std::string>;

namespace {

struct LineCase {
    const char* name;
    int transport;
    const char* server;
    const char* auth_name;  // nullptr: none given
    const char* want_id;
    const char* want_reg_uri;
    const char* want_username;
};

std::ostream& operator<<(std::ostream& o, const LineCase& c) { return o << c.name; }

const LineCase kLines[] = {
    {"auth_name", 0, "sip.example", "auth7", "sip:alice@sip.example", "sip:sip.example", "auth7"},
    {"no_auth_name", 0, "sip.example", nullptr, "sip:alice@sip.example", "sip:sip.example", "alice"},
    {"empty_auth_name", 0, "sip.example", "", "sip:alice@sip.example", "sip:sip.example", "alice"},
    {"server_with_port", 0, "10.0.0.5:5080", nullptr, "sip:alice@10.0.0.5:5080", "sip:10.0.0.5:5080", "alice"},
    {"tls", 2, "sip.example", nullptr, "sip:alice@sip.example", "sip:sip.example;transport=tls", "alice"},
};

struct LineRegisterTest : PhoneDoubleTest, ::testing::WithParamInterface<LineCase> {};

}  // namespace

TEST_P(LineRegisterTest, FillsTheAccount) {
    const LineCase& c = GetParam();
    cfg.transport = c.transport;
    start();
    std::string server = c.server;
    int32_t line = -1;
    ASSERT_EQ(vx_phone_line_register(server.c_str(), "alice", c.auth_name, "secret", 600, &line), 0);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(dbl.acc_text["id"], c.want_id);
    EXPECT_EQ(dbl.acc_text["reg_uri"], c.want_reg_uri);
    EXPECT_EQ(dbl.acc_text["username"], c.want_username);
    EXPECT_EQ(dbl.acc_text["realm"], "*");
    EXPECT_EQ(dbl.acc_text["scheme"], "Digest");
    EXPECT_EQ(dbl.acc_text["data"], "secret");
    EXPECT_EQ(dbl.acc_text["algorithm"], "md5");
    EXPECT_EQ(dbl.acc.cred_count, 1u);
    EXPECT_EQ(dbl.acc.cred_info[0].data_type, SIPUA_CRED_DATA_PLAIN_PASSWD);
    EXPECT_EQ(dbl.acc.reg_timeout, 600u);
    EXPECT_EQ(dbl.acc.reg_retry_interval, 20u);
    EXPECT_EQ(dbl.acc.vid_in_auto_show, SIPUA_TRUE);
    EXPECT_EQ(dbl_calls("acc_add"), Lines{"acc_add 1"});
    EXPECT_EQ(dbl_calls("verify_url"), Lines{std::string("verify_url ") + c.want_id});
}

INSTANTIATE_TEST_SUITE_P(Settings, LineRegisterTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneDoubleTest, LineIsRefused) {
    start();
    int32_t line = -1;
    // The id URI is not accepted.
    dbl.fail["verify_url"] = SIPUA_EINVALIDURI;
    EXPECT_EQ(vx_phone_line_register("bad host", "alice", nullptr, "", 300, &line), 1);
    dbl.fail.clear();
    // The engine refuses the account.
    dbl.fail["acc_add"] = SIPUA_ETOOMANY;
    EXPECT_EQ(vx_phone_line_register("h", "alice", nullptr, "", 300, &line), 1);
    dbl.fail.clear();
    // 32 accounts already (the local one and 31 lines): the engine is not asked.
    dbl.acc_count = 32;
    dbl.journal.clear();
    EXPECT_EQ(vx_phone_line_register("h", "alice", nullptr, "", 300, &line), 1);
    EXPECT_TRUE(dbl_calls("acc_add").empty());
    dbl.acc_count = 31;
    EXPECT_EQ(vx_phone_line_register("h", "alice", nullptr, "", 300, &line), 0);
    EXPECT_EQ(line, 31);
    EXPECT_EQ(log.lines().back(), "info|pjsua started");  // nothing logged by the line itself
}

TEST_F(PhoneDoubleTest, VideoLineSettings) {
    cfg.video_on = 1;
    start();
    int32_t line = -1;
    ASSERT_EQ(vx_phone_line_register("h", "alice", nullptr, "", 300, &line), 0);
    EXPECT_EQ(dbl.acc.vid_wnd_flags, 3u);
    EXPECT_EQ(dbl.acc.vid_rend_dev, -2);
}

namespace {

struct RegCase {
    const char* name;
    sipua_status_t status;
    int code;
    int want_ok;
    const char* want_line;
};

std::ostream& operator<<(std::ostream& o, const RegCase& c) { return o << c.name; }

const RegCase kRegs[] = {
    {"code_200", 0, 200, 1, "info|line {2} register {state:successfull, code:200, reason:OK}"},
    {"code_299", 0, 299, 1, "info|line {2} register {state:successfull, code:299, reason:OK}"},
    {"code_199", 0, 199, 0, "err |line {2} register {state : unsuccessfull, code 199, reason : OK}"},
    {"code_300", 0, 300, 0, "err |line {2} register {state : unsuccessfull, code 300, reason : OK}"},
    {"status_with_200", SIPUA_ETIMEDOUT, 200, 0,
     "err |line {2} register {state : unsuccessfull, code 200, reason : OK}"},
};

struct RegStateTest : PhoneDoubleTest, ::testing::WithParamInterface<RegCase> {};

}  // namespace

TEST_P(RegStateTest, LogsAndReportsTheReasonAlone) {
    const RegCase& c = GetParam();
    start();
    // The reason phrase is counted: what follows it in the response is not part of it.
    char response[] = "OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\n";
    sipua_regc_cbparam param{};
    param.status = c.status;
    param.code = c.code;
    param.reason = sipua_str_t{response, 2};
    sipua_reg_info info{&param, nullptr, SIPUA_TRUE};
    vx_phone_on_reg_state(2, &info);
    EXPECT_EQ(log.lines().back(), c.want_line);
    EXPECT_EQ(g_events, Lines{"reg 2 OK " + std::to_string(c.code) + " " + std::to_string(c.want_ok)});
}

INSTANTIATE_TEST_SUITE_P(Results, RegStateTest, ::testing::ValuesIn(kRegs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneDoubleTest, RegStateWithoutCallbackIsOnlyLogged) {
    cfg.cb_reg_state = nullptr;
    start();
    sipua_regc_cbparam param{};
    param.code = 403;
    char forbidden[] = "Forbidden";
    param.reason = sipua_str(forbidden);
    sipua_reg_info info{&param, nullptr, SIPUA_TRUE};
    vx_phone_on_reg_state(1, &info);
    EXPECT_EQ(log.lines().back(), "err |line {1} register {state : unsuccessfull, code 403, reason : Forbidden}");
    EXPECT_TRUE(g_events.empty());
}
