// Next hop of a request: numeric hosts as they stand, names through the
// system resolver with the route set entry libre is given; the same when the
// name was resolved ahead (off the loop), and a name resolved ahead is not
// taken for another.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "transport.h"

TEST(NextHop, NumericHostsNamesAndFailures) {
    struct Case {
        const char* uri;
        int err;
        const char* addr;   // "IP:PORT" when err is 0
        const char* route;  // route set entry, "" for none
    };
    const Case cases[] = {
        {"sip:127.0.0.1", 0, "127.0.0.1:5060", ""},
        {"sip:unit@127.0.0.1:5070;transport=tcp", 0, "127.0.0.1:5070", ""},
        {"sips:unit@127.0.0.1", 0, "127.0.0.1:5060", ""},  // refused later, as before
        // No port in the entry: libre's default for the transport holds (5061 for TLS).
        {"sip:localhost", 0, "127.0.0.1:5060", "sip:127.0.0.1"},
        {"sip:unit@localhost:5070", 0, "127.0.0.1:5070", "sip:127.0.0.1:5070"},
        {"sip:unit@LocalHost:5070;transport=tcp", 0, "127.0.0.1:5070",
         "sip:127.0.0.1:5070;transport=tcp"},
        {"sip:unit@localhost;transport=tls", 0, "127.0.0.1:5060", "sip:127.0.0.1;transport=tls"},
        {"sip:unit@[::1]:5060", EINVAL, nullptr, ""},  // IPv4 only
        {"tel:+15550100", EINVAL, nullptr, ""},
        {"sip:unit@nonexistent.invalid", EADDRNOTAVAIL, nullptr, ""},
        {"sips:unit@localhost", EPROTONOSUPPORT, nullptr, ""},
    };
    enum Ahead { kNone, kOwn, kOther };
    for (Ahead mode : {kNone, kOwn, kOther})
    for (const Case& c : cases) {
        const char* how[] = {"", " resolved ahead", " another name resolved ahead"};
        SCOPED_TRACE(std::string(c.uri) + how[mode]);
        std::optional<sipua::ResolveAhead> ahead;
        if (mode == kOwn) ahead.emplace(c.uri);
        if (mode == kOther)
            ahead.emplace(std::strstr(c.uri, "localhost") || std::strstr(c.uri, "LocalHost")
                              ? "sip:nonexistent.invalid"
                              : "sip:localhost");
        sa addr;
        std::string route = "stale";
        EXPECT_EQ(sipua::next_hop(c.uri, &addr, &route), c.err);
        EXPECT_EQ(route, c.route);
        if (c.err) continue;
        char buf[64];
        re_snprintf(buf, sizeof buf, "%J", &addr);
        EXPECT_STREQ(buf, c.addr);
    }
}
