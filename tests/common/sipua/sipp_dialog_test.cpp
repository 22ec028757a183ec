// Inside a call, against sipp as the far end: the Allow of our 200 to the
// far end's re-INVITE.
#include "sipp_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST_F(SippTest, AnswerToTheFarEndsReInviteCarriesAllow) {
    start_engine();
    SippRunner callee;
    callee.start("uas_reinvite.xml");
    int call = dial(callee);
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_CONFIRMED)) << callee.messages();
    ASSERT_TRUE(reached(call, SIPUA_INV_STATE_DISCONNECTED)) << callee.messages();
    EXPECT_EQ(callee.wait(5s), 0) << callee.errors() << callee.messages();
    std::string ok = message_with(callee.messages(), {"SIP/2.0 200 OK", "CSeq: 1 INVITE\r\n"});
    ASSERT_FALSE(ok.empty()) << callee.messages();
    EXPECT_NE(ok.find(kAllow), std::string::npos) << ok;
    EXPECT_EQ(ok.find("\r\nAllow:"), ok.rfind("\r\nAllow:")) << ok;
    EXPECT_NE(ok.find("\r\n\r\nv=0"), std::string::npos) << ok;  // the header block is whole
}

}  // namespace
