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
    Capture(const std::string& filter, const std::string& file) : file_(file) {
        std::string err = file + ".err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"tshark", "-i", "lo", "-f", filter, "-w", file};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "tshark", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 200 && pid_ > 0; ++i) {  // until it captures
            std::ifstream in(err);
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str().find("Capturing on") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // dumpcap announces itself a moment before it captures.
        if (ready_) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    ~Capture() { stop(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool ready() const { return ready_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }

    // The RTP packets of the capture, decoding udp port `port` as RTP; those
    // that match the display filter `also` too, when one is given.
    std::vector<RtpPacket> rtp(int port, const std::string& also = "") {
        std::string shown = also.empty() ? "rtp" : "'rtp && (" + also + ")'";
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
                          " -Y udp -T fields -E separator=: -e ip.src -e udp.srcport"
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
                          ",rtp -Y rtp -T fields -E separator=, -e rtp.p_type -e udp.length"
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
                          " -Y 'sip && udp' -T fields -E separator=/t -E occurrence=a"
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

    std::string file_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
