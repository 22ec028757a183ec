// URI checks as the phone layer and the tool use them.
#include <gtest/gtest.h>

#include "sipua/sipua.h"

TEST(VerifyUrl, AcceptsSipSipsTelBareOrNameAddrWhole) {
    const char* good[] = {
        "sip:unit@127.0.0.1",        "sip:unit@127.0.0.1:5060",  "sips:unit@example.com",
        "sip:127.0.0.1:5070",        "sip:1001@host;transport=udp",
        "tel:+1-555-0100",           "<sip:unit@host>",          "\"Unit 1\" <sip:unit@host>",
        "Unit <sip:unit@host:5062>", "SIP:unit@host",
    };
    for (const char* u : good) EXPECT_EQ(sipua_verify_url(u), 0) << u;
    const char* bad[] = {
        "",           "unit@host",           "sip:",          "sip:unit@",
        "http://x",   "sip:unit@host:99999", "sip:unit@host extra", "<sip:unit@host",
        "sip:u@h>",   "tel:",                "\"open <sip:u@h>", "sip:unit@host:5060:1",
    };
    for (const char* u : bad) EXPECT_NE(sipua_verify_url(u), 0) << u;
    EXPECT_NE(sipua_verify_url(nullptr), 0);
    EXPECT_NE(sipua_verify_sip_url("tel:+15550100"), 0);
}
