// The benchmark runner's own measuring: the figures it takes from the tool's
// log and from /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "bench_process.h"
#include "bench_session.h"

namespace {

std::string line(const char* time, const char* text) {
    return std::string("[2026-12-16 00:00:") + time + " info x] " + text + "\n";
}

// Entry, a 4-digit frame with its 3-digit reply, a 3-digit frame that times
// out and is sent again; the unit paces at 60 ms.
std::string sample_log() {
    std::string t;
    t += line("01.000", "Registering to SIP server");
    t += line("01.100", "Call accepted");
    t += line("01.600", "outgoing dtmf {digit : A} on call {call_id : 0}");
    t += line("01.700", "incoming dtmf {digit : B} on line {call_id : 0}");
    t += line("02.700", "-> 'C01D'");
    t += line("02.700", "outgoing dtmf {digits : C} on call {call_id : 0}");
    t += line("03.100", "outgoing dtmf {digits : 0} on call {call_id : 0}");
    t += line("03.502", "outgoing dtmf {digits : 1} on call {call_id : 0}");
    t += line("03.903", "outgoing dtmf {digits : D} on call {call_id : 0}");
    t += line("03.978", "incoming dtmf {digit : C} on line {call_id : 0}");
    t += line("04.218", "incoming dtmf {digit : 0} on line {call_id : 0}");
    t += line("04.458", "incoming dtmf {digit : D} on line {call_id : 0}");
    t += line("05.468", "<- 'C0D'");
    t += line("05.468", "-> 'C6D'");
    t += line("05.468", "outgoing dtmf {digits : C} on call {call_id : 0}");
    t += line("05.868", "outgoing dtmf {digits : 6} on call {call_id : 0}");
    t += line("06.273", "outgoing dtmf {digits : D} on call {call_id : 0}");
    t += line("16.273", "Message response timeout!");
    t += line("16.273", "-> 'C6D'");
    t += line("16.273", "outgoing dtmf {digits : C} on call {call_id : 0}");
    t += line("16.673", "outgoing dtmf {digits : 6} on call {call_id : 0}");
    t += line("17.073", "outgoing dtmf {digits : D} on call {call_id : 0}");
    t += line("17.100", "Session terminated. Return value = 9");
    return t;
}

TEST(SessionLog, TimingAndBoundsFromTheToolsLog) {
    session_log r = session_parse_log(sample_log(), 60);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.frames_out, 3);
    EXPECT_EQ(r.digits_out, 10);
    EXPECT_EQ(r.frames_in, 1);
    EXPECT_EQ(r.digits_in, 3);
    EXPECT_EQ(r.timeouts, 1);
    EXPECT_EQ(r.entry_attempts, 1);
    // Gaps inside each frame only: not across the time-out between the two
    // transmissions, nor from the entry's 'A'.
    EXPECT_NEAR(r.digit_gap_ms, (400 + 402 + 401 + 400 + 405 + 400 + 400) / 7.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.digit_gap_max_ms, 405);
    EXPECT_DOUBLE_EQ(r.answer_latency_ms, 75 - 60);
    EXPECT_DOUBLE_EQ(r.answer_gap_ms, 240);
    EXPECT_DOUBLE_EQ(r.silence_late_ms, 10);
    EXPECT_DOUBLE_EQ(r.start_to_call_ms, 100);

    double sent = (3 + 2 + 2) * kDigitPauseMs + kTimeoutMs;
    double entry = kEntryPauseMs + kAfterEntryMs + 60;
    EXPECT_DOUBLE_EQ(r.bound_ms, sent + entry + 3 * 60 + kSilenceMs);
    // The reply's later digits at least one telephone event apart.
    EXPECT_DOUBLE_EQ(r.wire_bound_ms, sent + entry + 60 + 2 * kEventMs + kSilenceMs);
}

TEST(ProcessMemory, ReadsThisProcessFromProc) {
    std::vector<char> touched(4 << 20, 1);  // 4 MB resident, private
    long rss = bench_rss_kb(getpid());
    long hwm = bench_hwm_kb(getpid());
    bench_smaps m = bench_smaps_kb(getpid());
    EXPECT_GE(hwm, rss);
    EXPECT_GT(m.private_kb, 4000);
    EXPECT_GE(m.pss_kb, m.private_kb);
    EXPECT_LE(m.pss_kb, hwm);
    EXPECT_EQ(bench_hwm_kb(-1), 0);
    EXPECT_EQ(touched[touched.size() - 1], 1);
}

TEST(ProcessWait, QuitSendsSigtermAndKeepsTheMemorySeenBeforeTheExit) {
    bench_child c = bench_spawn({"sleep", "30"}, "", "/dev/null");
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    bench_usage u = bench_wait(c, std::chrono::seconds(10),
                               [until] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(u.status, 128 + SIGTERM);
    EXPECT_LT(u.wall_s, 5);
    EXPECT_GT(u.hwm_kb, 0);
    EXPECT_GT(u.pss_kb, 0);
    EXPECT_GT(u.private_kb, 0);
    EXPECT_LE(u.private_kb, u.pss_kb);
}

}  // namespace
