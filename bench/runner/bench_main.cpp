// The benchmark run, step by step: whole sessions with the peer and the
// waiting tool in the same window, the engine under load, the
// micro-benchmarks, then the report (bench_report.cpp). Run through
// scripts/bench.sh.
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_load.h"
#include "bench_process.h"
#include "bench_report.h"
#include "bench_session.h"
#include "testbed/sip_server.h"
#include "testbed/testbed_process.h"

namespace {

struct options {
    std::string tool, unit, answer, micro, scenario, out_json, out_markdown, work;
    std::vector<int> sizes{0, 4, 20, 100};
    std::vector<int> rates{10, 50, 200};
    std::vector<int> paces{50, 200};
    int repeats = 1;
    int jobs = 12;
    int load_seconds = 5;
    int idle_seconds = 60;
    bool smoke = false;
    bool session = true, peer = true, idle = true, load = true, micro_on = true;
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
    "                  [--json FILE] [--markdown FILE] [--sizes 0,4,20,100]\n"
    "                  [--rates 10,50,200] [--paces 50,200] [--repeats N] [--jobs N]\n"
    "                  [--load-seconds N] [--idle-seconds N] [--smoke]\n"
    "                  [--no-session] [--no-peer] [--no-idle] [--no-load] [--no-micro]\n"
    "  --markdown FILE   the printed tables as markdown, for the README\n"
    "  --smoke           each part once at its smallest size (CI, ctest -L bench)\n";

bool parse(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") { o->smoke = true; continue; }
        if (a == "--no-session") { o->session = false; continue; }
        if (a == "--no-peer") { o->peer = false; continue; }
        if (a == "--no-idle") { o->idle = false; continue; }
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
        else if (a == "--markdown") o->out_markdown = v;
        else if (a == "--sizes") o->sizes = int_list(v);
        else if (a == "--rates") o->rates = int_list(v);
        else if (a == "--paces") o->paces = int_list(v);
        else if (a == "--repeats") o->repeats = std::max(1, std::atoi(v));
        else if (a == "--jobs") o->jobs = std::max(1, std::atoi(v));
        else if (a == "--load-seconds") o->load_seconds = std::max(1, std::atoi(v));
        else if (a == "--idle-seconds") o->idle_seconds = std::clamp(std::atoi(v), 1, 3600);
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
        o->idle_seconds = 5;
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

// The sessions to run: each size with both models, then the pacing runs.
std::vector<session_plan> plan_sessions(const options& o) {
    std::vector<session_plan> specs;
    for (int rep = 0; rep < o.repeats; ++rep) {
        for (int n : o.sizes)
            for (const char* m : {"sha256", "crc32"}) {
                if (o.smoke && std::strcmp(m, "crc32") == 0) continue;
                specs.push_back({m, n, 60, "session"});
            }
        for (int p : o.paces) specs.push_back({"sha256", 4, p, "pacing"});
    }
    return specs;
}

// The session the peers run beside: the first sha256 session nearest to 4
// parameters, -1 when none.
int reference_session(const std::vector<session_plan>& specs) {
    int best = -1;
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].label == "session" && specs[i].model == "sha256" &&
            (best < 0 || std::abs(specs[i].params - 4) < std::abs(specs[best].params - 4)))
            best = int(i);
    return best;
}

// The length of the silent file, so the longest call of its peer: more than
// the reference session lasts, but not much more, as the peer holds the
// file in memory. Measured were 13 s without parameters and about 7 s more
// per parameter. The tone peer holds its call up to the tool's own limit.
int silent_file_s(const session_plan& p) { return 60 + 15 * p.params; }
constexpr int kToneMaxHoldS = 7200;

// The sessions, o.jobs at a time. The two peers start with the reference
// session and hang up when that session's tool ends; the tool waiting with
// no call starts with the first batch. Without sessions they run alone, the
// peers holding their calls for kAlonePeerHoldS.
constexpr double kAlonePeerHoldS = 10;

void run_window(const options& o, const std::vector<session_plan>& specs,
                const std::string& server, bench_results* res) {
    res->reference = o.session ? reference_session(specs) : -1;
    std::atomic<bool> reference_done{false};
    std::vector<std::future<peer_result>> peers;
    std::future<idle_result> idle;
    auto start_peers = [&](const std::function<bool()>& hang_up, int file_s) {
        // Accounts of the test bed's server: alice calls bob, carol calls dave.
        const peer_env envs[] = {
            {server, o.unit, "alice", "alicepass", "bob", "bobpass", o.work + "/peer-file",
             PEER_SILENT_FILE, file_s},
            {server, o.unit, "carol", "carolpass", "dave", "davepass", o.work + "/peer-tone",
             PEER_HIGH_TONE, kToneMaxHoldS}};
        for (const peer_env& env : envs)
            peers.push_back(
                std::async(std::launch::async, [env, hang_up] { return peer_run(env, hang_up); }));
    };
    auto start_idle = [&] {
        session_env env{o.tool, o.unit, server, "bidle", "bidlepass", o.work + "/idle", {}};
        int seconds = o.idle_seconds;
        idle = std::async(std::launch::async, [env, seconds] { return idle_run(seconds, env); });
    };

    if (o.session && !specs.empty()) {
        std::printf("sessions: %zu runs, %d at a time%s%s...\n", specs.size(), o.jobs,
                    o.peer && res->reference >= 0 ? "; baresip beside the reference session" : "",
                    o.idle ? "; the tool waiting with -w beside the first ones" : "");
        std::fflush(stdout);
        res->sessions.resize(specs.size());
        for (size_t i = 0; i < specs.size(); i += size_t(o.jobs)) {
            std::vector<std::future<session_result>> running;
            size_t end = std::min(specs.size(), i + size_t(o.jobs));
            for (size_t k = i; k < end; ++k) {
                session_env env{o.tool, o.unit, server, "bunit" + std::to_string(k),
                                "bunit" + std::to_string(k) + "pass",
                                o.work + "/session" + std::to_string(k), {}};
                if (int(k) == res->reference && o.peer) {
                    env.on_tool_exit = [&reference_done] { reference_done.store(true); };
                    start_peers([&reference_done] { return reference_done.load(); },
                                silent_file_s(specs[k]));
                }
                running.push_back(std::async(std::launch::async, session_run, specs[k], env));
            }
            if (i == 0 && o.idle) start_idle();
            for (size_t k = 0; k < running.size(); ++k) res->sessions[i + k] = running[k].get();
        }
    } else {
        if (o.peer) {
            auto until = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(kAlonePeerHoldS));
            start_peers([until] { return std::chrono::steady_clock::now() >= until; },
                        int(kAlonePeerHoldS) + 30);
        }
        if (o.idle) start_idle();
    }
    for (auto& p : peers) res->peers.push_back(p.get());
    res->peers_beside_session = res->reference >= 0;
    if (idle.valid()) res->idle = idle.get();
}

std::vector<load_result> run_loads(const options& o) {
    std::vector<load_result> loads;
    for (int rate : o.rates) {
        std::printf("load: %d calls/s for %d s...\n", rate, o.load_seconds);
        std::fflush(stdout);
        load_env env{o.answer, o.scenario, o.work + "/load" + std::to_string(rate)};
        loads.push_back(load_run(rate, o.load_seconds, env));
    }
    return loads;
}

}  // namespace

int run(int argc, char** argv) {
    options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::filesystem::create_directories(o.work);
    bench_results res;
    res.smoke = o.smoke;
    res.cpu = cpu_model();
    res.date = now_text();
    utsname un{};
    uname(&un);
    res.kernel = std::string(un.sysname) + " " + un.release;
    std::printf("vesk benchmarks on %s (%s)\n", res.cpu.c_str(), res.date.c_str());
    std::fflush(stdout);

    // Accounts besides the test bed's (alice, bob): a unit per session, the
    // second peer's caller and callee, the waiting tool.
    std::vector<session_plan> specs = plan_sessions(o);
    std::string users;
    for (size_t i = 0; i < specs.size(); ++i)
        users += "bunit" + std::to_string(i) + " bunit" + std::to_string(i) + "pass\n";
    users += "carol carolpass\ndave davepass\nbidle bidlepass\n";
    bench_write(o.work + "/users.txt", users);
    SipServer server(o.work + "/users.txt");
    res.peer_on = o.peer;
    res.idle_on = o.idle;
    if ((o.session && !specs.empty()) || o.peer || o.idle) {
        server.start();
        run_window(o, specs, server.address(), &res);
        server.stop();
    }
    if (o.load) res.loads = run_loads(o);
    res.micro_on = o.micro_on;
    if (o.micro_on) {
        std::printf("micro-benchmarks...\n");
        std::fflush(stdout);
        res.micro = run_micro(o);
    }

    bench_report rep = report_results(res);
    if (!o.out_json.empty()) {
        bench_write(o.out_json, rep.json);
        std::printf("\nJSON: %s\n", o.out_json.c_str());
    }
    if (!o.out_markdown.empty()) {
        bench_write(o.out_markdown, rep.markdown);
        std::printf("markdown: %s\n", o.out_markdown.c_str());
    }
    return rep.problems.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk_bench: %s\n", e.what());
        return 2;
    }
}
