/*
 * Turns the benchmark's results into three texts built side by side: aligned pipe tables printed
 * to standard output, the same tables appended to a markdown string, and a JSON document assembled
 * by hand. report_results opens the JSON object with the machine fields. The sessions, peer, load
 * and micro sections then run in that order, each appending members that start with a comma. Each
 * section may also add failures to the report's problems and goals or notes to one shared verdict.
 * The JSON is closed only at the end, and the goals table is built only on runs that are not smoke
 * runs.
 */
#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Quotes and backslashes get a backslash before them. Any byte below 0x20, a newline or tab
// included, becomes one space, so the result never needs a control escape. The unsigned cast lets
// bytes from 0x80 up pass unchanged.
std::string json_str(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (static_cast<unsigned char>(c) < 0x20) { o += ' '; continue; }
        o += c;
    }
    return o + "\"";
}

// Fixed point with prec decimals: num(2.0) is "2.000" and num(1.23456, 2) is "1.23".
std::string num(double v, int prec = 3) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}

std::string kb(long v) { return std::to_string(v); }

double cpu_s(const bench_usage& u) { return u.user_s + u.sys_s; }
// CPU share of wall time: 0.3 s user plus 0.1 s system over 2 s of wall gives 20. A zero wall, as
// for a child never reaped, gives 0 instead of a division by zero.
double cpu_pct(const bench_usage& u) { return u.wall_s > 0 ? 100 * cpu_s(u) / u.wall_s : 0; }

// The memory and CPU figures of one process, as JSON members.
std::string usage_json(const bench_usage& u) {
    // Members only, with no braces: callers put them inside their own object.
    return "\"wall_s\": " + num(u.wall_s) + ", \"user_s\": " + num(u.user_s) +
           ", \"sys_s\": " + num(u.sys_s) + ", \"hwm_kb\": " + kb(u.hwm_kb) +
           ", \"pss_kb\": " + kb(u.pss_kb) + ", \"anon_kb\": " + kb(u.anon_kb) +
           ", \"private_kb\": " + kb(u.private_kb) +
           ", \"ru_maxrss_kb\": " + kb(u.max_rss_kb);
}

// A pipe table: printed aligned, and the same text kept for the markdown file.
struct table {
    std::vector<std::vector<std::string>> rows;
    void add(std::vector<std::string> r) { rows.push_back(std::move(r)); }
    // Each column is as wide as its longest cell over all rows, header included, and cells are
    // padded with spaces on the right. A header "run" over a cell "session" makes the column 7
    // wide, so the header gets four spaces. The separator after the first row gives each column
    // its width plus 2 dashes, for the space on either side of a cell. A row with fewer cells
    // simply ends early.
    std::string text() const {
        std::vector<size_t> w;
        for (auto& r : rows)
            for (size_t i = 0; i < r.size(); ++i) {
                if (w.size() <= i) w.push_back(0);
                w[i] = std::max(w[i], r[i].size());
            }
        std::string out;
        for (size_t k = 0; k < rows.size(); ++k) {
            std::string line = "|";
            for (size_t i = 0; i < rows[k].size(); ++i)
                line += " " + rows[k][i] + std::string(w[i] - rows[k][i].size(), ' ') + " |";
            out += line + "\n";
            if (k == 0) {
                std::string sep = "|";
                for (size_t x : w) sep += std::string(x + 2, '-') + "|";
                out += sep + "\n";
            }
        }
        return out;
    }
    // Printed and stored from the same text, so the console and the markdown agree; rep must not
    // be null.
    void emit(const std::string& title, bench_report* rep) const {
        std::string t = text();
        std::printf("\n%s\n%s", title.c_str(), t.c_str());
        rep->markdown += title + "\n\n" + t + "\n";
    }
};

// The project's goals as this run met them, and the figures shown beside
// them for information only.
struct verdict {
    std::vector<bench_goal> goals;
    std::vector<std::vector<std::string>> info;  // figure, value, why it is no goal
    // goal records a pass or miss already judged by the caller; note records a figure that is
    // shown but never judged.
    void goal(std::string text, std::string figure, bool met) {
        goals.push_back({std::move(text), std::move(figure), met});
    }
    void note(std::string what, std::string value, std::string why) {
        info.push_back({std::move(what), std::move(value), std::move(why)});
    }
};

// Fills the sessions table and JSON array and judges the wall-time goal. Bounds arrive in ms and
// are turned into seconds, and a zero bound gives a ratio of 0. A session counts as good only with
// exit 0, a readable log and every parameter kept. Any other session is listed as a problem and
// shown with its exit code marked by "!".
void report_sessions(const bench_results& r, bench_report* rep, verdict* v) {
    table ts;
    ts.add({"run", "model", "params", "pace ms", "exit", "wall s", "event bound s", "ratio",
            "nominal bound s", "nominal ratio", "CPU s", "CPU %", "peak VmHWM KB", "Pss KB",
            "anon KB", "private KB", "digits out/in"});
    rep->json += ",\n  \"sessions\": [";
    bool ratio_ok = true, judged = false;
    double worst_ratio = 0;
    long hwm_max = 0;
    for (size_t i = 0; i < r.sessions.size(); ++i) {
        const session_result& s = r.sessions[i];
        double wall = s.usage.wall_s, bound = s.log.bound_ms / 1000;
        double wb = s.log.wire_bound_ms / 1000;
        double ratio = bound > 0 ? wall / bound : 0, wratio = wb > 0 ? wall / wb : 0;
        bool good = s.exit_code == 0 && s.log.ok && s.kept_ok;
        if (!good)
            rep->problems.push_back("session " + std::to_string(i) + " (" + s.plan.model + ", " +
                                    std::to_string(s.plan.params) + " params): exit " +
                                    std::to_string(s.exit_code) +
                                    (s.log.ok ? "" : ", log unreadable") +
                                    (s.kept_ok ? "" : ", the unit did not keep every parameter"));
        // Only rows labelled "session" are judged. A wall of 10.15 s against an event bound of
        // 10.00 s gives 1.015 and passes, while 10.25 s gives 1.025 and fails. The worst ratio
        // comes from these rows only, but the peak VmHWM is taken over all rows.
        if (s.plan.label == "session") {
            judged = true;
            ratio_ok = ratio_ok && good && wratio <= 1.02;
            worst_ratio = std::max(worst_ratio, wratio);
        }
        hwm_max = std::max(hwm_max, s.usage.hwm_kb);
        ts.add({s.plan.label, s.plan.model, std::to_string(s.plan.params),
                std::to_string(s.plan.pace_ms), good ? "0" : std::to_string(s.exit_code) + "!",
                num(wall, 2), num(wb, 2), num(wratio, 3), num(bound, 2), num(ratio, 3),
                num(cpu_s(s.usage), 2), num(cpu_pct(s.usage), 2), kb(s.usage.hwm_kb),
                kb(s.usage.pss_kb), kb(s.usage.anon_kb), kb(s.usage.private_kb),
                std::to_string(s.log.digits_out) + "/" + std::to_string(s.log.digits_in)});
        // The first element has no leading comma and the rest start with one, so the array stays
        // valid JSON.
        rep->json += std::string(i ? "," : "") + "\n    {\"run\": " + json_str(s.plan.label) +
                     ", \"model\": " + json_str(s.plan.model) +
                     ", \"params\": " + std::to_string(s.plan.params) +
                     ", \"pace_ms\": " + std::to_string(s.plan.pace_ms) +
                     ", \"exit\": " + std::to_string(s.exit_code) +
                     ", \"kept_ok\": " + (s.kept_ok ? "true" : "false") + ", " +
                     usage_json(s.usage) + ", \"event_bound_s\": " + num(wb) +
                     ", \"event_ratio\": " + num(wratio, 4) + ", \"nominal_bound_s\": " +
                     num(bound) + ", \"nominal_ratio\": " + num(ratio, 4) +
                     ", \"frames_out\": " + std::to_string(s.log.frames_out) +
                     ", \"digits_out\": " + std::to_string(s.log.digits_out) +
                     ", \"frames_in\": " + std::to_string(s.log.frames_in) +
                     ", \"digits_in\": " + std::to_string(s.log.digits_in) +
                     ", \"timeouts\": " + std::to_string(s.log.timeouts) +
                     ", \"start_to_call_ms\": " + num(s.log.start_to_call_ms, 1) +
                     ", \"end_ms\": " + num(s.log.end_ms, 1) +
                     ", \"digit_gap_ms\": " + num(s.log.digit_gap_ms, 2) +
                     ", \"digit_gap_max_ms\": " + num(s.log.digit_gap_max_ms, 1) +
                     ", \"silence_late_ms\": " + num(s.log.silence_late_ms, 2) +
                     ", \"answer_latency_ms\": " + num(s.log.answer_latency_ms, 2) +
                     ", \"answer_gap_ms\": " + num(s.log.answer_gap_ms, 2) + "}";
    }
    rep->json += "\n  ]";
    // With no sessions the JSON still holds an empty array, but no table, goal or note is made.
    if (r.sessions.empty()) return;
    // snprintf cuts a title longer than the buffer instead of overflowing it.
    char title[400];
    std::snprintf(title, sizeof title,
                  "Sessions (event bound: the protocol's pauses with the unit's answer digits "
                  "at least %.0f ms apart, the length of one telephone event; nominal bound: "
                  "the same at the unit's nominal pace, which no session can reach)",
                  kEventMs);
    ts.emit(title, rep);

    table tw;
    tw.add({"run", "params", "pace ms", "start to call ms", "end ms", "digit gap ms",
            "digit gap max ms", "silence late ms", "answer latency ms", "answer gap ms"});
    for (auto& s : r.sessions)
        tw.add({s.plan.label + "/" + s.plan.model, std::to_string(s.plan.params),
                std::to_string(s.plan.pace_ms), num(s.log.start_to_call_ms, 1),
                num(s.log.end_ms, 1), num(s.log.digit_gap_ms, 2),
                num(s.log.digit_gap_max_ms, 1), num(s.log.silence_late_ms, 2),
                num(s.log.answer_latency_ms, 2), num(s.log.answer_gap_ms, 2)});
    tw.emit("Where the session's time goes (from the tool's log)", rep);

    // The goal is set only when a "session" row existed, so a run without one makes no claim.
    if (judged)
        v->goal("session wall / event bound <= 1.02, every session ends with exit 0",
                "largest " + num(worst_ratio, 3), ratio_ok);
    v->note("session peak VmHWM", "largest " + kb(hwm_max) + " KB",
            "mostly the pages of shared libraries that every SIP program maps");
}

// Our tool beside the peers, the peers, and the tool waiting with no call.
void report_peer(const bench_results& r, bench_report* rep, verdict* v) {
    // Shows our tool's reference session beside each peer run and the idle wait, and judges CPU,
    // anonymous memory and the idle exit. Nothing is written, not even an empty table, unless
    // peers or the idle run were on.
    if (!r.peer_on && !r.idle_on) return;
    table tp;
    tp.add({"program", "wall s", "CPU s", "CPU %", "peak VmHWM KB", "Pss KB", "anon KB",
            "private KB", "note"});
    auto row = [&tp](const std::string& name, const bench_usage& u, const std::string& note) {
        tp.add({name, num(u.wall_s, 2), num(cpu_s(u), 2), num(cpu_pct(u), 2), kb(u.hwm_kb),
                kb(u.pss_kb), kb(u.anon_kb), kb(u.private_kb), note});
    };
    // reference is an index into sessions. One out of range gives no row for our tool and no peer
    // goals, though the peers are still listed.
    const session_result* ours =
        r.reference >= 0 && size_t(r.reference) < r.sessions.size() ? &r.sessions[r.reference]
                                                                     : nullptr;
    if (r.peer_on) {
        std::string window = r.peers_beside_session ? "in the same window" : "alone";
        if (ours)
            row("vesk_dtmf_config (" + std::to_string(ours->plan.params) + " params)",
                ours->usage, "whole session; sends silence between its digits");
        rep->json += ",\n  \"peers\": [";
        for (size_t i = 0; i < r.peers.size(); ++i) {
            const peer_result& p = r.peers[i];
            bool file = p.source == PEER_SILENT_FILE;
            char wav[160];
            std::snprintf(wav, sizeof wav,
                          "silent source: a WAV file it loads whole (%ld KB: its memory "
                          "figures hold it)",
                          p.source_kb);
            // Integer division drops the fraction, so a tone of 15500 Hz would print as 15 kHz.
            std::string src = file ? std::string(wav)
                                   : "source: a " + std::to_string(kPeerToneHz / 1000) +
                                         " kHz tone, above the call's band (about -60 dBFS "
                                         "left; its CPU figure computes the sine)";
            row(file ? "baresip (silent file)" : "baresip (high tone)", p.usage,
                src + "; " + p.note + ", " + window);
            // Every peer goes into the JSON, including one that did not run; the check below then
            // skips the goals for it.
            rep->json += std::string(i ? "," : "") + "\n    {\"source\": " +
                         json_str(file ? "silent_file" : "high_tone") +
                         ", \"ran\": " + (p.ran ? "true" : "false") +
                         ", \"note\": " + json_str(p.note) + ", \"beside_session\": " +
                         (r.peers_beside_session ? "true" : "false") +
                         ", \"hold_s\": " + num(p.hold_s) + ", " + usage_json(p.usage) + "}";
            if (!ours || !p.ran) continue;
            // CPU is judged against the peer that sends true silence, memory
            // against the one whose memory holds no file.
            const bench_usage& o = ours->usage;
            if (file) {
                // Compared as CPU per second of wall: 1.5 % against 2.0 % is met.
                v->goal("session CPU <= baresip's (silent file, same window), per second of wall",
                        num(cpu_pct(o), 2) + " % vs " + num(cpu_pct(p.usage), 2) + " %",
                        cpu_pct(o) <= cpu_pct(p.usage));
            } else {
                // A zero anon figure means no sample was taken, so it cannot pass the memory goal.
                v->goal("session anonymous memory (peak RssAnon) <= baresip's (high tone, same "
                        "window)",
                        kb(o.anon_kb) + " KB vs " + kb(p.usage.anon_kb) + " KB",
                        o.anon_kb > 0 && o.anon_kb <= p.usage.anon_kb);
                v->note("session Pss beside baresip's (high tone)",
                        kb(o.pss_kb) + " KB vs " + kb(p.usage.pss_kb) + " KB",
                        "a shared page counts by its share: the figure falls as more "
                        "processes map the same libraries");
            }
        }
        rep->json += "\n  ]";
    }
    if (r.idle_on) {
        const idle_result& i = r.idle;
        row("vesk_dtmf_config -w " + std::to_string(i.seconds), i.usage,
            "registered, no call (exit " + std::to_string(i.exit_code) + ")");
        rep->json += ",\n  \"idle\": {\"seconds\": " + std::to_string(i.seconds) +
                     ", \"exit\": " + std::to_string(i.exit_code) + ", " + usage_json(i.usage) +
                     "}";
        // The waiting tool is expected to end with exit 10; any other code is both a problem and a
        // missed goal.
        if (i.exit_code != 10)
            rep->problems.push_back("the waiting tool ended with exit " +
                                    std::to_string(i.exit_code) + ", not 10");
        // Met only with exit 10 and CPU at most 1 % of wall: 0.8 % with exit 10 passes, and 0.8 %
        // with exit 0 does not.
        v->goal("waiting with -w and no call: CPU <= 1 % of wall, exit 10",
                num(cpu_pct(i.usage), 2) + " %, exit " + std::to_string(i.exit_code),
                i.exit_code == 10 && cpu_pct(i.usage) <= 1);
    }
    // Emitted whenever either part was on, even if the table holds only the idle row.
    tp.emit("One call beside the peer, and waiting for a call (Pss: pages shared with other "
            "processes counted by their share, sampled near the end; anon: the peak of the "
            "anonymous pages, the program's own memory; private: pages no other process "
            "maps)",
            rep);
}

void report_load(const bench_results& r, bench_report* rep, verdict* v) {
    if (r.loads.empty()) return;
    bool load_ok = true;
    long offered = 0, failed = 0;
    double rss_per_call = 0;
    int failures_from = 0;
    table tl;
    tl.add({"calls/s", "offered", "completed", "failed", "peak concurrent", "CPU ms/call",
            "idle RSS KB", "peak RSS KB", "RSS KB/call", "note"});
    rep->json += ",\n  \"load\": [";
    for (size_t i = 0; i < r.loads.size(); ++i) {
        const load_result& l = r.loads[i];
        if (l.offered == 0)
            rep->problems.push_back("load at " + std::to_string(l.rate) + " calls/s: " + l.note);
        // Keeps the first rate, in the order of loads, that had a failed call or offered nothing.
        // A value of 0 means none, and later rates never replace it.
        if ((l.failed > 0 || l.offered == 0) && failures_from == 0) failures_from = l.rate;
        // Only rates up to 200 calls/s enter the goal and its totals, and a rate that offered
        // nothing fails it like a failed call. Higher rates are shown but not judged.
        if (l.rate <= 200) {
            load_ok = load_ok && l.failed == 0 && l.offered > 0;
            offered += l.offered;
            failed += l.failed;
        }
        // The largest per-call RSS is taken over every rate, those above 200 included.
        rss_per_call = std::max(rss_per_call, l.rss_kb_per_call);
        tl.add({std::to_string(l.rate), std::to_string(l.offered), std::to_string(l.completed),
                std::to_string(l.failed), std::to_string(l.peak_concurrent),
                num(l.cpu_ms_per_call, 3), kb(l.idle_rss_kb), kb(l.peak_rss_kb),
                num(l.rss_kb_per_call, 1), l.note});
        rep->json += std::string(i ? "," : "") + "\n    {\"rate\": " + std::to_string(l.rate) +
                     ", \"offered\": " + std::to_string(l.offered) +
                     ", \"completed\": " + std::to_string(l.completed) +
                     ", \"failed\": " + std::to_string(l.failed) +
                     ", \"peak_concurrent\": " + std::to_string(l.peak_concurrent) +
                     ", \"cpu_ms_per_call\": " + num(l.cpu_ms_per_call, 4) +
                     ", \"idle_rss_kb\": " + kb(l.idle_rss_kb) +
                     ", \"peak_rss_kb\": " + kb(l.peak_rss_kb) +
                     ", \"rss_kb_per_call\": " + num(l.rss_kb_per_call, 2) +
                     ", \"note\": " + json_str(l.note) + "}";
    }
    // Written after the array, as a member of the outer object.
    rep->json += "\n  ],\n  \"load_failures_from_rate\": " + std::to_string(failures_from);
    tl.emit("Engine under load: sipp calling the answering program (2 s hold, <= 500 at once)",
            rep);
    std::string from = failures_from ? std::to_string(failures_from) + " calls/s"
                                     : "none at the rates run";
    std::printf("failures begin at: %s\n", from.c_str());
    rep->markdown += "Failures begin at: " + from + ".\n\n";
    v->goal("no failed call up to 200 calls/s",
            std::to_string(failed) + " failed of " + std::to_string(offered), load_ok);
    v->note("RSS per concurrent call under load", "largest " + num(rss_per_call, 1) + " KB",
            "the engine's cost per call; the tool holds one call");
}

void report_micro(const bench_results& r, bench_report* rep, verdict* v) {
    if (!r.micro_on) return;
    // With micro-benchmarks on but no figures, only a problem is recorded and no JSON member is
    // written.
    if (r.micro.empty()) {
        rep->problems.push_back("the micro-benchmarks gave no figures");
        return;
    }
    table tm;
    tm.add({"benchmark", "time/op", "throughput"});
    rep->json += ",\n  \"micro\": {";
    bool first = true;
    for (auto& [name, m] : r.micro) {
        // Byte-rate benchmarks show MB/s; the rest show millions of items per second, so 2.5e6
        // items/s prints as "2.500 M/s".
        std::string tp = m.bytes_per_s > 0 ? num(m.bytes_per_s / 1e6, 1) + " MB/s"
                                           : num(m.items_per_s / 1e6, 3) + " M/s";
        tm.add({name, num(m.real_ns, 1) + " ns", tp});
        rep->json += std::string(first ? "" : ",") + "\n    " + json_str(name) +
                     ": {\"ns\": " + num(m.real_ns, 2) + ", \"bytes_per_s\": " +
                     num(m.bytes_per_s, 0) + ", \"items_per_s\": " + num(m.items_per_s, 0) + "}";
        first = false;
    }
    rep->json += "\n  }";
    // Gives the throughput of a over b, by bytes or by items per second: 400 MB/s against 1600
    // MB/s gives 0.25. A missing benchmark or a zero denominator gives 0, which still appears in
    // the notes.
    auto ratio_of = [&](const std::string& a, const std::string& b, bool bytes) {
        auto x = r.micro.find(a), y = r.micro.find(b);
        if (x == r.micro.end() || y == r.micro.end()) return 0.0;
        double p = bytes ? x->second.bytes_per_s : x->second.items_per_s;
        double q = bytes ? y->second.bytes_per_s : y->second.items_per_s;
        return q > 0 ? p / q : 0.0;
    };
    // Smoke runs compare at the 64-byte size, full runs at 1048576 bytes.
    std::string big = r.smoke ? "/64" : "/1048576";
    double sha = ratio_of("BM_sha256_own" + big, "BM_sha256_openssl" + big, true);
    double crc = ratio_of("BM_crc32_own" + big, "BM_crc32_zlib" + big, true);
    double log = ratio_of("BM_log_printf", "BM_fprintf_fflush", false);
    tm.emit("Micro-benchmarks", rep);
    rep->json += ",\n  \"sha256_vs_openssl\": " + num(sha, 4) + ",\n  \"crc32_vs_zlib\": " +
                 num(crc, 4) + ",\n  \"log_printf_vs_fprintf\": " + num(log, 4);
    v->note("SHA-256 ours / OpenSSL" + big, num(sha, 3) + "x",
            "the portable engine is prescribed; a session hashes a few KB");
    v->note("CRC-32 ours / zlib" + big, num(crc, 3) + "x",
            "the generic bit-by-bit register is prescribed; a session checks a few KB");
    v->note("log_printf / fprintf+fflush", num(log, 3) + "x",
            "each line is written and flushed at once, as prescribed");
}

}  // namespace

bench_report report_results(const bench_results& r) {
    bench_report rep;
    rep.json = "{\n  \"cpu\": " + json_str(r.cpu) + ",\n  \"date\": " + json_str(r.date) +
               ",\n  \"smoke\": " + (r.smoke ? "true" : "false") + ",\n  \"kernel\": " +
               json_str(r.kernel);
    rep.markdown = "Figures of `scripts/bench.sh` on " + r.cpu + ", " + r.kernel + ", " + r.date +
                   (r.smoke ? " (smoke run: smallest sizes, not figures to quote)" : "") +
                   ".\n\n";
    verdict v;
    // The sections run in a fixed order, which also sets the order of the JSON members; each
    // appends to rep and v.
    report_sessions(r, &rep, &v);
    report_peer(r, &rep, &v);
    report_load(r, &rep, &v);
    report_micro(r, &rep, &v);

    // Problems are printed on every run, smoke included, but are not written into the JSON or
    // markdown here.
    for (auto& p : rep.problems) std::printf("\nFAILED: %s\n", p.c_str());
    // A smoke run judges no goals: rep.goals stays empty and the JSON gets no goals member, though
    // notes are still shown below.
    if (r.smoke) {
        std::printf("\n(smoke run: each part once at its smallest size; goals not judged)\n");
    } else if (!v.goals.empty()) {
        rep.goals = v.goals;
        table tg;
        tg.add({"goal", "this run", "result"});
        rep.json += ",\n  \"goals\": [";
        for (size_t i = 0; i < v.goals.size(); ++i) {
            const bench_goal& g = v.goals[i];
            tg.add({g.text, g.figure, g.met ? "met" : "MISSED"});
            rep.json += std::string(i ? "," : "") + "\n    {\"goal\": " + json_str(g.text) +
                        ", \"figure\": " + json_str(g.figure) +
                        ", \"met\": " + (g.met ? "true" : "false") + "}";
        }
        rep.json += "\n  ]";
        tg.emit("Goals", &rep);
    }
    if (!v.info.empty()) {
        table ti;
        ti.add({"figure", "this run", "why it is no goal"});
        for (auto& row : v.info) ti.add(row);
        ti.emit("For information (not goals)", &rep);
    }
    // Closes the object opened above, with every section's members between.
    rep.json += "\n}\n";
    return rep;
}
