// The server transaction of an incoming INVITE against a sipp caller that
// loses the first final answer (a 487 after its CANCEL, or the callee's 486):
// the INVITE's retransmission is answered again instead of becoming a new
// call, the answer is repeated on the retransmission timer until the ACK, and
// the ACK ends it without a report.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "engine_fixture.h"
#include "testbed/sipp_runner.h"

namespace {

using namespace std::chrono_literals;

// One entry of sipp's message log: sent or received, its first line, its
// To tag and when (seconds of the day).
struct Logged {
    bool received = false;
    std::string first_line, to_tag;
    double at = 0;
};

// Each entry is a stamp line ("2026-12-16 05:40:35.034602"), a line "UDP
// message sent (N bytes):" or "... received [N] bytes :", a blank line and
// the message.
std::vector<Logged> parse_messages(const std::string& log) {
    static const std::string kSep = "----------------------------------------------- ";
    std::vector<Logged> out;
    for (size_t pos = log.find(kSep); pos != std::string::npos;) {
        size_t next = log.find(kSep, pos + kSep.size());
        std::string m = log.substr(pos + kSep.size(), next == std::string::npos
                                                           ? std::string::npos
                                                           : next - pos - kSep.size());
        pos = next;
        Logged l;
        int h = 0, mi = 0;
        double s = 0;
        size_t stamp = m.find(' ');
        size_t kind = m.find('\n');
        size_t body = m.find("\n\n");
        if (stamp == std::string::npos || body == std::string::npos ||
            std::sscanf(m.c_str() + stamp, "%d:%d:%lf", &h, &mi, &s) != 3)
            continue;
        l.at = h * 3600.0 + mi * 60.0 + s;
        l.received = m.substr(kind, body - kind).find(" received ") != std::string::npos;
        l.first_line = m.substr(body + 2, m.find_first_of("\r\n", body + 2) - body - 2);
        size_t to = m.find("\nTo:", body);
        size_t tag = m.find(";tag=", to);
        if (to != std::string::npos && tag < m.find('\n', to + 1))
            l.to_tag = m.substr(tag + 5, m.find_first_of(";\r\n", tag + 5) - tag - 5);
        out.push_back(l);
    }
    return out;
}

// Set before each run, read by the engine's callback on its thread.
std::atomic<bool> g_ring{false};
std::atomic<unsigned> g_reject{0};

std::mutex g_log_mu;
std::vector<std::string> g_log_lines;
void keep_log_line(int, const char* data, int len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log_lines.emplace_back(data, static_cast<size_t>(len));
}

class UasTransactionTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        rec.on_incoming = [](int, int call) {
            if (g_ring.load()) {
                EXPECT_EQ(sipua_call_answer(call, 180, nullptr, nullptr), 0);
            }
            if (unsigned code = g_reject.load()) {
                EXPECT_EQ(sipua_call_answer(call, code, nullptr, nullptr), 0);
            }
        };
    }
    size_t count(const std::string& kind, int a = -1) {
        size_t n = 0;
        for (auto& e : rec.all()) n += (e.kind == kind && (a < 0 || e.a == a)) ? 1 : 0;
        return n;
    }
};

TEST_F(UasTransactionTest, LostFinalAnswerIsRepeatedUntilTheAckAndNoNewCallComes) {
    log_cb = keep_log_line;
    start_engine();
    struct Case {
        const char* name;
        const char* scenario;
        bool ring;
        unsigned reject;  // the callee's answer; 0: the caller cancels
        std::string final_line;
    } cases[] = {
        {"cancelled before any answer", "uac_cancel_487_lost.xml", false, 0,
         "SIP/2.0 487 Request Terminated"},
        {"cancelled while ringing", "uac_cancel_487_lost.xml", true, 0,
         "SIP/2.0 487 Request Terminated"},
        {"rejected before any answer", "uac_busy_lost.xml", false, 486, "SIP/2.0 486 Busy Here"},
        {"rejected after ringing", "uac_busy_lost.xml", true, 486, "SIP/2.0 486 Busy Here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log_lines.clear();
        }
        g_ring.store(c.ring);
        g_reject.store(c.reject);
        SippRunner caller;
        // -nr: sipp would otherwise take a repeated final answer for its own
        // retransmission case and send the INVITE again for each.
        caller.start(c.scenario, "127.0.0.1:" + std::to_string(port), {"-s", "unit", "-nr"});
        EXPECT_EQ(caller.wait(20s), 0) << caller.errors() << caller.messages();

        // One call, one end; a cancelled one reports its CANCEL once. The
        // ACK is taken by the transaction, not left unhandled.
        EXPECT_EQ(count("incoming"), 1u);
        EXPECT_EQ(count("state", SIPUA_INV_STATE_DISCONNECTED), 1u);
        EXPECT_EQ(count("tsx", SIPUA_CANCEL_METHOD), c.reject ? 0u : 1u);
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            for (auto& l : g_log_lines) EXPECT_EQ(l.find("unhandled"), std::string::npos) << l;
        }

        // Before the ACK: the lost answer, the answer to the INVITE's
        // retransmission and at least one from the timer (its first after
        // 500 ms); none after the ACK.
        std::vector<Logged> log = parse_messages(caller.messages());
        size_t before = 0, after = 0;
        bool acked = false;
        double first = -1, last = -1;
        std::string cancel_tag;
        for (const Logged& l : log) {
            if (!l.received && l.first_line.rfind("ACK ", 0) == 0) acked = true;
            if (l.received && l.first_line == "SIP/2.0 200 OK") cancel_tag = l.to_tag;
            if (!l.received || l.first_line != c.final_line) continue;
            // The CANCEL's 200 and the final answer carry one To tag.
            if (!c.reject) {
                EXPECT_EQ(l.to_tag, cancel_tag);
            }
            if (acked) {
                ++after;
                continue;
            }
            ++before;
            if (first < 0) first = l.at;
            last = l.at;
        }
        EXPECT_TRUE(acked) << caller.messages();
        EXPECT_GE(before, 3u) << caller.messages();
        EXPECT_EQ(after, 0u) << caller.messages();
        double gap = last - first;
        if (gap < 0) gap += 24 * 3600;  // across midnight
        EXPECT_GE(gap, 0.4) << caller.messages();
    }
    g_ring.store(false);
    g_reject.store(0);
}

}  // namespace
