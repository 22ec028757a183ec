// The benchmark runner's own measuring: the figures it takes from the tool's
// log and from /proc, and how a run's figures are judged against the goals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "bench_process.h"
#include "bench_report.h"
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
    std::vector<char> touched(4 << 20, 1);  // 4 MB resident, private, anonymous
    bench_status st = bench_status_kb(getpid());
    bench_smaps m = bench_smaps_kb(getpid());
    EXPECT_GE(st.hwm_kb, st.rss_kb);
    EXPECT_GT(st.anon_kb, 4000);
    EXPECT_LT(st.anon_kb, st.rss_kb);  // the rest: the program's and its libraries' files
    EXPECT_GT(m.private_kb, 4000);
    EXPECT_GE(m.pss_kb, m.private_kb);
    EXPECT_LE(m.pss_kb, st.hwm_kb);
    bench_status none = bench_status_kb(-1);
    EXPECT_EQ(none.rss_kb + none.hwm_kb + none.anon_kb, 0);
    EXPECT_EQ(touched[touched.size() - 1], 1);
}

// Each figure from its own line: RssAnon is not RssFile or RssShmem, and a
// key at the very start of the text counts.
TEST(ProcessMemory, StatusFiguresFromTheirOwnLines) {
    bench_status s = bench_status_of(
        "VmHWM:\t    8564 kB\nVmRSS:\t    8400 kB\nRssFile:\t    7000 kB\n"
        "RssShmem:\t       0 kB\nRssAnon:\t    1248 kB\nVmSwap:\t       0 kB\n");
    EXPECT_EQ(s.hwm_kb, 8564);
    EXPECT_EQ(s.rss_kb, 8400);
    EXPECT_EQ(s.anon_kb, 1248);
    EXPECT_EQ(bench_status_of("Name:\tx\nRssFile:\t 7000 kB\n").anon_kb, 0);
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
    EXPECT_GT(u.anon_kb, 0);
    EXPECT_LE(u.anon_kb, u.hwm_kb);
    EXPECT_GT(u.private_kb, 0);
    EXPECT_LE(u.private_kb, u.pss_kb);
}

// A full run's figures: one 4-parameter session within its event bound, the
// two peers beside it, the waiting tool, a clean load run and checksum
// engines far slower than the libraries'.
bench_results judged_run() {
    bench_results r;
    session_result s;
    s.plan = {"sha256", 4, 60, "session"};
    s.exit_code = 0;
    s.kept_ok = true;
    s.log.ok = true;
    s.log.wire_bound_ms = 58000;
    s.usage.wall_s = 59;
    s.usage.hwm_kb = 8600;  // above the peers': shared libraries decide it
    r.sessions.push_back(s);
    r.reference = 0;
    r.peer_on = true;
    r.peers_beside_session = true;
    for (peer_source src : {PEER_SILENT_FILE, PEER_HIGH_TONE}) {
        peer_result p;
        p.source = src;
        p.ran = true;
        p.usage.wall_s = 59;
        p.usage.hwm_kb = 8100;
        r.peers.push_back(p);
    }
    r.idle_on = true;
    r.idle.seconds = 60;
    r.idle.exit_code = 10;
    r.idle.usage.wall_s = 60;
    r.idle.usage.user_s = 0.15;
    load_result l;
    l.rate = 200;
    l.offered = 1000;
    l.completed = 1000;
    r.loads.push_back(l);
    r.micro_on = true;
    r.micro["BM_sha256_own/1048576"].bytes_per_s = 1;
    r.micro["BM_sha256_openssl/1048576"].bytes_per_s = 10;
    r.micro["BM_crc32_own/1048576"].bytes_per_s = 1;
    r.micro["BM_crc32_zlib/1048576"].bytes_per_s = 40;
    r.micro["BM_log_printf"].items_per_s = 1;
    r.micro["BM_fprintf_fflush"].items_per_s = 2;
    return r;
}

const bench_goal* goal_starting(const bench_report& rep, const std::string& start) {
    for (const auto& g : rep.goals)
        if (g.text.rfind(start, 0) == 0) return &g;
    return nullptr;
}

// The goals are the project's: session time against the event bound, CPU
// against the silent peer and anonymous memory against the tone peer in the
// same window, the waiting tool's CPU, no failed call under load. Pss, peak
// VmHWM and the checksum and log speeds decide nothing.
TEST(ReportGoals, JudgedOnTheProjectsFigures) {
    struct Case {
        const char* name;
        double ours_cpu_s, file_cpu_s;  // the tone peer's CPU stays above both
        long ours_anon, tone_anon, ours_pss, tone_pss;
        bool cpu_met, memory_met;
    } cases[] = {
        {"below both peers", 0.7, 0.9, 1248, 1648, 1600, 2100, true, true},
        {"Pss above the peer's, anonymous memory below", 0.7, 0.9, 1248, 1648, 2600, 2100,
         true, true},
        {"anonymous memory above, Pss below", 0.7, 0.9, 1700, 1648, 1600, 2100, true, false},
        {"CPU above the silent peer's", 1.0, 0.9, 1248, 1648, 1600, 2100, false, true},
        {"no anonymous figure", 0.7, 0.9, 0, 1648, 1600, 2100, true, false},
    };
    for (const auto& c : cases) {
        bench_results r = judged_run();
        r.sessions[0].usage.user_s = c.ours_cpu_s;
        r.sessions[0].usage.anon_kb = c.ours_anon;
        r.sessions[0].usage.pss_kb = c.ours_pss;
        r.peers[0].usage.user_s = c.file_cpu_s;
        r.peers[0].usage.anon_kb = 3100;  // the silent file's samples: never compared
        r.peers[1].usage.user_s = 5;
        r.peers[1].usage.anon_kb = c.tone_anon;
        r.peers[1].usage.pss_kb = c.tone_pss;
        bench_report rep = report_results(r);
        std::vector<std::string> texts;
        for (const auto& g : rep.goals) texts.push_back(g.text.substr(0, g.text.find(' ', 9)));
        EXPECT_EQ(texts, (std::vector<std::string>{"session wall", "session CPU",
                                                   "session anonymous", "waiting with",
                                                   "no failed"}))
            << c.name;
        for (const char* g : {"session wall", "waiting with", "no failed"}) {
            ASSERT_NE(goal_starting(rep, g), nullptr) << c.name << ": " << g;
            EXPECT_TRUE(goal_starting(rep, g)->met) << c.name << ": " << g;
        }
        const bench_goal* cpu = goal_starting(rep, "session CPU");
        const bench_goal* mem = goal_starting(rep, "session anonymous");
        ASSERT_TRUE(cpu && mem) << c.name;
        EXPECT_EQ(cpu->met, c.cpu_met) << c.name << ": " << cpu->figure;
        EXPECT_EQ(mem->met, c.memory_met) << c.name << ": " << mem->figure;
        EXPECT_EQ(mem->figure, std::to_string(c.ours_anon) + " KB vs " +
                                   std::to_string(c.tone_anon) + " KB")
            << c.name;
        EXPECT_NE(rep.markdown.find("| " + std::to_string(c.ours_anon) + " "), std::string::npos)
            << c.name << ": the anonymous memory is shown beside Pss";
        EXPECT_NE(rep.markdown.find("For information (not goals)"), std::string::npos);
    }
}

// The other goals fail on their own figures; a smoke run judges nothing.
TEST(ReportGoals, EachGoalMissedByItsOwnFigure) {
    struct Case {
        const char* name;
        void (*spoil)(bench_results*);
        const char* missed;
    } cases[] = {
        {"session 3 % over its event bound",
         [](bench_results* r) { r->sessions[0].usage.wall_s = 58 * 1.03; }, "session wall"},
        {"session failed", [](bench_results* r) { r->sessions[0].exit_code = 9; }, "session wall"},
        {"waiting tool at 2 % CPU", [](bench_results* r) { r->idle.usage.sys_s = 1.2; },
         "waiting with"},
        {"waiting tool ended otherwise", [](bench_results* r) { r->idle.exit_code = 0; },
         "waiting with"},
        {"one failed call at 200/s", [](bench_results* r) { r->loads[0].failed = 1; },
         "no failed"},
    };
    for (const auto& c : cases) {
        bench_results r = judged_run();
        r.sessions[0].usage.anon_kb = r.peers[1].usage.anon_kb = 1000;
        c.spoil(&r);
        bench_report rep = report_results(r);
        for (const auto& g : rep.goals)
            EXPECT_EQ(g.met, g.text.rfind(c.missed, 0) != 0) << c.name << ": " << g.text;
        r.smoke = true;
        EXPECT_TRUE(report_results(r).goals.empty()) << c.name;
    }
}

}  // namespace
