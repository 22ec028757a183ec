// Registration, call and waiting-mode outcomes, with sipp where a SIP answer
// must be scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_expect.h"
#include "support/udp_socket.h"
#include "testbed/sipp_runner.h"

namespace {

using Args = std::vector<std::string>;

// Everything a case needs while it runs.
struct Bed {
    E2eRun run;
    SippRunner sipp;
};

struct Case {
    const char* name;
    // Prepares the peers and returns the tool's arguments.
    std::function<Args(Bed&)> setup;
    int exit_code;
    std::vector<std::string> console;  // in order
    std::vector<std::string> log;      // in order
    // Acts while the tool runs (after it started); may be empty.
    std::function<void(Bed&)> during = {};
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;

Args with(Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The tool registering at a sipp registrar that runs `scenario` with
// sipp_args; tool_args go before the number.
std::function<Args(Bed&)> sipp_registrar(const char* scenario, Args sipp_args = {},
                                         Args tool_args = {}) {
    return [=](Bed& b) {
        b.sipp.start(scenario, {}, sipp_args);
        Args a{"-s", b.sipp.address(), "-u", "tool", "-p", "toolpass", "-l", "1"};
        return with(with(a, tool_args), {"unit"});
    };
}

const char* const kFinal = "Session terminated. Return value = ";

class ToolFailure : public ::testing::TestWithParam<Case> {};

TEST_P(ToolFailure, Ends) {
    const Case& c = GetParam();
    Bed b;
    b.run.start_tool(c.setup(b));
    if (c.during) c.during(b);
    ToolResult r = b.run.wait_tool();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console << "\n--- log\n" << r.log;
    EXPECT_EQ(r.errors, "") << "nothing goes to standard error";
    expect_in_order(r.console, c.console, "console");
    expect_in_order(r.log, c.log, "log");
    expect_no_secrets(r.log, "toolpass", kServicePassword);
    expect_unregistration_unreported(r.log);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ToolFailure,
    ::testing::Values(
        Case{"ConfigurationErrorBeforeAnySip",
             [](Bed& b) {
                 return with(b.run.account_args(),
                             {"unit", b.run.write("bad.cfg", "OrvexConfig\n5;12A\n").string()});
             },
             2,
             {"ERROR: "},
             {"SESSION START", "err  ovconfig] "}},
        Case{"WrongSipPasswordWaitsOut",
             [](Bed& b) {
                 return Args{"-s", b.run.server().address(), "-u", "tool", "-p", "wrong",
                             "-l", "1", "unit"};
             },
             4,
             {"Registering to SIP server... failed!\n", "\nParameters transfer failed.\n"},
             {"register {state : unsuccessfull, code 401", "err  ovconfig] failed!",
              std::string(kFinal) + "4\n"}},
        Case{"Registrar403", sipp_registrar("reg_403.xml"), 4,
             {"Registering to SIP server... failed (code = 403)\n",
              "\nParameters transfer failed.\n"},
             {"failed (code = 403)", std::string(kFinal) + "4\n"}},
        Case{"Registrar404", sipp_registrar("reg_404.xml"), 4,
             {"Registering to SIP server... failed (code = 404)\n"},
             {"failed (code = 404)"}},
        Case{"Registrar202IsNot200", sipp_registrar("reg_202.xml"), 4,
             {"Registering to SIP server... failed (code = 202)\n"},
             {"failed (code = 202)"}},
        Case{"RegistrarNeverAnswers", sipp_registrar("reg_silent.xml"), 4,
             {"Registering to SIP server... failed!\n"},
             {"err  ovconfig] failed!"}},
        // A 200 that keeps no binding of ours (expires=0) is no registration:
        // the tool waits out its 30 s (the retry after 20 s fares the same).
        Case{"RegistrarKeepsNoBinding", sipp_registrar("reg_bindings.xml", {"-key", "ours", "0"}),
             4, {"Registering to SIP server... failed!\n", "\nParameters transfer failed.\n"},
             {"register {state : unsuccessfull, code 200", "err  ovconfig] failed!",
              std::string(kFinal) + "4\n"}},
        // 423 with Min-Expires: 600, then 200 to the REGISTER asking 600 s:
        // registered, the countdown runs out, the un-REGISTER is answered.
        Case{"Registrar423WaitingModeCountsDown",
             sipp_registrar("reg_423.xml", {"-key", "grant", "600"}, {"-w", "3"}), 10,
             {"Registering to SIP server... ok.\n",
              "Waiting 3 secs for incoming call... (press ESC to cancel)\n"
              "\rTout: 3 sec   \rTout: 2 sec   \rTout: 1 sec   \n"
              "Waiting time for incoming call has expired.\n"},
             {"register {state:successfull, code:200", "SIP server registration ok",
              "Waiting time for incoming call has expired.", "unregistered successfully",
              std::string(kFinal) + "10\n"}},
        // A registrar offering SHA-256 before MD5: the MD5 challenge is
        // answered and the registration holds through the countdown.
        Case{"RegistrarOffersSha256BeforeMd5",
             sipp_registrar("reg_digest_pair.xml",
                            {"-key", "first", "algorithm=SHA-256", "-key", "second",
                             "algorithm=MD5"},
                            {"-w", "3"}),
             10,
             {"Registering to SIP server... ok.\n",
              "Waiting time for incoming call has expired.\n"},
             {"register {state:successfull, code:200", "SIP server registration ok",
              "unregistered successfully", std::string(kFinal) + "10\n"}},
        Case{"InvalidUri",
             [](Bed& b) { return with(b.run.account_args(), {"bad number"}); }, 5,
             {"Registering to SIP server... ok.\n", "Calling 'sip:bad number@",
              "'... failed!\n", "\nParameters transfer failed.\n"},
             {"is not valid sip uri", "unregistered successfully", std::string(kFinal) + "5\n"}},
        Case{"CallDeclined",
             [](Bed& b) {
                 b.run.start_unit("sha256", {"--decline"});
                 return with(b.run.account_args(), {"unit"});
             },
             5,
             {"Waiting for remote party... failed, call was declined.\n"},
             {"failed, call was declined.", "Call hangup", std::string(kFinal) + "5\n"}},
        Case{"NoAnswerWithin30s",
             [](Bed& b) {
                 b.run.start_unit("sha256", {"--no-answer"});
                 return with(b.run.account_args(), {"unit"});
             },
             5,
             {"Waiting for remote party... failed!\n"},
             {"Waiting for remote party", "err  ovconfig] failed!", "Call hangup"}},
        Case{"ServicePasswordTooLong",
             [](Bed& b) {
                 b.run.start_unit("sha256");
                 return with(b.run.account_args(std::string(31, '1')), {"unit"});
             },
             9,
             {"Initializing... ok.\nData transfer... \n\n", "\nParameters transfer failed.\n"},
             {"Transfer terminated, result = 6", std::string(kFinal) + "9\n"}},
        Case{"TooManyAttempts",
             [](Bed& b) {
                 b.run.start_unit("sha256", {"--silent", "1:5"});
                 return with(b.run.account_args(), {"unit"});
             },
             9,
             {"Data transfer... ", "\nParameters transfer failed.\n"},
             {"Message response timeout!", "Message response timeout!",
              "Message response timeout!", "Message response timeout!",
              "Message response timeout!", "err  Ostrel server] Too many attempts -> stopping",
              "Transfer terminated, result = 6", std::string(kFinal) + "9\n"}},
        Case{"WaitingModeUnitCallsIn",
             [](Bed& b) { return with(b.run.account_args(), {"-w", "30", "unit", 
                                       b.run.write("p.cfg", kOrvex).string()}); },
             0,
             {"Registering to SIP server... ok.\n",
              "Waiting 30 secs for incoming call... (press ESC to cancel)\n", "\rTout: 30 sec   ",
              "\nIncoming call is answered\n", "Initializing... ok.\n",
              "\rData transfer complete.\n", "\nParameters transfer succeeded.\n"},
             {"Received call from 'unit'; line_id=", "Programming mode ready",
              "Transfer terminated, result = 0", std::string(kFinal) + "0\n"},
             [](Bed& b) {
                 ASSERT_TRUE(b.run.wait_console("Tout:"));
                 b.run.start_unit("sha256", {"--call", "sip:tool@" + b.run.server().address()});
             }},
        Case{"WaitingModeNoCall",
             [](Bed& b) { return with(b.run.account_args(), {"-w", "3", "unit"}); }, 10,
             {"Waiting 3 secs for incoming call... (press ESC to cancel)\n"
              "\rTout: 3 sec   \rTout: 2 sec   \rTout: 1 sec   \n"
              "Waiting time for incoming call has expired.\n",
              "\nParameters transfer failed.\n"},
             {"err  ovconfig] Waiting time for incoming call has expired.",
              "unregistered successfully", std::string(kFinal) + "10\n"}},
        // Another number calls first: it is rejected (603 at that caller) and
        // the countdown goes on, so the unit calling afterwards is answered.
        Case{"WaitingModeOtherNumberIsRejected",
             [](Bed& b) { return with(b.run.account_args(), {"-w", "60", "unit",
                                       b.run.write("p.cfg", kOrvex).string()}); },
             0,
             {"\rTout: 60 sec   ", "\nIncoming call is answered\n",
              "\rData transfer complete.\n", "\nParameters transfer succeeded.\n"},
             {"Received call from 'unit'; line_id=", "Transfer terminated, result = 0",
              std::string(kFinal) + "0\n"},
             [](Bed& b) {
                 ASSERT_TRUE(b.run.wait_console("Tout:"));
                 b.run.start_unit("sha256", {"--call", "sip:tool@" + b.run.server().address(),
                                             "--from-user", "4711"});
                 ASSERT_NE(b.run.wait_unit(20000), -1) << b.run.unit_log();
                 ASSERT_NE(b.run.unit_log().find("call ended (last status 603)"),
                           std::string::npos) << b.run.unit_log();
                 b.run.start_unit("sha256", {"--call", "sip:tool@" + b.run.server().address()});
             }},
        // Another caller gives up as soon as the tool rings, mostly before
        // the tool has even looked at the call (its decline may cross the
        // CANCEL, which the caller takes too): the countdown goes on and the
        // unit's call is answered. The caller sends no credentials: adapt it
        // (-au/-ap) when the server challenges INVITEs.
        Case{"WaitingModeOtherCallerCancels",
             [](Bed& b) { return with(b.run.account_args(), {"-w", "60", "unit",
                                       b.run.write("p.cfg", kOrvex).string()}); },
             0,
             {"\rTout: 60 sec   ", "\nIncoming call is answered\n",
              "\nParameters transfer succeeded.\n"},
             {"Received call from 'unit'; line_id=", std::string(kFinal) + "0\n"},
             [](Bed& b) {
                 ASSERT_TRUE(b.run.wait_console("Tout:"));
                 b.sipp.start("uac_cancel_at_ringing.xml", b.run.server().address(),
                              {"-s", "tool", "-key", "reason",
                               "SIP ;cause=487 ;text=\"Request Terminated\""});
                 ASSERT_EQ(b.sipp.wait(std::chrono::seconds(10)), 0) << b.sipp.errors();
                 ASSERT_TRUE(b.run.wait_console("Tout: 5", 10000)) << "the countdown goes on";
                 b.run.start_unit("sha256", {"--call", "sip:tool@" + b.run.server().address()});
             }},
        // A registration renewal (every 5 s with -e 10) during the countdown
        // does not end it: all 13 seconds are counted. 13, not a multiple of
        // 5, so that no renewal's answer comes with the end of the wait.
        Case{"WaitingModeRenewalKeepsCounting",
             [](Bed& b) { return with(b.run.account_args(), {"-e", "10", "-w", "13", "unit"}); },
             10,
             {"\rTout: 13 sec   ", "\rTout: 1 sec   \nWaiting time for incoming call has expired.\n",
              "\nParameters transfer failed.\n"},
             {"register {state:successfull", "SIP server registration ok",
              "register {state:successfull", "Waiting time for incoming call has expired.",
              std::string(kFinal) + "10\n"}},
        // The unit hangs up in the pause between its 'B' and the transfer:
        // the session ends as interrupted at once, without a frame's time-out.
        Case{"UnitHangsUpRightAfterB",
             [](Bed& b) {
                 b.run.start_unit("sha256", {"--hangup-after-b"});
                 return with(b.run.account_args(), {"unit", b.run.write("p.cfg", kOrvex).string()});
             },
             6,
             {"Initializing... ok.\n", "Data transfer... ", "\nParameters transfer failed.\n"},
             {"Programming mode ready", "Call interrupted by remote end.",
              "Transfer terminated, result = 2", std::string(kFinal) + "6\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A far end that answers without telephone-event: the wake-up digit cannot
// be sent, each attempt says so as a failed send (never as sent), the engine
// says once why, and the entry fails as with a silent unit (exit 7).
TEST(ToolMedia, WakeUpDigitWithoutTelephoneEventIsAFailedSend) {
    Bed b;
    UdpSocket far;  // the far end's media address: our RTP goes there
    b.sipp.start("uas_answer_no_telev.xml", {}, {"-key", "rtp_port", std::to_string(far.port())});
    ToolResult r = b.run.run_tool(with(b.run.account_args(), {"-i", "2", "sip:svc@" + b.sipp.address()}));
    EXPECT_EQ(r.exit_code, 7) << r.console << "\n--- log\n" << r.log;
    expect_in_order(r.console, {"Initializing... failed!\n", "\nParameters transfer failed.\n"},
                    "console");
    const std::string failed =
        "err  pjSIP phone] outgoing dtmf {digit : A} on call {call_id : 0} cannot be sent, the far "
        "end accepted no telephone-event.";
    expect_in_order(r.log, {"the far end accepted no telephone-event: no DTMF can be sent",
                            "Entering programming mode", failed, failed, std::string(kFinal) + "7\n"},
                    "log");
    EXPECT_EQ(r.log.find("pjSIP phone] outgoing dtmf {digit : A} on call {call_id : 0}\n"),
              std::string::npos)
        << "no digit is logged as sent:\n" << r.log;
    EXPECT_EQ(b.sipp.wait(std::chrono::seconds(10)), 0) << b.sipp.errors();
}

}  // namespace
