#include "bench_load.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testbed/testbed_process.h"

namespace {

// CPU time (user + system) of a running process in ms, from /proc.
double cpu_ms(pid_t pid) {
    std::string stat = bench_read("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return 0;
    std::istringstream in(stat.substr(p + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
        if (i == 15) break;
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The value of "key=N" in text, 0 when absent.
long count_of(const std::string& text, const std::string& key) {
    size_t p = text.find(key + "=");
    return p == std::string::npos ? 0 : std::atol(text.c_str() + p + key.size() + 1);
}

// The last row of sipp's statistics file: the named column's value.
long stat_of(const std::string& csv, const std::string& column) {
    std::istringstream in(csv);
    std::string header, line, last;
    std::getline(in, header);
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    auto split = [](const std::string& s) {
        std::vector<std::string> v;
        std::string cell;
        std::istringstream ss(s);
        while (std::getline(ss, cell, ';')) v.push_back(cell);
        return v;
    };
    auto h = split(header), row = split(last);
    for (size_t i = 0; i < h.size() && i < row.size(); ++i)
        if (h[i] == column) return std::atol(row[i].c_str());
    return 0;
}

}  // namespace

load_result load_run(int rate, int seconds, const load_env& env) {
    namespace fs = std::filesystem;
    load_result r;
    r.rate = rate;
    fs::create_directories(env.dir);
    std::string d = env.dir + "/";
    int port = free_udp_port(20000, 40000);
    bench_child callee = bench_spawn({env.answer, "--port", std::to_string(port), "--ready-file",
                                      d + "answer.ready"},
                                     "", d + "answer.out");
    if (!bench_wait_file(d + "answer.ready", std::chrono::seconds(10))) {
        bench_stop(callee);
        r.note = "the answering program did not start";
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r.idle_rss_kb = bench_rss_kb(callee.pid);
    double cpu0 = cpu_ms(callee.pid);

    long calls = long(rate) * seconds;
    int sip_port = free_udp_port(40001, 50000);
    int media_port = free_udp_port(50002, 60000, 2);
    bench_child sipp = bench_spawn(
        {"sipp", "127.0.0.1:" + std::to_string(port), "-sf", env.scenario, "-s", "bench", "-i",
         "127.0.0.1", "-mi", "127.0.0.1", "-p", std::to_string(sip_port), "-mp",
         std::to_string(media_port), "-r", std::to_string(rate), "-m", std::to_string(calls),
         "-l", "500", "-nostdin", "-trace_stat", "-stf", d + "sipp_stat.csv", "-fd", "1",
         "-trace_err", "-error_file", d + "sipp_errors.log", "-timeout",
         std::to_string(seconds + 30) + "s"},
        env.dir, d + "sipp.out");
    bench_usage su;
    for (;;) {
        su = bench_wait(sipp, std::chrono::milliseconds(50));
        r.peak_rss_kb = std::max(r.peak_rss_kb, bench_rss_kb(callee.pid));
        if (su.status >= 0) break;
    }
    double cpu1 = cpu_ms(callee.pid);
    bench_stop(callee);
    std::string counts = bench_read(d + "answer.out");
    std::string stat = bench_read(d + "sipp_stat.csv");

    long ok = stat_of(stat, "SuccessfulCall(C)");
    long bad = stat_of(stat, "FailedCall(C)");
    long digits = count_of(counts, "digits");
    r.offered = ok + bad;
    r.completed = std::min(ok, digits);
    r.failed = bad + std::max(0L, ok - digits);
    r.peak_concurrent = count_of(counts, "peak_concurrent");
    long answered = count_of(counts, "answered");
    r.cpu_ms_per_call = answered > 0 ? (cpu1 - cpu0) / double(answered) : 0;
    if (r.peak_concurrent > 0)
        r.rss_kb_per_call = double(r.peak_rss_kb - r.idle_rss_kb) / double(r.peak_concurrent);
    if (r.offered < calls)
        r.note = "sipp placed " + std::to_string(r.offered) + " of " + std::to_string(calls) +
                 " calls (exit " + std::to_string(su.status) + ")";
    return r;
}

peer_result peer_run(double hold_s, const std::string& server, const std::string& unit,
                     const std::string& callee_user, const std::string& callee_password,
                     const std::string& dir) {
    namespace fs = std::filesystem;
    peer_result r;
    r.hold_s = hold_s;
    if (run_process({"sh", "-c", "command -v baresip >/dev/null"}).status != 0) {
        r.note = "baresip is not installed";
        return r;
    }
    fs::create_directories(dir + "/cfg");
    std::string d = dir + "/";
    // Headless: no sound card; a generated tone as the source, the player
    // writes to /dev/null. ausine makes 48 kHz stereo, resampled for PCMU.
    bench_write(d + "cfg/config",
                "poll_method epoll\n"
                "sip_listen 127.0.0.1:0\n"
                "audio_player aufile,/dev/null\n"
                "audio_alert aufile,/dev/null\n"
                "audio_source ausine,440\n"
                "ausrc_srate 48000\n"
                "ausrc_channels 2\n"
                "audio_level no\n"
                "module_path /usr/lib/baresip/modules\n"
                "module g711.so\n"
                "module ausine.so\n"
                "module aufile.so\n"
                "module_app account.so\n"
                "module_app menu.so\n");
    bench_write(d + "cfg/accounts", "<sip:alice@" + server +
                                        ">;auth_pass=alicepass;regint=600;audio_codecs=PCMU\n");
    bench_write(d + "callee.sip", callee_password + "\n");
    bench_write(d + "callee.service", "1234\n");
    bench_child callee = bench_spawn(
        {unit, "--model", "sha256", "--service-password-file", d + "callee.service", "--server",
         server, "--user", callee_user, "--sip-password-file", d + "callee.sip", "--ring-ms",
         "0", "--log-file", d + "callee.log", "--ready-file", d + "callee.ready", "--timeout",
         std::to_string(int(hold_s) + 60)},
        "", d + "callee.out");
    if (!bench_wait_file(d + "callee.ready", std::chrono::seconds(15))) {
        bench_stop(callee);
        r.note = "the callee did not register";
        return r;
    }
    bench_child peer = bench_spawn({"baresip", "-f", d + "cfg", "-t",
                                    std::to_string(int(hold_s + 0.5)), "-e",
                                    "/dial sip:" + callee_user + "@" + server},
                                   dir, d + "baresip.out");
    r.usage = bench_wait(peer, std::chrono::seconds(int(hold_s) + 60));
    if (r.usage.status < 0) r.usage = bench_stop(peer);
    bench_stop(callee);
    std::string out = bench_read(d + "baresip.out");
    r.ran = out.find("Call established") != std::string::npos;
    r.note = r.ran ? "registered, call held " + std::to_string(int(hold_s + 0.5)) + " s"
                   : "no call established (see " + d + "baresip.out)";
    return r;
}
