// A registrar's answer read for our binding: our Contact among the other
// devices' (user, host and port as we wrote them, a missing port as the
// default), the fallbacks when none is ours, unreadable or huge numbers, and
// the Min-Expires of a 423.
#include <gtest/gtest.h>

#include <string>

#include "reg_binding.h"
#include "sip_text.h"

namespace {

sipua::OwnContact own(const char* user, const char* addr) {
    sipua::OwnContact c;
    c.user = user;
    pl text;
    pl_set_str(&text, addr);
    // The address text is streamed into the failure message so that a case whose address does not
    // decode names itself.
    EXPECT_EQ(sa_decode(&c.addr, text.p, text.l), 0) << addr;
    c.sent = true;
    return c;
}

TEST(RegBinding, GrantedExpiryIsOursWhereverListed) {
    struct Case {
        const char* what;
        const char* user;
        const char* addr;  // our Contact's address
        // Raw header lines, each ending in CRLF; an empty text gives a 200 with no Contact and no
        // Expires.
        const char* headers;
        uint32_t granted;  // asked: 300
    };
    const Case cases[] = {
        {"other device first", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@192.0.2.7:5070>;expires=3600\r\n"
         "Contact: <sip:tool@127.0.0.1:5070>;expires=120\r\n", 120},
        {"same host, other port, one header", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@127.0.0.1:5071>;expires=1800, "
         "<sip:tool@127.0.0.1:5070>;expires=60\r\n", 60},
        {"other user at our address", "tool", "127.0.0.1:5070",
         "Contact: <sip:unit@127.0.0.1:5070>;expires=1800\r\nExpires: 90\r\n", 90},
        {"no port: 5060", "tool", "127.0.0.1:5060",
         "Contact: <sip:tool@127.0.0.1>;expires=45\r\n", 45},
        {"no port over TLS: 5061", "tool", "127.0.0.1:5061",
         "Contact: <sip:tool@127.0.0.1;transport=TLS>;expires=46\r\n", 46},
        {"no port, sips: 5061", "tool", "127.0.0.1:5061",
         "Contact: <sips:tool@127.0.0.1>;expires=44\r\n", 44},
        {"IPv6", "tool", "[::1]:5070", "Contact: <sip:tool@[0:0::1]:5070>;expires=47\r\n", 47},
        {"a host name is not ours", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@localhost:5070>;expires=48\r\n", 300},
        {"no user part", "", "127.0.0.1:5070",
         "Contact: <sip:tool@127.0.0.1:5070>;expires=10\r\n"
         "Contact: <sip:127.0.0.1:5070>;expires=49\r\n", 49},
        {"ours without expires: the header", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@127.0.0.1:5070>\r\nExpires: 50\r\n", 50},
        {"ours unreadable: the header", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@127.0.0.1:5070>;expires=12x\r\nExpires: 51\r\n", 51},
        {"unreadable header: asked", "tool", "127.0.0.1:5070", "Expires: -1\r\n", 300},
        {"none listed: asked", "tool", "127.0.0.1:5070", "", 300},
        {"ours 0 wins over the header", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@127.0.0.1:5070>;expires=0\r\nExpires: 3600\r\n", 0},
        {"Expires 0, no Contact", "tool", "127.0.0.1:5070", "Expires: 0\r\n", 0},
        {"beyond 32 bits", "tool", "127.0.0.1:5070",
         "Contact: <sip:tool@127.0.0.1:5070>;expires=99999999999999999999\r\n", UINT32_MAX},
    };
    // SCOPED_TRACE labels any failure with the case's name, since all the cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d(response("200 OK", c.headers));
        // A response that fails to decode is an ASSERT, so it ends the whole test rather than only
        // this case.
        ASSERT_NE(d.msg, nullptr);
        EXPECT_EQ(sipua::granted_expiry(d.msg, own(c.user, c.addr), 300), c.granted);
    }
    // Nothing sent yet: nothing listed is ours.
    Decoded d(response("200 OK", "Contact: <sip:tool@127.0.0.1:5070>;expires=7\r\n"));
    ASSERT_NE(d.msg, nullptr);
    // A default OwnContact was never sent, so even the matching Contact with expires=7 is ignored
    // and the asked 300 comes back.
    EXPECT_EQ(sipua::granted_expiry(d.msg, sipua::OwnContact{}, 300), 300u);
}

// Min-Expires is read as decimal, so 0600 gives 600. A missing or non-numeric value gives 0. The
// value 4294967296, one past 32 bits, saturates to UINT32_MAX instead of wrapping to 0.
TEST(RegBinding, MinExpiresOfA423) {
    const struct {
        const char* headers;
        uint32_t min;
    } cases[] = {
        {"Min-Expires: 600\r\n", 600},
        {"Min-Expires: 0600\r\n", 600},
        {"", 0},
        {"Min-Expires: ten\r\n", 0},
        {"Min-Expires: 4294967296\r\n", UINT32_MAX},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.headers);
        // Each case is wrapped in a 423 status line, the answer that carries Min-Expires.
        Decoded d(response("423 Interval Too Brief", c.headers));
        ASSERT_NE(d.msg, nullptr);
        EXPECT_EQ(sipua::min_expires(d.msg), c.min);
    }
}

}  // namespace
