/*
 * Helpers for the reliability tests: starting and stopping the impairment relay, finding the run's
 * processes and their UDP sockets through /proc, counting a user's registrations with a SIPp
 * query, building RTP telephone-event packets, and taking the digits sent and received out of the
 * unit's and the tool's logs. udp_addresses ties descriptors to /proc/net/udp entries, and
 * wait_rtp_port and tool_sip_port pick among them by their hexadecimal local address.
 */
#include "reliability_fixture.h"

#include "e2e_expect.h"

#include <gtest/gtest.h>

#include "support/tshark_capture.h"
#include "testbed/sipp_runner.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

MediaRelay::MediaRelay(const fs::path& dir, const Impairment& imp, unsigned seed, bool nat)
    : dir_(dir) {
    auto num = [](double v) {
        std::ostringstream o;
        o << v;
        return o.str();
    };
    proc_.start({VESK_UDP_RELAY_PATH, "--ready-file", (dir / "relay.ready").string(),
                 "--stats-file", (dir / "relay.stats").string(), "--seed", std::to_string(seed),
                 "--loss", num(imp.loss_pct), "--burst", num(imp.burst), "--delay-ms",
                 std::to_string(imp.delay_ms), "--jitter-ms", std::to_string(imp.jitter_ms),
                 "--reorder", num(imp.reorder_pct), "--timeout", "600", "--nat", nat ? "1" : "0"},
                dir, dir / "relay.out", dir / "relay.err");
    // The relay writes its four ports to relay.ready once it listens; this polls up to 500 times
    // at 10 ms (about 5 s), stops early when the relay has already exited, and then throws with
    // its error output.
    for (int i = 0; i < 500; ++i) {
        std::istringstream ready(read_text(dir / "relay.ready"));
        // The extraction only succeeds once all four numbers are there, so a file still being
        // written just costs another turn.
        if (ready >> tool_side_ >> unit_side_ >> injection_ >> nat_side_) return;
        if (proc_.wait(0) != -1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the relay did not start: " + read_text(dir / "relay.err"));
}

// The unit puts the tool side in its SDP and sends its own RTP to the unit side, so both
// directions pass the relay.
std::vector<std::string> MediaRelay::unit_flags() const {
    return {"--sdp-rtp-addr", "127.0.0.1:" + std::to_string(tool_side_), "--rtp-peer-addr",
            "127.0.0.1:" + std::to_string(unit_side_)};
}

// The stats are read only while the relay still runs; a second call returns what the first one
// cached, and a relay that ignores SIGTERM for 3 s is killed.
std::string MediaRelay::stop() {
    if (proc_.running()) {
        proc_.signal(SIGTERM);
        if (proc_.wait(3000) == -1) proc_.kill_and_wait();
        stats_ = read_text(dir_ / "relay.stats");
    }
    return stats_;
}

// Returns the number of Contact headers (or their compact form m) in the last 200 answer to a
// REGISTER query, or -1 when SIPp fails or no 200 came.
int bindings(E2eRun& run, const std::string& user, const std::string& password) {
    SippRunner q;
    q.start("uac_register_query.xml", run.server().address(), {"-s", user, "-ap", password});
    if (q.wait(std::chrono::seconds(10)) != 0) return -1;
    std::string trace = q.messages();
    size_t ok = trace.rfind("SIP/2.0 200");
    if (ok == std::string::npos) return -1;
    // Without a blank line after the answer, find gives npos and substr takes the rest of the
    // trace.
    std::string answer = trace.substr(ok, trace.find("\n\n", ok) - ok);
    static const std::regex contact(R"((^|\n)(Contact|m)\s*:)", std::regex::icase);
    return static_cast<int>(std::distance(
        std::sregex_iterator(answer.begin(), answer.end(), contact), std::sregex_iterator()));
}

// Returns the first numeric /proc entry whose working directory is the run's and whose executable
// is exe, or -1; entries that cannot be read are skipped.
pid_t process_in(const E2eRun& run, const fs::path& exe) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "cwd", ec) != run.dir() || ec) continue;
        if (fs::read_symlink(e.path() / "exe", ec) != exe || ec) continue;
        return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

ToolResult finish_watched_session(E2eRun& run, Capture& cap, const std::string& what) {
    ToolResult r = run.wait_tool();
    run.wait_unit();
    // The pause lets late packets reach the capture before it stops; any UDP flow it then reports
    // fails the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cap.stop();
    EXPECT_EQ(r.exit_code, 0) << r.console << "\n--- log\n" << r.log;
    EXPECT_EQ(run.kept(), std::optional<std::string>(kUsageParams));
    std::vector<std::string> sent = cap.udp_flows();
    std::string flows;
    for (const std::string& f : sent) flows += f + "\n";
    EXPECT_TRUE(sent.empty()) << "sent to " << what << ":\n" << flows;
    return r;
}

int tool_sip_port(const E2eRun& run) {
    pid_t pid = process_in(run, VESK_TOOL_PATH);
    for (const std::string& a : pid > 0 ? udp_addresses(pid) : std::vector<std::string>{})
        if (a.rfind("0100007F:", 0) == 0) return std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
    return 0;
}

void expect_no_secrets_anywhere(const E2eRun& run, const ToolResult& r,
                                const std::string& sip_password,
                                const std::string& service_password) {
    std::vector<std::pair<std::string, std::string>> places = {
        {"console", r.console}, {"error output", read_text(run.dir() / "tool.err")}};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(run.dir() / "logs", ec))
        places.emplace_back(e.path().filename().string(), read_text(e.path()));
    for (const auto& [where, text] : places) {
        SCOPED_TRACE(where);
        expect_no_secrets(text, sip_password, service_password);
    }
}

std::vector<std::string> udp_addresses(pid_t pid) {
    std::map<int, std::string> inodes;  // descriptor -> socket inode
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string link = fs::read_symlink(e.path(), ec).string();
        if (link.rfind("socket:[", 0) == 0)
            inodes[std::stoi(e.path().filename().string())] = link.substr(8, link.size() - 9);
    }
    std::map<std::string, std::string> local_of;  // inode -> local address
    std::ifstream udp("/proc/net/udp");
    std::string line;
    // The first line of /proc/net/udp is its column header.
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
        // Only the local address and inode columns are kept; the other fields are read just to
        // reach the inode.
        f >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
        local_of[inode] = local;
    }
    std::vector<std::string> out;
    for (const auto& [fd, inode] : inodes)
        if (local_of.count(inode)) out.push_back(local_of[inode]);
    return out;
}

int wait_rtp_port(pid_t pid, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
        for (const std::string& a : udp_addresses(pid))
            if (a.rfind("00000000:", 0) == 0)
                return std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// Builds a 12-byte RTP header: version 2 with no padding, extension or CSRC, the marker in the top
// bit before the 7-bit payload type, then sequence, timestamp and SSRC big-endian, so seq 0x0102
// becomes the bytes 01 02.
std::string rtp(int pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                const std::string& payload) {
    std::string h(12, '\0');
    h[0] = char(0x80);
    h[1] = char((marker ? 0x80 : 0) | pt);
    h[2] = char(seq >> 8), h[3] = char(seq);
    for (int i = 0; i < 4; ++i) h[4 + i] = char(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) h[8 + i] = char(ssrc >> (24 - 8 * i));
    return h + payload;
}

// A telephone-event payload: the event code, the end bit over volume 10, and the duration as a
// 16-bit big-endian number.
std::string event(int code, bool end, uint16_t duration) {
    std::string e(4, '\0');
    e[0] = char(code);
    e[1] = char((end ? 0x80 : 0) | 10);
    e[2] = char(duration >> 8), e[3] = char(duration);
    return e;
}

std::string unit_sent_digits(const std::string& unit_log) {
    std::string out;
    // The unit's 'B' answer to the wake-up counts as its first digit, followed by each frame's
    // digits in the order the log shows them.
    if (unit_log.find("'A' answered with 'B'") != std::string::npos) out = "B";
    static const std::regex frame(R"(-> \S+ as ([0-9A-D#*]+))");
    for (auto it = std::sregex_iterator(unit_log.begin(), unit_log.end(), frame);
         it != std::sregex_iterator(); ++it)
        out += (*it)[1].str();
    return out;
}

std::string tool_received_digits(const std::string& log) {
    // One character per incoming dtmf line, in log order, so a foreign digit shows as an extra or
    // different character against unit_sent_digits.
    static const std::regex line(R"(incoming dtmf \{digit : (.)\})");
    std::string out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
         it != std::sregex_iterator(); ++it)
        out += (*it)[1].str();
    return out;
}
