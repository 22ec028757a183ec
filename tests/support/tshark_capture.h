// tshark capturing on lo into a file while it lives, and what the capture
// holds: RTP packets of a port, or the SIP messages with the headers that
// name their sender. Capturing on lo needs root.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "udp_socket.h"

extern char** environ;

struct RtpPacket {
    double time = 0;
    int marker = 0;
    unsigned pt = 0;
    unsigned seq = 0;
    uint32_t ts = 0;
    int event = -1;
    int end = 0;
    int duration = 0;
};

struct SipPacket {
    int frame = 0;
    int src_port = 0, dst_port = 0;
    std::string method;       // a request's method; empty for a response
    int status = 0;           // a response's code; 0 for a request
    std::string cseq_method;
    std::string call_id;
    std::string from_user;
    int expires = -1;         // the Expires header; -1 without one
    std::vector<std::string> user_agents, servers;  // every such header's text
    std::string what() const {
        return (method.empty() ? std::to_string(status) + " (" + cseq_method + ")" : method) +
               " frame " + std::to_string(frame);
    }
};

// The digits of the telephone events among packets, one per event (a new
// RTP timestamp or event code).
inline std::string event_digits(const std::vector<RtpPacket>& pkts) {
    static const char kDigits[] = "0123456789*#ABCD";
    std::string out;
    bool any = false;
    uint32_t ts = 0;
    int code = -1;
    for (const RtpPacket& p : pkts) {
        if (p.event < 0 || (any && p.ts == ts && p.event == code)) continue;
        any = true;
        ts = p.ts;
        code = p.event;
        out += code < 16 ? kDigits[code] : '?';
    }
    return out;
}

class Capture {
public:
    // Waits until the capture takes packets: at most kReadyBound, and no
    // longer than that takes. tshark says "Capturing on" a moment before its
    // filter takes packets and writes the file in blocks, so the capture is
    // ready once a probe packet of its own shows in the file itself. The
    // probe passes the filter by an extra clause and the readers leave it out.
    Capture(const std::string& filter, const std::string& file) : file_(file) {
        std::string port = std::to_string(probe_.port());
        not_probe_ = "!(ip.src==127.0.0.1 && ip.dst==127.0.0.1 && udp.srcport==" + port +
                     " && udp.dstport==" + port + ")";
        std::string bpf = "(" + filter + ") or (udp and src host 127.0.0.1 and dst host 127.0.0.1" +
                          " and src port " + port + " and dst port " + port + ")";
        std::string err = file + ".err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // A group of its own, so that a stuck tshark can be killed with its child.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<std::string> args = {"tshark", "-i", "lo", "-f", bpf, "-w", file};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "tshark", &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        wait_ready(err);
    }
    ~Capture() { stop(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool ready() const { return ready_; }
    // Ends the capture: SIGINT, and again each second (one that comes while
    // tshark still starts its capture child is lost); tshark then writes the
    // rest of the file and ends. One still running after kStopBound is
    // killed with its child, a failure of the test: the file may lack packets.
    void stop() {
        if (pid_ <= 0) return;
        const auto deadline = std::chrono::steady_clock::now() + kStopBound;
        while (!ended_within(std::chrono::seconds(1))) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(-pid_, SIGKILL);
                int st = 0;
                waitpid(pid_, &st, 0);
                ADD_FAILURE() << "tshark did not end on SIGINT within " << kStopBound.count()
                              << " s: killed, its capture may lack packets";
                break;
            }
        }
        pid_ = -1;
    }

    // The RTP packets of the capture, decoding udp port `port` as RTP; those
    // that match the display filter `also` too, when one is given.
    std::vector<RtpPacket> rtp(int port, const std::string& also = "") {
        std::string shown = shown_only(also.empty() ? "rtp" : "rtp && (" + also + ")");
        std::string cmd = "tshark -r " + file_ + " -d udp.port==" + std::to_string(port) +
                          ",rtp -Y " + shown + " -T fields -E separator=, -E occurrence=f"
                          " -e frame.time_relative -e rtp.marker -e rtp.p_type -e rtp.seq"
                          " -e rtp.timestamp -e rtpevent.event_id -e rtpevent.end_of_event"
                          " -e rtpevent.duration 2>/dev/null";
        std::vector<RtpPacket> out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return out;
        char line[512];
        while (fgets(line, sizeof line, f)) {
            RtpPacket p;
            char ev[16] = "", end[16] = "", dur[16] = "";
            unsigned long ts = 0;
            if (sscanf(line, "%lf,%d,%u,%u,%lu,%15[^,],%15[^,],%15[^,\n]", &p.time, &p.marker,
                       &p.pt, &p.seq, &ts, ev, end, dur) < 5)
                continue;
            p.ts = static_cast<uint32_t>(ts);
            if (*ev) {
                p.event = std::atoi(ev);
                p.end = std::atoi(end);
                p.duration = std::atoi(dur);
            }
            out.push_back(p);
        }
        pclose(f);
        return out;
    }

    // Source and destination ("ip:port ip:port") of each UDP packet, in
    // capture order.
    std::vector<std::string> udp_flows() {
        std::string cmd = "tshark -r " + file_ +
                          " -Y " + shown_only("udp") + " -T fields -E separator=: -e ip.src -e udp.srcport"
                          " -e ip.dst -e udp.dstport 2>/dev/null";
        std::vector<std::string> out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return out;
        char line[256];
        while (fgets(line, sizeof line, f)) {
            std::vector<std::string> v = split(std::string(line, strcspn(line, "\n")), ':');
            if (v.size() == 4) out.push_back(v[0] + ":" + v[1] + " " + v[2] + ":" + v[3]);
        }
        pclose(f);
        return out;
    }

    // Payload type and UDP length of each packet to udp port `port`.
    std::vector<std::pair<unsigned, unsigned>> rtp_lengths(int port) {
        std::string cmd = "tshark -r " + file_ + " -d udp.port==" + std::to_string(port) +
                          ",rtp -Y " + shown_only("rtp") + " -T fields -E separator=, -e rtp.p_type -e udp.length"
                          " 2>/dev/null";
        std::vector<std::pair<unsigned, unsigned>> out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return out;
        unsigned pt = 0, len = 0;
        while (fscanf(f, "%u,%u\n", &pt, &len) == 2) out.push_back({pt, len});
        pclose(f);
        return out;
    }

    // The SIP messages over UDP, in capture order.
    std::vector<SipPacket> sip() {
        std::string cmd = "tshark -r " + file_ +
                          " -Y " + shown_only("sip && udp") + " -T fields -E separator=/t -E occurrence=a"
                          " -E aggregator='|' -e frame.number -e udp.srcport -e udp.dstport"
                          " -e sip.Method -e sip.Status-Code -e sip.CSeq.method -e sip.Call-ID"
                          " -e sip.from.user -e sip.Expires -e sip.User-Agent -e sip.Server"
                          " 2>/dev/null";
        std::vector<SipPacket> out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return out;
        char buf[4096];
        while (fgets(buf, sizeof buf, f)) {
            std::string line(buf);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            std::vector<std::string> col = split(line, '\t');
            col.resize(11);
            SipPacket p;
            p.frame = std::atoi(col[0].c_str());
            p.src_port = std::atoi(col[1].c_str());
            p.dst_port = std::atoi(col[2].c_str());
            p.method = col[3];
            p.status = std::atoi(col[4].c_str());
            p.cseq_method = col[5];
            p.call_id = col[6];
            p.from_user = col[7];
            p.expires = col[8].empty() ? -1 : std::atoi(col[8].c_str());
            if (!col[9].empty()) p.user_agents = split(col[9], '|');
            if (!col[10].empty()) p.servers = split(col[10], '|');
            out.push_back(p);
        }
        pclose(f);
        return out;
    }

private:
    static constexpr std::chrono::seconds kReadyBound{60};
    static constexpr std::chrono::seconds kStopBound{30};

    // Sends SIGINT and waits up to `bound` for tshark's end.
    bool ended_within(std::chrono::milliseconds bound) {
        kill(pid_, SIGINT);
        const auto until = std::chrono::steady_clock::now() + bound;
        do {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    static std::string text_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Sends probes until one is in the file; says why when none gets there.
    // A probe is larger than the file's write block, so the one taken first
    // reaches the file at once.
    void wait_ready(const std::string& err) {
        const std::string marker = "capture-probe-" + std::to_string(probe_.port());
        const std::string probe = marker + std::string(8192, '.');
        const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            probe_.send(probe_.port(), probe);
            if (text_of(file_).find(marker) != std::string::npos) {
                ready_ = true;
                return;
            }
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) pid_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string said = text_of(err);
        std::fprintf(stderr, "tshark capture not ready: %s; tshark said:\n%s\n",
                     pid_ <= 0 ? "tshark ended or did not start"
                     : said.find("Capturing on") == std::string::npos
                         ? "no \"Capturing on\" within 60 s"
                         : "no probe packet reached the file within 60 s",
                     said.c_str());
    }

    // A display filter that shows what `expr` shows but the probes.
    std::string shown_only(const std::string& expr) const {
        return "'(" + expr + ") && " + not_probe_ + "'";
    }

    static std::vector<std::string> split(const std::string& s, char sep) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
            out.push_back(s.substr(start, at - start));
            start = at + 1;
        }
        out.push_back(s.substr(start));
        return out;
    }

    UdpSocket probe_;  // sends to itself on 127.0.0.1
    std::string not_probe_;
    std::string file_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
