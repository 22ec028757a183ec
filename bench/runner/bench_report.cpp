#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string json_str(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (static_cast<unsigned char>(c) < 0x20) { o += ' '; continue; }
        o += c;
    }
    return o + "\"";
}

std::string num(double v, int prec = 3) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}

std::string kb(long v) { return std::to_string(v); }

double cpu_s(const bench_usage& u) { return u.user_s + u.sys_s; }
double cpu_pct(const bench_usage& u) { return u.wall_s > 0 ? 100 * cpu_s(u) / u.wall_s : 0; }

// The memory and CPU figures of one process, as JSON members.
std::string usage_json(const bench_usage& u) {
    return "\"wall_s\": " + num(u.wall_s) + ", \"user_s\": " + num(u.user_s) +
           ", \"sys_s\": " + num(u.sys_s) + ", \"hwm_kb\": " + kb(u.hwm_kb) +
           ", \"pss_kb\": " + kb(u.pss_kb) + ", \"private_kb\": " + kb(u.private_kb) +
           ", \"ru_maxrss_kb\": " + kb(u.max_rss_kb);
}

// A pipe table: printed aligned, and the same text kept for the markdown file.
struct table {
    std::vector<std::vector<std::string>> rows;
    void add(std::vector<std::string> r) { rows.push_back(std::move(r)); }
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
    void emit(const std::string& title, bench_report* rep) const {
        std::string t = text();
        std::printf("\n%s\n%s", title.c_str(), t.c_str());
        rep->markdown += title + "\n\n" + t + "\n";
    }
};

using goals = std::vector<std::pair<std::string, bool>>;

void report_sessions(const bench_results& r, bench_report* rep, goals* g) {
    table ts;
    ts.add({"run", "model", "params", "pace ms", "exit", "wall s", "event bound s", "ratio",
            "nominal bound s", "nominal ratio", "CPU s", "CPU %", "peak VmHWM KB", "Pss KB",
            "private KB", "digits out/in"});
    rep->json += ",\n  \"sessions\": [";
    bool ratio_ok = true, cpu_ok = true, hwm_ok = true;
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
        if (s.plan.label == "session") {
            ratio_ok = ratio_ok && good && wratio <= 1.02;
            cpu_ok = cpu_ok && cpu_s(s.usage) <= 0.01 * wall;
            hwm_ok = hwm_ok && s.usage.hwm_kb <= 8192;
        }
        ts.add({s.plan.label, s.plan.model, std::to_string(s.plan.params),
                std::to_string(s.plan.pace_ms), good ? "0" : std::to_string(s.exit_code) + "!",
                num(wall, 2), num(wb, 2), num(wratio, 3), num(bound, 2), num(ratio, 3),
                num(cpu_s(s.usage), 2), num(cpu_pct(s.usage), 2), kb(s.usage.hwm_kb),
                kb(s.usage.pss_kb), kb(s.usage.private_kb),
                std::to_string(s.log.digits_out) + "/" + std::to_string(s.log.digits_in)});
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
    if (r.sessions.empty()) return;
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

    g->push_back({"session wall / event bound <= 1.02", ratio_ok});
    g->push_back({"session CPU <= 1 % of wall", cpu_ok});
    g->push_back({"session peak VmHWM <= 8 MB", hwm_ok});
}

// Our tool beside the peers, the peers, and the tool waiting with no call.
void report_peer(const bench_results& r, bench_report* rep, goals* g) {
    if (!r.peer_on && !r.idle_on) return;
    table tp;
    tp.add({"program", "wall s", "CPU s", "CPU %", "peak VmHWM KB", "Pss KB", "private KB",
            "note"});
    auto row = [&tp](const std::string& name, const bench_usage& u, const std::string& note) {
        tp.add({name, num(u.wall_s, 2), num(cpu_s(u), 2), num(cpu_pct(u), 2), kb(u.hwm_kb),
                kb(u.pss_kb), kb(u.private_kb), note});
    };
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
            std::string src = file ? std::string(wav)
                                   : "source: a " + std::to_string(kPeerToneHz / 1000) +
                                         " kHz tone, above the call's band (about -60 dBFS "
                                         "left; its CPU figure computes the sine)";
            row(file ? "baresip (silent file)" : "baresip (high tone)", p.usage,
                src + "; " + p.note + ", " + window);
            rep->json += std::string(i ? "," : "") + "\n    {\"source\": " +
                         json_str(file ? "silent_file" : "high_tone") +
                         ", \"ran\": " + (p.ran ? "true" : "false") +
                         ", \"note\": " + json_str(p.note) + ", \"beside_session\": " +
                         (r.peers_beside_session ? "true" : "false") +
                         ", \"hold_s\": " + num(p.hold_s) + ", " + usage_json(p.usage) + "}";
            // Memory is judged against the peer whose memory holds no file.
            if (ours && !file && p.ran)
                g->push_back({"session Pss <= baresip's Pss (same window, same call length)",
                              ours->usage.pss_kb > 0 && ours->usage.pss_kb <= p.usage.pss_kb});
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
        if (i.exit_code != 10)
            rep->problems.push_back("the waiting tool ended with exit " +
                                    std::to_string(i.exit_code) + ", not 10");
    }
    tp.emit("One call beside the peer, and waiting for a call (Pss: pages shared with other "
            "processes counted by their share, sampled near the end; private: pages no "
            "other process maps)",
            rep);
}

void report_load(const bench_results& r, bench_report* rep, goals* g) {
    if (r.loads.empty()) return;
    bool load_ok = true, load_rss_ok = true;
    int failures_from = 0;
    table tl;
    tl.add({"calls/s", "offered", "completed", "failed", "peak concurrent", "CPU ms/call",
            "idle RSS KB", "peak RSS KB", "RSS KB/call", "note"});
    rep->json += ",\n  \"load\": [";
    for (size_t i = 0; i < r.loads.size(); ++i) {
        const load_result& l = r.loads[i];
        if (l.offered == 0)
            rep->problems.push_back("load at " + std::to_string(l.rate) + " calls/s: " + l.note);
        if ((l.failed > 0 || l.offered == 0) && failures_from == 0) failures_from = l.rate;
        if (l.rate <= 200) load_ok = load_ok && l.failed == 0 && l.offered > 0;
        load_rss_ok = load_rss_ok && l.rss_kb_per_call <= 50;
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
    rep->json += "\n  ],\n  \"load_failures_from_rate\": " + std::to_string(failures_from);
    tl.emit("Engine under load: sipp calling the answering program (2 s hold, <= 500 at once)",
            rep);
    std::string from = failures_from ? std::to_string(failures_from) + " calls/s"
                                     : "none at the rates run";
    std::printf("failures begin at: %s\n", from.c_str());
    rep->markdown += "Failures begin at: " + from + ".\n\n";
    g->push_back({"no failed call up to 200 calls/s", load_ok});
    g->push_back({"RSS per concurrent call <= 50 KB", load_rss_ok});
}

void report_micro(const bench_results& r, bench_report* rep, goals* g) {
    if (!r.micro_on) return;
    if (r.micro.empty()) {
        rep->problems.push_back("the micro-benchmarks gave no figures");
        return;
    }
    table tm;
    tm.add({"benchmark", "time/op", "throughput"});
    rep->json += ",\n  \"micro\": {";
    bool first = true;
    for (auto& [name, m] : r.micro) {
        std::string tp = m.bytes_per_s > 0 ? num(m.bytes_per_s / 1e6, 1) + " MB/s"
                                           : num(m.items_per_s / 1e6, 3) + " M/s";
        tm.add({name, num(m.real_ns, 1) + " ns", tp});
        rep->json += std::string(first ? "" : ",") + "\n    " + json_str(name) +
                     ": {\"ns\": " + num(m.real_ns, 2) + ", \"bytes_per_s\": " +
                     num(m.bytes_per_s, 0) + ", \"items_per_s\": " + num(m.items_per_s, 0) + "}";
        first = false;
    }
    rep->json += "\n  }";
    auto ratio_of = [&](const std::string& a, const std::string& b, bool bytes) {
        auto x = r.micro.find(a), y = r.micro.find(b);
        if (x == r.micro.end() || y == r.micro.end()) return 0.0;
        double p = bytes ? x->second.bytes_per_s : x->second.items_per_s;
        double q = bytes ? y->second.bytes_per_s : y->second.items_per_s;
        return q > 0 ? p / q : 0.0;
    };
    std::string big = r.smoke ? "/64" : "/1048576";
    double sha = ratio_of("BM_sha256_own" + big, "BM_sha256_openssl" + big, true);
    double crc = ratio_of("BM_crc32_own" + big, "BM_crc32_zlib" + big, true);
    double log = ratio_of("BM_log_printf", "BM_fprintf_fflush", false);
    tm.add({"SHA-256 ours / OpenSSL" + big, num(sha, 3) + "x", ""});
    tm.add({"CRC-32 ours / zlib" + big, num(crc, 3) + "x", ""});
    tm.add({"log_printf / fprintf+fflush", num(log, 3) + "x", ""});
    tm.emit("Micro-benchmarks", rep);
    rep->json += ",\n  \"sha256_vs_openssl\": " + num(sha, 4) + ",\n  \"crc32_vs_zlib\": " +
                 num(crc, 4) + ",\n  \"log_printf_vs_fprintf\": " + num(log, 4);
    g->push_back({"SHA-256 >= 0.5x OpenSSL", sha >= 0.5});
    g->push_back({"CRC-32 >= 0.5x zlib", crc >= 0.5});
    g->push_back({"log_printf >= 0.8x fprintf+fflush", log >= 0.8});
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
    goals g;
    report_sessions(r, &rep, &g);
    report_peer(r, &rep, &g);
    report_load(r, &rep, &g);
    report_micro(r, &rep, &g);
    rep.json += "\n}\n";

    for (auto& p : rep.problems) std::printf("\nFAILED: %s\n", p.c_str());
    if (r.smoke) {
        std::printf("\n(smoke run: each part once at its smallest size; goals not judged)\n");
        return rep;
    }
    if (g.empty()) return rep;
    table tg;
    tg.add({"goal", "result"});
    for (auto& [text, ok] : g) tg.add({text, ok ? "met" : "MISSED"});
    tg.emit("Goals", &rep);
    return rep;
}
