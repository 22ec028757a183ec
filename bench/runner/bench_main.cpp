// The benchmark run: whole sessions, the peer figure, the engine under load
// and the micro-benchmarks; one table on standard output and the same figures
// as JSON. Run through scripts/bench.sh.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_load.h"
#include "bench_process.h"
#include "bench_session.h"
#include "testbed/sip_server.h"
#include "testbed/testbed_process.h"

namespace {

struct options {
    std::string tool, unit, answer, micro, scenario, out_json, work;
    std::vector<int> sizes{0, 4, 20, 100};
    std::vector<int> rates{10, 50, 200};
    std::vector<int> paces{50, 200};
    int repeats = 1;
    int jobs = 12;
    int load_seconds = 5;
    bool smoke = false;
    bool session = true, peer = true, load = true, micro_on = true;
};

std::vector<int> int_list(const char* text) {
    std::vector<int> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) v.push_back(std::atoi(item.c_str()));
    return v;
}

const char* const kUsage =
    "usage: vesk_bench --tool P --unit P --answer P --micro P --scenario P --work DIR\n"
    "                  [--json FILE] [--sizes 0,4,20,100] [--rates 10,50,200] [--paces 50,200]\n"
    "                  [--repeats N] [--jobs N] [--load-seconds N] [--smoke]\n"
    "                  [--no-session] [--no-peer] [--no-load] [--no-micro]\n";

bool parse(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") { o->smoke = true; continue; }
        if (a == "--no-session") { o->session = false; continue; }
        if (a == "--no-peer") { o->peer = false; continue; }
        if (a == "--no-load") { o->load = false; continue; }
        if (a == "--no-micro") { o->micro_on = false; continue; }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--tool") o->tool = v;
        else if (a == "--unit") o->unit = v;
        else if (a == "--answer") o->answer = v;
        else if (a == "--micro") o->micro = v;
        else if (a == "--scenario") o->scenario = v;
        else if (a == "--work") o->work = v;
        else if (a == "--json") o->out_json = v;
        else if (a == "--sizes") o->sizes = int_list(v);
        else if (a == "--rates") o->rates = int_list(v);
        else if (a == "--paces") o->paces = int_list(v);
        else if (a == "--repeats") o->repeats = std::max(1, std::atoi(v));
        else if (a == "--jobs") o->jobs = std::max(1, std::atoi(v));
        else if (a == "--load-seconds") o->load_seconds = std::max(1, std::atoi(v));
        else return false;
    }
    for (std::string* p : {&o->tool, &o->unit, &o->answer, &o->micro, &o->scenario, &o->work})
        if (!p->empty()) *p = std::filesystem::absolute(*p).string();
    if (o->smoke) {
        // Each part once at its smallest size.
        o->sizes = {0};
        o->paces = {};
        o->rates = {10};
        o->load_seconds = 1;
        o->repeats = 1;
    }
    return !o->tool.empty() && !o->unit.empty() && !o->answer.empty() && !o->micro.empty() &&
           !o->scenario.empty() && !o->work.empty();
}

std::string cpu_model() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            size_t p = line.find(':');
            return p == std::string::npos ? line : line.substr(p + 2);
        }
    return "unknown";
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", std::localtime(&t));
    return buf;
}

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

// One row of Google Benchmark's CSV output.
struct micro_row {
    double real_ns = 0, bytes_per_s = 0, items_per_s = 0;
};

std::map<std::string, micro_row> run_micro(const options& o) {
    std::map<std::string, micro_row> rows;
    std::vector<std::string> args{o.micro, "--benchmark_format=csv"};
    if (o.smoke)
        args.insert(args.end(), {"--benchmark_min_time=0.001",
                                 "--benchmark_filter=/1$|/64$|log_printf|fprintf"});
    ProcessResult r = run_process(args);
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '"') continue;
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream ss(line);
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (cells.size() < 7) continue;
        std::string name = cells[0].substr(1, cells[0].size() - 2);
        micro_row m;
        double scale = cells[4] == "ns" ? 1 : cells[4] == "us" ? 1e3 : cells[4] == "ms" ? 1e6 : 1e9;
        m.real_ns = std::atof(cells[2].c_str()) * scale;
        m.bytes_per_s = std::atof(cells[5].c_str());
        m.items_per_s = std::atof(cells[6].c_str());
        rows[name] = m;
    }
    return rows;
}

struct table {
    std::vector<std::vector<std::string>> rows;
    void add(std::vector<std::string> r) { rows.push_back(std::move(r)); }
    void print(const char* title) const {
        std::vector<size_t> w;
        for (auto& r : rows)
            for (size_t i = 0; i < r.size(); ++i) {
                if (w.size() <= i) w.push_back(0);
                w[i] = std::max(w[i], r[i].size());
            }
        std::printf("\n%s\n", title);
        for (size_t k = 0; k < rows.size(); ++k) {
            std::string line = "|";
            for (size_t i = 0; i < rows[k].size(); ++i)
                line += " " + rows[k][i] + std::string(w[i] - rows[k][i].size(), ' ') + " |";
            std::printf("%s\n", line.c_str());
            if (k == 0) {
                std::string sep = "|";
                for (size_t x : w) sep += std::string(x + 2, '-') + "|";
                std::printf("%s\n", sep.c_str());
            }
        }
    }
};

const char* yes_no(bool ok) { return ok ? "met" : "MISSED"; }

}  // namespace

int run(int argc, char** argv) {
    options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    namespace fs = std::filesystem;
    fs::create_directories(o.work);
    std::string json = "{\n  \"cpu\": " + json_str(cpu_model()) + ",\n  \"date\": " +
                       json_str(now_text()) + ",\n  \"smoke\": " + (o.smoke ? "true" : "false");
    utsname un{};
    uname(&un);
    json += ",\n  \"kernel\": " + json_str(std::string(un.sysname) + " " + un.release);
    std::printf("vesk benchmarks on %s (%s)\n", cpu_model().c_str(), now_text().c_str());
    std::fflush(stdout);
    int status = 0;

    // Accounts for sessions run side by side: one unit account per run.
    std::vector<session_plan> specs;
    for (int rep = 0; rep < o.repeats; ++rep) {
        for (int n : o.sizes)
            for (const char* m : {"sha256", "crc32"}) {
                if (o.smoke && std::strcmp(m, "crc32") == 0) continue;
                specs.push_back({m, n, 60, "session"});
            }
        for (int p : o.paces) specs.push_back({"sha256", 4, p, "pacing"});
    }
    std::string users;
    for (size_t i = 0; i < specs.size(); ++i)
        users += "bunit" + std::to_string(i) + " bunit" + std::to_string(i) + "pass\n";
    bench_write(o.work + "/users.txt", users);
    SipServer server(o.work + "/users.txt");
    bool need_server = (o.session && !specs.empty()) || o.peer;
    if (need_server) server.start();

    std::vector<session_result> sessions;
    if (o.session && !specs.empty()) {
        std::printf("sessions: %zu runs, %d at a time...\n", specs.size(), o.jobs);
        std::fflush(stdout);
        std::vector<std::future<session_result>> running;
        sessions.resize(specs.size());
        for (size_t i = 0; i < specs.size(); i += size_t(o.jobs)) {
            running.clear();
            for (size_t k = i; k < std::min(specs.size(), i + size_t(o.jobs)); ++k) {
                session_env env{o.tool, o.unit, server.address(), "bunit" + std::to_string(k),
                                "bunit" + std::to_string(k) + "pass",
                                o.work + "/session" + std::to_string(k)};
                running.push_back(std::async(std::launch::async, session_run, specs[k], env));
            }
            for (size_t k = 0; k < running.size(); ++k) sessions[i + k] = running[k].get();
        }
    }

    // The peer holds its call as long as our 4-parameter session took (or
    // the smallest one that ran).
    double hold_s = 10;
    const session_result* ours = nullptr;
    for (auto& s : sessions)
        if (s.plan.label == "session" && s.plan.model == "sha256" &&
            (!ours || std::abs(s.plan.params - 4) < std::abs(ours->plan.params - 4)))
            ours = &s;
    if (ours && ours->usage.wall_s > 0) hold_s = ours->usage.wall_s;
    if (o.smoke) hold_s = std::min(hold_s, 3.0);
    peer_result peer;
    if (o.peer) {
        std::printf("peer: baresip holding one call for %.1f s...\n", hold_s);
        std::fflush(stdout);
        peer = peer_run(hold_s, server.address(), o.unit, "bob", "bobpass", o.work + "/peer");
    }
    if (need_server) server.stop();

    std::vector<load_result> loads;
    if (o.load) {
        for (int rate : o.rates) {
            std::printf("load: %d calls/s for %d s...\n", rate, o.load_seconds);
            std::fflush(stdout);
            loads.push_back(load_run(rate, o.load_seconds,
                                     {o.answer, o.scenario,
                                      o.work + "/load" + std::to_string(rate)}));
        }
    }

    std::map<std::string, micro_row> micro;
    if (o.micro_on) {
        std::printf("micro-benchmarks...\n");
        std::fflush(stdout);
        micro = run_micro(o);
    }

    // Sessions.
    table ts;
    ts.add({"run", "model", "params", "pace ms", "exit", "wall s", "bound s", "ratio",
            "event bound s", "ratio", "CPU s", "CPU %", "peak RSS KB", "digits out/in"});
    json += ",\n  \"sessions\": [";
    bool ratio_ok = true, cpu_ok = true, rss_ok = true;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const session_result& s = sessions[i];
        double wall = s.usage.wall_s, bound = s.log.bound_ms / 1000, wb = s.log.wire_bound_ms / 1000;
        double cpu = s.usage.user_s + s.usage.sys_s;
        double ratio = bound > 0 ? wall / bound : 0, wratio = wb > 0 ? wall / wb : 0;
        bool good = s.exit_code == 0 && s.log.ok && s.kept_ok;
        if (!good) status = 1;
        if (s.plan.label == "session") {
            ratio_ok = ratio_ok && ratio <= 1.02;
            cpu_ok = cpu_ok && cpu <= 0.01 * wall;
            rss_ok = rss_ok && s.usage.max_rss_kb <= 8192;
        }
        ts.add({s.plan.label, s.plan.model, std::to_string(s.plan.params),
                std::to_string(s.plan.pace_ms), good ? "0" : std::to_string(s.exit_code) + "!",
                num(wall, 2), num(bound, 2), num(ratio, 3), num(wb, 2), num(wratio, 3),
                num(cpu, 2), num(wall > 0 ? 100 * cpu / wall : 0, 2),
                std::to_string(s.usage.max_rss_kb),
                std::to_string(s.log.digits_out) + "/" + std::to_string(s.log.digits_in)});
        json += std::string(i ? "," : "") + "\n    {\"run\": " + json_str(s.plan.label) +
                ", \"model\": " + json_str(s.plan.model) +
                ", \"params\": " + std::to_string(s.plan.params) +
                ", \"pace_ms\": " + std::to_string(s.plan.pace_ms) +
                ", \"exit\": " + std::to_string(s.exit_code) +
                ", \"kept_ok\": " + (s.kept_ok ? "true" : "false") +
                ", \"wall_s\": " + num(wall) + ", \"bound_s\": " + num(bound) +
                ", \"ratio\": " + num(ratio, 4) + ", \"event_bound_s\": " + num(wb) +
                ", \"event_ratio\": " + num(wratio, 4) + ", \"user_s\": " + num(s.usage.user_s) +
                ", \"sys_s\": " + num(s.usage.sys_s) +
                ", \"max_rss_kb\": " + std::to_string(s.usage.max_rss_kb) +
                ", \"frames_out\": " + std::to_string(s.log.frames_out) +
                ", \"digits_out\": " + std::to_string(s.log.digits_out) +
                ", \"frames_in\": " + std::to_string(s.log.frames_in) +
                ", \"digits_in\": " + std::to_string(s.log.digits_in) +
                ", \"timeouts\": " + std::to_string(s.log.timeouts) +
                ", \"start_to_call_ms\": " + num(s.log.start_to_call_ms, 1) +
                ", \"end_ms\": " + num(s.log.end_ms, 1) +
                ", \"digit_gap_ms\": " + num(s.log.digit_gap_ms, 2) +
                ", \"silence_late_ms\": " + num(s.log.silence_late_ms, 2) +
                ", \"answer_latency_ms\": " + num(s.log.answer_latency_ms, 2) +
                ", \"answer_gap_ms\": " + num(s.log.answer_gap_ms, 2) + "}";
    }
    json += "\n  ]";
    if (!sessions.empty()) {
        ts.print("Sessions (bound: the protocol's pauses at the unit's pace; event bound: answer "
                 "digits at least 240 ms apart, the engine's event length)");
        table tw;
        tw.add({"run", "params", "pace ms", "start to call ms", "end ms", "digit gap ms",
                "silence late ms", "answer latency ms", "answer gap ms"});
        for (auto& s : sessions)
            tw.add({s.plan.label + "/" + s.plan.model, std::to_string(s.plan.params),
                    std::to_string(s.plan.pace_ms), num(s.log.start_to_call_ms, 1),
                    num(s.log.end_ms, 1), num(s.log.digit_gap_ms, 2),
                    num(s.log.silence_late_ms, 2), num(s.log.answer_latency_ms, 2),
                    num(s.log.answer_gap_ms, 2)});
        tw.print("Where the session's time goes (from the tool's log)");
    }

    // Peer.
    if (o.peer) {
        table tp;
        tp.add({"program", "wall s", "CPU s", "CPU %", "peak RSS KB", "note"});
        if (ours) {
            double c = ours->usage.user_s + ours->usage.sys_s;
            tp.add({"vesk_dtmf_config (" + std::to_string(ours->plan.params) + " params)",
                    num(ours->usage.wall_s, 2), num(c, 2),
                    num(100 * c / std::max(ours->usage.wall_s, 1e-9), 2),
                    std::to_string(ours->usage.max_rss_kb), "whole session"});
        }
        double pc = peer.usage.user_s + peer.usage.sys_s;
        tp.add({"baresip", num(peer.usage.wall_s, 2), num(pc, 2),
                num(peer.usage.wall_s > 0 ? 100 * pc / peer.usage.wall_s : 0, 2),
                std::to_string(peer.usage.max_rss_kb), peer.note});
        tp.print("Peer figure: the same SIP server, one call held as long");
        json += ",\n  \"peer\": {\"ran\": " + std::string(peer.ran ? "true" : "false") +
                ", \"note\": " + json_str(peer.note) + ", \"hold_s\": " + num(peer.hold_s) +
                ", \"wall_s\": " + num(peer.usage.wall_s) + ", \"user_s\": " +
                num(peer.usage.user_s) + ", \"sys_s\": " + num(peer.usage.sys_s) +
                ", \"max_rss_kb\": " + std::to_string(peer.usage.max_rss_kb) + "}";
    }

    // Load.
    bool load_ok = true, load_rss_ok = true;
    int failures_from = 0;
    if (!loads.empty()) {
        table tl;
        tl.add({"calls/s", "offered", "completed", "failed", "peak concurrent", "CPU ms/call",
                "idle RSS KB", "peak RSS KB", "RSS KB/call", "note"});
        json += ",\n  \"load\": [";
        for (size_t i = 0; i < loads.size(); ++i) {
            const load_result& l = loads[i];
            if ((l.failed > 0 || l.offered == 0) && failures_from == 0) failures_from = l.rate;
            if (l.rate <= 200) load_ok = load_ok && l.failed == 0 && l.offered > 0;
            load_rss_ok = load_rss_ok && l.rss_kb_per_call <= 50;
            tl.add({std::to_string(l.rate), std::to_string(l.offered),
                    std::to_string(l.completed), std::to_string(l.failed),
                    std::to_string(l.peak_concurrent), num(l.cpu_ms_per_call, 3),
                    std::to_string(l.idle_rss_kb), std::to_string(l.peak_rss_kb),
                    num(l.rss_kb_per_call, 1), l.note});
            json += std::string(i ? "," : "") + "\n    {\"rate\": " + std::to_string(l.rate) +
                    ", \"offered\": " + std::to_string(l.offered) +
                    ", \"completed\": " + std::to_string(l.completed) +
                    ", \"failed\": " + std::to_string(l.failed) +
                    ", \"peak_concurrent\": " + std::to_string(l.peak_concurrent) +
                    ", \"cpu_ms_per_call\": " + num(l.cpu_ms_per_call, 4) +
                    ", \"idle_rss_kb\": " + std::to_string(l.idle_rss_kb) +
                    ", \"peak_rss_kb\": " + std::to_string(l.peak_rss_kb) +
                    ", \"rss_kb_per_call\": " + num(l.rss_kb_per_call, 2) +
                    ", \"note\": " + json_str(l.note) + "}";
        }
        json += "\n  ],\n  \"load_failures_from_rate\": " + std::to_string(failures_from);
        tl.print("Engine under load: sipp calling the answering program (2 s hold, <= 500 at "
                 "once)");
        std::printf("failures begin at: %s\n",
                    failures_from ? (std::to_string(failures_from) + " calls/s").c_str()
                                  : "none at the rates run");
    }

    // Micro-benchmarks.
    double sha_ratio = 0, crc_ratio = 0, log_ratio = 0;
    if (!micro.empty()) {
        table tm;
        tm.add({"benchmark", "time/op", "throughput"});
        json += ",\n  \"micro\": {";
        bool first = true;
        for (auto& [name, m] : micro) {
            std::string tp = m.bytes_per_s > 0 ? num(m.bytes_per_s / 1e6, 1) + " MB/s"
                                               : num(m.items_per_s / 1e6, 3) + " M/s";
            tm.add({name, num(m.real_ns, 1) + " ns", tp});
            json += std::string(first ? "" : ",") + "\n    " + json_str(name) +
                    ": {\"ns\": " + num(m.real_ns, 2) + ", \"bytes_per_s\": " +
                    num(m.bytes_per_s, 0) + ", \"items_per_s\": " + num(m.items_per_s, 0) + "}";
            first = false;
        }
        json += "\n  }";
        auto ratio_of = [&](const char* a, const char* b, bool bytes) {
            auto x = micro.find(a), y = micro.find(b);
            if (x == micro.end() || y == micro.end()) return 0.0;
            double p = bytes ? x->second.bytes_per_s : x->second.items_per_s;
            double q = bytes ? y->second.bytes_per_s : y->second.items_per_s;
            return q > 0 ? p / q : 0.0;
        };
        std::string big = o.smoke ? "/64" : "/1048576";
        sha_ratio = ratio_of(("BM_sha256_own" + big).c_str(), ("BM_sha256_openssl" + big).c_str(), true);
        crc_ratio = ratio_of(("BM_crc32_own" + big).c_str(), ("BM_crc32_zlib" + big).c_str(), true);
        log_ratio = ratio_of("BM_log_printf", "BM_fprintf_fflush", false);
        tm.add({"SHA-256 ours / OpenSSL" + big, num(sha_ratio, 3) + "x", ""});
        tm.add({"CRC-32 ours / zlib" + big, num(crc_ratio, 3) + "x", ""});
        tm.add({"log_printf / fprintf+fflush", num(log_ratio, 3) + "x", ""});
        tm.print("Micro-benchmarks");
        json += ",\n  \"sha256_vs_openssl\": " + num(sha_ratio, 4) +
                ",\n  \"crc32_vs_zlib\": " + num(crc_ratio, 4) +
                ",\n  \"log_printf_vs_fprintf\": " + num(log_ratio, 4);
    }

    // Goals.
    table tg;
    tg.add({"goal", "result"});
    if (!sessions.empty()) {
        tg.add({"session wall / bound <= 1.02", yes_no(ratio_ok)});
        tg.add({"session CPU <= 1 % of wall", yes_no(cpu_ok)});
        tg.add({"session peak RSS <= 8 MB", yes_no(rss_ok)});
    }
    if (!loads.empty()) {
        tg.add({"no failed call up to 200 calls/s", yes_no(load_ok)});
        tg.add({"RSS per concurrent call <= 50 KB", yes_no(load_rss_ok)});
    }
    if (!micro.empty()) {
        tg.add({"SHA-256 >= 0.5x OpenSSL", yes_no(sha_ratio >= 0.5)});
        tg.add({"CRC-32 >= 0.5x zlib", yes_no(crc_ratio >= 0.5)});
        tg.add({"log_printf >= 0.8x fprintf+fflush", yes_no(log_ratio >= 0.8)});
    }
    if (o.smoke)
        std::printf("\n(smoke run: each part once at its smallest size; goals not judged)\n");
    else
        tg.print("Goals");
    json += "\n}\n";
    if (!o.out_json.empty()) {
        bench_write(o.out_json, json);
        std::printf("\nJSON: %s\n", o.out_json.c_str());
    }
    // A benchmark that could not run is a failure; a missed goal is a figure.
    if (o.smoke && (micro.empty() && o.micro_on)) status = 1;
    for (auto& l : loads)
        if (l.offered == 0) status = 1;
    return status;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk_bench: %s\n", e.what());
        return 2;
    }
}
