// The far end's answer to the tool's call: a callee that answers the INVITE
// at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_expect.h"
#include "e2e_fixture.h"
#include "testbed/sipp_runner.h"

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
