/*
 * Runs one benchmark session and turns its logs into figures. session_run writes the parameter
 * file and password files into a fresh folder, starts the simulated unit, waits for its ready
 * file, then runs the tool and measures it with bench_wait. It merges the tool's two log files by
 * time stamp and parses them with session_parse_log, which counts frames, digits, time-outs and
 * entry attempts and adds up the protocol's lower bounds. When the unit's log shows more outgoing
 * frames, session_parse_unit_log's counts and bounds replace the tool's, keeping the tool's
 * time-out count. idle_run measures the tool waiting with -w and no call.
 */
#include "bench_session.h"

#include "dtmf_protocol/dtmf_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace {

// Milliseconds of the day from "[YYYY-MM-DD HH:MM:SS.mmm ...", -1 when not a line.
double stamp_ms(const std::string& line) {
    int y, mo, d, h, mi, s, ms;
    // The milliseconds are read as an integer, so "01.600" gives s = 1 and ms = 600; year and
    // month are read but take no part in the result.
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
        return -1;
    return ((double(d) * 24 + h) * 60 + mi) * 60000.0 + s * 1000.0 + ms;
}

// The quoted text after marker ("-> '" or "<- '"), or "" when absent.
std::string quoted_after(const std::string& line, const char* marker) {
    // For "-> 'C01D'" and marker "-> '" this yields "C01D"; a line with no closing quote also
    // yields "".
    size_t p = line.find(marker);
    if (p == std::string::npos) return "";
    p += std::strlen(marker);
    size_t q = line.find('\'', p);
    return q == std::string::npos ? "" : line.substr(p, q - p);
}

double mean(const std::vector<double>& v) {
    // An empty list gives 0, so a figure with no samples reads as 0 rather than dividing by zero.
    if (v.empty()) return 0;
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
}

// "number;value" lines of n parameters: numbers from 1, values of 9 digits.
std::string params_text(const std::string& model, int n) {
    // n = 0 leaves only the header line, which idle_run uses; for i = 1 the value is (7919 +
    // 12345) % 1e9 = 20264, written as "000020264".
    std::string t = model == "crc32" ? "TalixConfig\n" : "OrvexConfig\n";
    for (int i = 1; i <= n; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "%09d", (i * 7919 + 12345) % 1000000000);
        t += std::to_string(i) + ";" + value + "\n";
    }
    return t;
}

}  // namespace

session_log session_parse_log(const std::string& text, int pace_ms) {
    session_log r;
    std::istringstream in(text);
    std::string line;
    double first = -1, last = -1, accepted = -1, last_reply = -1;
    double last_out = -1, last_in = -1;
    bool awaiting_first_in = false;
    std::vector<double> gaps_out, late, latency, gaps_in;
    // Answer digits cannot come closer than one telephone event, so at pace 60 the event bound
    // uses 240 ms per later digit.
    double p = pace_ms, wire_p = std::max<double>(pace_ms, kEventMs);
    while (std::getline(in, line)) {
        double t = stamp_ms(line);
        // Lines without a time stamp (continuations, other text) are ignored and do not move first
        // or last.
        if (t < 0) continue;
        if (first < 0) first = t;
        last = t;
        if (line.find("] Call accepted") != std::string::npos) accepted = t;
        if (line.find("outgoing dtmf {digit : A}") != std::string::npos) {
            // The entry 'A' is counted but leaves last_out alone, so no digit gap or answer
            // latency is measured from it.
            ++r.entry_attempts;
        } else if (line.find("outgoing dtmf {digits : ") != std::string::npos) {
            // Within a frame: its "-> " line cleared last_out.
            if (last_out >= 0) gaps_out.push_back(t - last_out);
            last_out = t;
            awaiting_first_in = true;
            last_in = -1;
        } else if (line.find("incoming dtmf {digit : ") != std::string::npos) {
            // Only the first incoming digit after outgoing digits gives a latency: in the sample
            // log 03.978 - 03.903 = 75 ms, less the 60 ms pace, is 15.
            if (awaiting_first_in && last_out >= 0) latency.push_back(t - last_out - p);
            else if (last_in >= 0) gaps_in.push_back(t - last_in);
            awaiting_first_in = false;
            last_in = t;
        } else if (line.find("-> '") != std::string::npos) {
            std::string f = quoted_after(line, "-> '");
            ++r.frames_out;
            r.digits_out += int(f.size());
            // n digits have n - 1 pauses between them: "C01D" adds 3 pauses.
            double send = (double(f.size()) - 1) * kDigitPauseMs;
            r.bound_ms += send;
            r.wire_bound_ms += send;
            last_out = -1;
            awaiting_first_in = false;
        } else if (line.find("<- '") != std::string::npos) {
            std::string f = quoted_after(line, "<- '");
            ++r.frames_in;
            r.digits_in += int(f.size());
            double n = double(f.size());
            // For "C0D" at pace 60: the nominal bound adds 3 * 60 plus the silence; the event
            // bound adds 60 + 2 * 240 plus the silence.
            r.bound_ms += n * p + kSilenceMs;
            r.wire_bound_ms += p + (n - 1) * wire_p + kSilenceMs;
            // How late the end of the reply was taken: 05.468 - 04.458 = 1010 ms, less the 1000 ms
            // silence, is 10.
            if (last_in >= 0) late.push_back(t - last_in - kSilenceMs);
            last_reply = t;
        } else if (line.find("Message response timeout!") != std::string::npos) {
            ++r.timeouts;
            r.bound_ms += kTimeoutMs;
            r.wire_bound_ms += kTimeoutMs;
        }
    }
    if (r.entry_attempts > 0) {
        // The pauses around the entry, each unanswered 'A' and the unit's 'B'.
        double entry = kEntryPauseMs + kAfterEntryMs + (r.entry_attempts - 1) * kEntryWaitMs;
        // The added p is the unit's 'B' answer to the entry.
        r.bound_ms += entry + p;
        r.wire_bound_ms += entry + p;
    }
    // ok needs at least one stamped line and at least one outgoing frame.
    r.ok = first >= 0 && r.frames_out > 0;
    if (accepted >= 0) r.start_to_call_ms = accepted - first;
    if (last_reply >= 0) r.end_ms = last - last_reply;
    r.digit_gap_ms = mean(gaps_out);
    if (!gaps_out.empty()) r.digit_gap_max_ms = *std::max_element(gaps_out.begin(), gaps_out.end());
    r.silence_late_ms = mean(late);
    r.answer_latency_ms = mean(latency);
    r.answer_gap_ms = mean(gaps_in);
    return r;
}

session_result session_run(const session_plan& plan, const session_env& env) {
    session_result res;
    res.plan = plan;
    bench_fresh_dir(env.dir);
    std::string d = env.dir + "/";
    bench_write(d + "params.cfg", params_text(plan.model, plan.params));
    bench_write(d + "unit.sip", env.unit_password + "\n");
    // "1234" is the service password the tool gets with -l and that session_parse_unit_log is
    // given.
    bench_write(d + "unit.service", "1234\n");

    // The unit answers at once: its ringing is not the tool's time.
    bench_child unit = bench_spawn(
        {env.unit, "--model", plan.model, "--service-password-file", d + "unit.service",
         "--server", env.server, "--user", env.unit_user, "--sip-password-file", d + "unit.sip",
         "--kept-file", d + "kept.txt", "--log-file", d + "unit.log", "--ready-file",
         d + "unit.ready", "--ring-ms", "0", "--pace-ms", std::to_string(plan.pace_ms),
         "--timeout", "3000"},
        "", d + "unit.out");
    // If the unit is not ready within 15 s it is stopped and the result goes back with exit_code
    // -1 and an empty log; on_tool_exit is still called.
    if (!bench_wait_file(d + "unit.ready", std::chrono::seconds(15))) {
        bench_stop(unit);
        if (env.on_tool_exit) env.on_tool_exit();
        return res;
    }
    // The tool runs in env.dir, so the relative "params.cfg" and its logs folder resolve there.
    bench_child tool = bench_spawn({env.tool, "-s", env.server, "-u", "tool", "-p", "toolpass",
                                    "-l", "1234", env.unit_user, "params.cfg"},
                                   env.dir, d + "tool.out");
    res.usage = bench_wait(tool, std::chrono::hours(2));
    // Called as soon as the tool ends, before the unit is waited for.
    if (env.on_tool_exit) env.on_tool_exit();
    res.exit_code = res.usage.status;
    bench_usage u = bench_wait(unit, std::chrono::seconds(10));
    // A negative status means the unit did not end within 10 s, so it is stopped.
    if (u.status < 0) bench_stop(unit);

    // The log's files in the order of their lines' time stamps.
    std::vector<std::string> lines;
    for (const char* name : {"logs/log000.log", "logs/log001.log"}) {
        std::istringstream in(bench_read(d + name));
        std::string line;
        while (std::getline(in, line))
            if (stamp_ms(line) >= 0) lines.push_back(line);
    }
    // stable_sort keeps lines with equal stamps in file order; the parser depends on it, as "<- ",
    // "-> " and the first digit can share one millisecond.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return stamp_ms(a) < stamp_ms(b);
    });
    std::string all;
    for (auto& l : lines) all += l + "\n";
    res.log = session_parse_log(all, plan.pace_ms);
    // A log that has wrapped lost its first frames: count them from the unit.
    session_log unit_view = session_parse_unit_log(bench_read(d + "unit.log"), plan.pace_ms,
                                                   "1234", std::max(1, res.log.entry_attempts));
    if (unit_view.frames_out > res.log.frames_out) {
        res.log.frames_out = unit_view.frames_out;
        res.log.digits_out = unit_view.digits_out;
        res.log.frames_in = unit_view.frames_in;
        res.log.digits_in = unit_view.digits_in;
        // The unit's log has no time-outs, so the tool's count is added to its bounds.
        res.log.bound_ms = unit_view.bound_ms + res.log.timeouts * kTimeoutMs;
        res.log.wire_bound_ms = unit_view.wire_bound_ms + res.log.timeouts * kTimeoutMs;
        // The tool's first line is no longer the session's start, so this figure is not kept.
        res.log.start_to_call_ms = 0;
        res.log.from_unit_log = true;
    }

    std::string kept = bench_read(d + "kept.txt");
    // The unit's kept file must have exactly one line per planned parameter.
    res.kept_ok = std::count(kept.begin(), kept.end(), '\n') == plan.params;
    return res;
}

idle_result idle_run(int seconds, const session_env& env) {
    idle_result r;
    r.seconds = seconds;
    bench_fresh_dir(env.dir);
    std::string d = env.dir + "/";
    // A parameter file of only its header line: the tool gets no call to make and waits.
    bench_write(d + "params.cfg", params_text("sha256", 0));
    bench_child tool = bench_spawn({env.tool, "-w", std::to_string(seconds), "-s", env.server,
                                    "-u", env.unit_user, "-p", env.unit_password, "-l", "1234",
                                    "nobody", "params.cfg"},
                                   env.dir, d + "tool.out");
    r.usage = bench_wait(tool, std::chrono::seconds(seconds + 60));
    // When the wait runs past seconds + 60 the tool is stopped and the stop's usage is reported.
    if (r.usage.status < 0) r.usage = bench_stop(tool);
    r.exit_code = r.usage.status;
    return r;
}

session_log session_parse_unit_log(const std::string& text, int pace_ms,
                                   const std::string& password, int entry_attempts) {
    session_log r;
    std::istringstream in(text);
    std::string line;
    double p = pace_ms, wire_p = std::max<double>(pace_ms, kEventMs);
    while (std::getline(in, line)) {
        size_t at = line.find("] <- ");
        if (at != std::string::npos) {
            std::string msg = line.substr(at + 5);
            size_t end = msg.find(" (message ");
            // A retransmitted message is logged with " again (transmission " instead of " (message
            // "; lines with neither are skipped.
            if (end == std::string::npos) end = msg.find(" again (transmission ");
            if (end == std::string::npos) continue;
            msg = msg.substr(0, end);
            size_t hidden = msg.find("<password>");
            // "<password>" is 10 characters; only the first occurrence is replaced, so the frame
            // gets the password's real length.
            if (hidden != std::string::npos) msg.replace(hidden, 10, password);
            char frame[DTMF_FRAME_BUF];
            dtmf_frame_encode(msg.c_str(), frame);
            // The encoded frame's length is the number of digits the tool sent for that message.
            double n = double(std::strlen(frame));
            ++r.frames_out;
            r.digits_out += int(n);
            r.bound_ms += (n - 1) * kDigitPauseMs;
            r.wire_bound_ms += (n - 1) * kDigitPauseMs;
            continue;
        }
        at = line.find("] -> ");
        // An answer's digits are the text after " as " to the end of the line; a line with "] -> "
        // but no " as " is skipped.
        size_t as = line.find(" as ", at == std::string::npos ? 0 : at);
        if (at == std::string::npos || as == std::string::npos) continue;
        double n = double(line.size() - (as + 4));
        ++r.frames_in;
        r.digits_in += int(n);
        r.bound_ms += n * p + kSilenceMs;
        r.wire_bound_ms += p + (n - 1) * wire_p + kSilenceMs;
    }
    if (entry_attempts > 0) {
        double entry = kEntryPauseMs + kAfterEntryMs + (entry_attempts - 1) * kEntryWaitMs;
        r.bound_ms += entry + p;
        r.wire_bound_ms += entry + p;
    }
    r.ok = r.frames_out > 0;
    return r;
}
