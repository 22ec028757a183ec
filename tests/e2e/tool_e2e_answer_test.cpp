// The far end at the edges of the call: a callee that answers the INVITE at
// once, and a unit that hangs up on the wake-up 'A'.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_expect.h"
#include "e2e_fixture.h"
#include "testbed/sipp_runner.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// sipp answers each INVITE with 200 straight away, with no provisional
// response: the answer can come back before the engine's make_call has even
// returned to the tool. Every session must see it (sipp sends no 'B', so
// each then ends at the wake-up with its one attempt).
TEST(ToolCallOut, AFarEndThatAnswersAtOnceIsSeenInEverySession) {
    constexpr int kSessions = 10;
    E2eRun run;
    SippRunner callee;
    callee.start("uas_answer_at_once.xml", {}, {"-m", std::to_string(kSessions)});
    std::vector<std::string> args = run.account_args();
    for (const char* a : {"-i", "1"}) args.push_back(a);
    args.push_back("sip:unit@" + callee.address());
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        ToolResult r = run.run_tool(args);
        EXPECT_EQ(r.exit_code, 7) << r.console;
        expect_in_order(r.console,
                        {"'... ok.\nWaiting for remote party... ok.\n", "Initializing... failed!\n"},
                        "console");
        if (HasFailure()) break;
    }
    EXPECT_EQ(callee.wait(std::chrono::seconds(30)), 0) << callee.errors();
}

// The unit hangs up on the first 'A': the wake-up ends as soon as the call
// does, not after all its attempts on a call that is gone.
TEST(ToolWakeUp, EndsAsSoonAsTheUnitHangsUp) {
    constexpr int kAttempts = 10;
    E2eRun run;
    run.start_unit("sha256", {"--hangup-on-a"});
    std::vector<std::string> args = run.account_args();
    args.push_back("-i");
    args.push_back(std::to_string(kAttempts));
    args.push_back("unit");
    ToolResult r = run.run_tool(args);
    std::string context = r.console + "\n--- log\n" + r.log + "\n--- unit\n" + run.unit_log();
    EXPECT_EQ(r.exit_code, 7) << context;
    expect_in_order(r.console, {"Initializing... failed!\n", "\nParameters transfer failed.\n"},
                    "console");
    expect_in_order(r.log,
                    {"Entering programming mode", "outgoing dtmf {digit : A}",
                     "Call interrupted by remote end.", "err  ovconfig] failed!", "Call hangup",
                     "Session terminated. Return value = 7\n"},
                    "log");
    // Each attempt logs one line, sent or not.
    size_t attempts = count(r.log, "outgoing dtmf {digit : A}");
    EXPECT_GE(attempts, 1u) << context;
    EXPECT_LT(attempts, static_cast<size_t>(kAttempts)) << context;
    EXPECT_EQ(count(r.log, "cannot be sent, call is not confirmed"), 0u) << context;
    run.wait_unit();
    EXPECT_NE(run.unit_log().find("hangs up: on the wake-up 'A'"), std::string::npos)
        << run.unit_log();
}
