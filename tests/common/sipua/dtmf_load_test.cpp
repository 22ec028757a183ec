// Telephone events into many calls at once: sipp places a burst of calls and
// plays the same RFC 2833 capture (one SSRC, sequence numbers and timestamp
// for every call) into each, its packets reaching many sockets of the media
// thread together. Every call has its digit reported once, also when the
// calls come all within a fifth of a second and when each call slot is taken
// again by a later call (whose capture looks like the earlier call's repeat).
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "testbed/sipp_runner.h"

namespace {

using namespace std::chrono_literals;

// The digits of each incoming call in the order the calls came in; a call id
// taken again starts a new entry. A digit of no known call is an entry "?d".
std::vector<std::string> digits_per_call(const std::vector<EngineEvent>& events) {
    std::vector<std::string> calls;
    std::map<int, size_t> entry_of;  // call id -> its latest call's entry
    for (const EngineEvent& e : events) {
        if (e.kind == "incoming") {
            entry_of[e.id] = calls.size();
            calls.emplace_back();
        } else if (e.kind == "dtmf") {
            auto it = entry_of.find(e.id);
            if (it == entry_of.end())
                calls.push_back("?" + std::string(1, static_cast<char>(e.a)));
            else
                calls[it->second].push_back(static_cast<char>(e.a));
        }
    }
    return calls;
}

size_t ended_calls(const std::vector<EngineEvent>& events) {
    size_t n = 0;
    for (const EngineEvent& e : events)
        n += e.kind == "state" && e.a == SIPUA_INV_STATE_DISCONNECTED ? 1 : 0;
    return n;
}

class DtmfLoadTest : public EngineTest {};

TEST_F(DtmfLoadTest, EveryCallOfABurstHasItsDigitOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "sipp plays captures through a raw socket (root only)";
    struct Case {
        const char* name;
        unsigned max_calls;
        int calls;
        std::vector<std::string> pace;  // sipp's rate and limit of calls at once
    } cases[] = {
        {"40 calls within 200 ms", 64, 40, {"-r", "40", "-rp", "200"}},
        {"12 calls, 4 at a time, slots taken again", 4, 12, {"-r", "50", "-l", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.on_incoming = [](int, int call) {
            EXPECT_EQ(sipua_call_answer(call, 200, nullptr, nullptr), 0);
        };
        start_engine(c.max_calls);
        SippRunner caller;
        std::vector<std::string> args{"-s", "unit", "-m", std::to_string(c.calls)};
        args.insert(args.end(), c.pace.begin(), c.pace.end());
        caller.start("uac_dtmf_pcap.xml", "127.0.0.1:" + std::to_string(port), args);
        EXPECT_EQ(caller.wait(60s), 0) << caller.errors();
        EXPECT_TRUE(rec.wait([&](const std::vector<EngineEvent>& v) {
            return ended_calls(v) >= static_cast<size_t>(c.calls);
        }));
        EXPECT_EQ(digits_per_call(rec.all()), std::vector<std::string>(c.calls, "1"));
        EXPECT_EQ(sipua_destroy(), 0);
        running = false;
        rec.clear();
    }
}

}  // namespace
