#include "bench_load.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// sipp announces one media port per call ([auto_media_port]: -mp, then 4
// more per call, within kSippMediaSpan ports) but binds only -mp and the one
// two above. A call's RTP socket that the system gave one of the other numbers
// would receive the audio our engine sends to that sipp call. So sipp's ports
// lie just below the system's ephemeral range (where sockets bound to port 0
// land) and the SIP ports below them. The first media port, or 0 when the
// ephemeral range leaves no room.
constexpr int kSippMediaSpan = 10000;
int sipp_media_port() {
    int low = 32768;
    std::istringstream(bench_read("/proc/sys/net/ipv4/ip_local_port_range")) >> low;
    int first = low - kSippMediaSpan - 1000;
    return first < 12000 ? 0 : free_udp_port(first, low - kSippMediaSpan - 1, 2);
}

}  // namespace

load_result load_run(int rate, int seconds, const load_env& env) {
    load_result r;
    r.rate = rate;
    bench_fresh_dir(env.dir);
    std::string d = env.dir + "/";
    int media_port = sipp_media_port();
    if (media_port == 0) {
        r.note = "no room for sipp's media ports below the ephemeral ports";
        return r;
    }
    int port = free_udp_port(10000, media_port - 1);
    bench_child callee = bench_spawn({env.answer, "--port", std::to_string(port), "--ready-file",
                                      d + "answer.ready"},
                                     "", d + "answer.out");
    if (!bench_wait_file(d + "answer.ready", std::chrono::seconds(10))) {
        bench_stop(callee);
        r.note = "the answering program did not start";
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r.idle_rss_kb = bench_status_kb(callee.pid).rss_kb;
    double cpu0 = cpu_ms(callee.pid);

    long calls = long(rate) * seconds;
    int sip_port = free_udp_port(10000, media_port - 1);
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
        r.peak_rss_kb = std::max(r.peak_rss_kb, bench_status_kb(callee.pid).rss_kb);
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

namespace {

// A WAV file (PCM, 8 kHz, mono, 16 bit) of `seconds` of silence.
bool write_silence_wav(const std::string& path, int seconds) {
    const uint32_t rate = 8000, data = rate * 2 * uint32_t(seconds);
    std::string h = "RIFF";
    auto le = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.push_back(char((v >> (8 * i)) & 0xff));
    };
    le(36 + data, 4);
    h += "WAVEfmt ";
    le(16, 4);
    le(1, 2);         // PCM
    le(1, 2);         // mono
    le(rate, 4);
    le(rate * 2, 4);  // bytes per second
    le(2, 2);         // block size
    le(16, 2);        // bits per sample
    h += "data";
    le(data, 4);
    return bench_write(path, h + std::string(data, '\0'));
}

// baresip's source lines for `source`; empty when its file cannot be written.
std::string source_config(peer_source source, int seconds, const std::string& dir) {
    if (source == PEER_HIGH_TONE)
        return "audio_source ausine," + std::to_string(kPeerToneHz) + "\n"
               "ausrc_srate 48000\n"
               "ausrc_channels 2\n"
               "module ausine.so\n";
    std::string wav = dir + "silence.wav";
    if (!write_silence_wav(wav, seconds)) return "";
    return "audio_source aufile," + wav + "\n"
           "ausrc_srate 8000\n"
           "ausrc_channels 1\n";
}

}  // namespace

peer_result peer_run(const peer_env& env, const std::function<bool()>& hang_up) {
    peer_result r;
    r.source = env.source;
    if (run_process({"sh", "-c", "command -v baresip >/dev/null"}).status != 0) {
        r.note = "baresip is not installed";
        return r;
    }
    bench_fresh_dir(env.dir);
    std::filesystem::create_directories(env.dir + "/cfg");
    std::string d = env.dir + "/";
    // Headless: no sound card, the player writes to /dev/null.
    std::string source = source_config(env.source, env.max_hold_s, d);
    if (source.empty()) {
        r.note = "cannot write " + d + "silence.wav";
        return r;
    }
    if (env.source == PEER_SILENT_FILE) r.source_kb = long(env.max_hold_s) * 16000 / 1024;
    bench_write(d + "cfg/config",
                "poll_method epoll\n"
                "sip_listen 127.0.0.1:0\n"
                "audio_player aufile,/dev/null\n"
                "audio_alert aufile,/dev/null\n" +
                    source +
                    "audio_level no\n"
                    "module_path /usr/lib/baresip/modules\n"
                    "module g711.so\n"
                    "module aufile.so\n"
                    "module_app account.so\n"
                    "module_app menu.so\n");
    bench_write(d + "cfg/accounts", "<sip:" + env.caller_user + "@" + env.server +
                                        ">;auth_pass=" + env.caller_password +
                                        ";regint=600;audio_codecs=PCMU\n");
    bench_write(d + "callee.sip", env.callee_password + "\n");
    bench_write(d + "callee.service", "1234\n");
    bench_child callee = bench_spawn(
        {env.unit, "--model", "sha256", "--service-password-file", d + "callee.service",
         "--server", env.server, "--user", env.callee_user, "--sip-password-file",
         d + "callee.sip", "--ring-ms", "0", "--log-file", d + "callee.log", "--ready-file",
         d + "callee.ready", "--timeout", std::to_string(env.max_hold_s + 60)},
        "", d + "callee.out");
    if (!bench_wait_file(d + "callee.ready", std::chrono::seconds(15))) {
        bench_stop(callee);
        r.note = "the callee did not register";
        return r;
    }
    bench_child peer = bench_spawn({"baresip", "-f", d + "cfg", "-t",
                                    std::to_string(env.max_hold_s), "-e",
                                    "/dial sip:" + env.callee_user + "@" + env.server},
                                   env.dir, d + "baresip.out");
    bool asked = false;
    r.usage = bench_wait(peer, std::chrono::seconds(env.max_hold_s + 60), [&] {
        if (!asked && hang_up()) {
            asked = true;
            r.hold_s = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                     peer.started).count();
        }
        return asked;
    });
    if (r.usage.status < 0) r.usage = bench_stop(peer);
    bench_stop(callee);
    std::string out = bench_read(d + "baresip.out");
    r.ran = asked && out.find("Call established") != std::string::npos;
    char held[32];
    std::snprintf(held, sizeof held, "call held %.1f s", r.hold_s);
    if (out.find("Call established") == std::string::npos)
        r.note = "no call established (see " + d + "baresip.out)";
    else if (!asked)
        r.note = "the call ended before the hang-up (see " + d + "baresip.out)";
    else
        r.note = held;
    return r;
}
