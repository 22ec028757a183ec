// The bounded log of refused sources, on a clock of the test's own: each of
// the first 64 sources named once; after them one line a minute at most,
// with how many more were refused and the newest of them, so that spoofed
// sources sent first cannot hide a later one; a pending line at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refused_log.h"

namespace {

using sipua::RefusedLog;

sa addr(const std::string& ip, uint16_t port = 5060) {
    sa a;
    sa_set_str(&a, ip.c_str(), port);
    return a;
}

std::string spoofed(int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); }

class RefusedLogTest : public ::testing::Test {
protected:
    uint64_t now = 1000;
    std::vector<std::string> lines;
    RefusedLog log{[this](const std::string& l) { lines.push_back(l); }, [this] { return now; }};

    // The 64 sources the log names, each twice from another port.
    void fill_named() {
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < RefusedLog::kNamed; ++i)
                log.note(addr(spoofed(static_cast<int>(i)), static_cast<uint16_t>(5060 + round)), "INVITE");
        ASSERT_EQ(lines.size(), RefusedLog::kNamed);
        lines.clear();
    }
};

TEST_F(RefusedLogTest, NamesEachOfTheFirstSourcesOnce) {
    log.note(addr("192.0.2.7"), "INVITE");
    log.note(addr("192.0.2.7", 40000), "OPTIONS");
    log.note(addr("192.0.2.8"), "STUN");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SIP: INVITE from 192.0.2.7:5060 refused, not the account's server: no answer "
                        "given (further requests from this address are not logged)");
    EXPECT_EQ(lines[1].rfind("SIP: STUN from 192.0.2.8:5060 refused", 0), 0u) << lines[1];
    log.flush();
    EXPECT_EQ(lines.size(), 2u) << "nothing was pending";
}

TEST_F(RefusedLogTest, AfterTheNamedSourcesTheNewestIsShownOnceAMinute) {
    fill_named();
    // The real source after the spoofed ones: shown at once.
    log.note(addr("192.0.2.50"), "INVITE");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SIP: 1 more requests refused from sources not named, the latest INVITE from "
                        "192.0.2.50:5060 (at most one such line a minute)");

    // Within the minute: counted, not written; a named source is not counted.
    struct Step {
        uint64_t at;
        const char* ip;
        size_t lines;  // written so far
    } steps[] = {
        {1000, "198.51.100.1", 1}, {30000, "198.51.100.2", 1}, {30000, "10.0.0.1", 1},
        {60999, "198.51.100.3", 1}, {61000, "198.51.100.4", 2}, {61001, "198.51.100.5", 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ip);
        now = s.at;
        log.note(addr(s.ip), "OPTIONS");
        EXPECT_EQ(lines.size(), s.lines);
    }
    EXPECT_EQ(lines[1], "SIP: 4 more requests refused from sources not named, the latest OPTIONS from "
                        "198.51.100.4:5060 (at most one such line a minute)");

    // The engine's end writes what is pending, once.
    log.flush();
    log.flush();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "SIP: 1 more requests refused from sources not named, the latest OPTIONS from "
                        "198.51.100.5:5060 (at most one such line a minute)");
}

TEST_F(RefusedLogTest, AFloodOfNewSourcesWritesABoundedLog) {
    fill_named();
    for (int i = 0; i < 100000; ++i) {
        now += 1;  // 100 s in all
        log.note(addr(spoofed(1000 + i % 60000)), "INVITE");
    }
    EXPECT_EQ(lines.size(), 2u);  // at once, and a minute later
    log.flush();
    EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
