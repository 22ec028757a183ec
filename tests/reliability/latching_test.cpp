// Where the tool's call takes its RTP from when a stranger sends to it too:
// whole sessions through the media relay, checked on the wire with tshark.
// A stranger's bursts while the unit's first packet is still under way (the
// unit at its SDP address), a stranger's paced stream while the unit sits
// behind a NAT (neither is taken: the session fails and the stranger gets
// nothing), a stray packet every 100 ms while the unit behind a NAT is
// learnt, and the unit behind a NAT alone. The stranger sends telephone
// events, so that a packet of its taken by the tool shows as a foreign digit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_expect.h"
#include "reliability_fixture.h"
#include "support/tshark_capture.h"

namespace {

enum class Stranger {
    kNone,
    kBursts,  // ten packets at once every 40 ms, for 3 s
    kStream,  // paced at 20 ms, as a unit sends: 'B' after 'B'
    kStrays,  // a packet every 100 ms
};

// A stranger on another port of 127.0.0.1 that sends RTP to the tool's RTP
// port from its own thread.
class StrangerRtp {
  public:
    explicit StrangerRtp(Stranger kind) : kind_(kind) {}
    ~StrangerRtp() { stop(); }
    int port() const { return sock_.port(); }
    void start(int tool_port) {
        if (kind_ != Stranger::kNone) thread_ = std::thread([this, tool_port] { run(tool_port); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run(int to) {
        using namespace std::chrono;
        const uint32_t ssrc = 0x5e7a0001;
        uint16_t seq = 1;
        uint32_t ts = 1000;
        auto next = steady_clock::now();
        auto end = next + seconds(3);
        // One event of ten packets (the last three its end), at gap ms apart.
        auto one_event = [&](int code, milliseconds gap) {
            for (int k = 0; k < 10 && !stop_; ++k) {
                sock_.send(to, rtp(101, k == 0, seq++, ts,
                                   ssrc, event(code, k >= 7, uint16_t(160 * std::min(k + 1, 8)))));
                if (gap.count()) std::this_thread::sleep_until(next += gap);
            }
            ts += 1600;
        };
        while (!stop_) {
            if (kind_ == Stranger::kBursts) {
                if (steady_clock::now() > end) break;
                one_event(5, milliseconds(0));
                std::this_thread::sleep_until(next += milliseconds(40));
            } else if (kind_ == Stranger::kStream) {
                one_event(13, milliseconds(20));
            } else {
                sock_.send(to, rtp(101, true, seq++, ts, ssrc, event(7, false, 160)));
                ts += 1600;
                std::this_thread::sleep_until(next += milliseconds(100));
            }
        }
    }

    Stranger kind_;
    Udp sock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Case {
    const char* name;
    bool nat;           // the unit behind the relay's NAT
    unsigned delay_ms;  // the relay's one-way delay
    Stranger stranger;
    int exit_code;
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

class Latching : public ::testing::TestWithParam<Case> {};

TEST_P(Latching, NothingOfTheToolsGoesToAStranger) {
    const Case& c = GetParam();
    E2eRun run;
    Impairment imp;
    imp.delay_ms = c.delay_ms;
    MediaRelay relay(run.dir(), imp, 1, c.nat);
    run.start_unit("sha256", relay.unit_flags());
    StrangerRtp stranger(c.stranger);
    const std::string sdp_side = std::to_string(relay.tool_side_port());
    const std::string unit_side = std::to_string(c.nat ? relay.nat_side_port() : relay.tool_side_port());
    const std::string stranger_port = std::to_string(stranger.port());
    Capture cap("udp port " + sdp_side + " or udp port " + unit_side + " or udp port " + stranger_port,
                (run.dir() / "rtp.pcap").string());
    ASSERT_TRUE(cap.ready()) << "tshark needs root to capture on lo";

    std::vector<std::string> args = run.account_args();
    args.push_back("unit");
    args.push_back(run.write("params.cfg", std::string("OrvexConfig\n") + kUsageParams).string());
    run.start_tool(args);
    const int rtp_port = wait_rtp_port(run.tool_pid(), 20000);
    ASSERT_GT(rtp_port, 0);
    stranger.start(rtp_port);  // before the call is answered
    ToolResult r = run.wait_tool();
    stranger.stop();
    run.wait_unit(15000);
    std::string stats = relay.stop();
    cap.stop();

    const std::string tool = std::to_string(rtp_port);
    std::vector<RtpPacket> tool_out = cap.rtp(rtp_port, "udp.srcport==" + tool);
    std::vector<RtpPacket> to_sdp = cap.rtp(rtp_port, "udp.srcport==" + tool + " && udp.dstport==" + sdp_side);
    std::vector<RtpPacket> to_stranger = cap.rtp(rtp_port, "udp.dstport==" + stranger_port);
    std::vector<RtpPacket> from_stranger = cap.rtp(rtp_port, "udp.srcport==" + stranger_port);
    std::vector<RtpPacket> from_unit =
        cap.rtp(rtp_port, "udp.srcport==" + unit_side + " && udp.dstport==" + tool);
    std::string context = "relay: " + stats + "--- console\n" + r.console + "\n--- log\n" + r.log +
                          "\n--- unit\n" + run.unit_log();

    EXPECT_EQ(r.exit_code, c.exit_code) << context;
    ASSERT_FALSE(tool_out.empty()) << context;
    ASSERT_FALSE(from_unit.empty()) << "the unit's RTP reached the tool\n" << context;
    if (c.stranger != Stranger::kNone) {
        EXPECT_FALSE(from_stranger.empty()) << "the stranger's RTP reached the tool";
    }
    const std::string stranger_got = event_digits(to_stranger);
    EXPECT_TRUE(to_stranger.empty())
        << to_stranger.size() << " packets of the tool's went to the stranger, events '"
        << stranger_got << "'\n" << context;
    EXPECT_EQ(stranger_got.find(kServicePassword), std::string::npos);
    EXPECT_EQ(tool_received_digits(r.log), unit_sent_digits(run.unit_log()))
        << "a foreign digit reached the tool\n" << context;
    expect_no_secrets_anywhere(run, r);

    if (c.stranger == Stranger::kBursts) {
        // A burst did come between the tool's first packet (its media is on)
        // and the unit's first one.
        bool in_window = false;
        for (const RtpPacket& p : from_stranger)
            in_window |= p.time > tool_out.front().time && p.time < from_unit.front().time;
        EXPECT_TRUE(in_window) << "tool's first RTP at " << tool_out.front().time
                               << " s, the unit's at " << from_unit.front().time << " s";
    }
    if (c.exit_code == 0) {
        EXPECT_EQ(run.kept().value_or("<nothing kept>"), kUsageParams) << context;
    } else {
        // Neither source was taken: all the tool's RTP went to the unit's SDP
        // address, where nobody hears it.
        EXPECT_EQ(to_sdp.size(), tool_out.size()) << context;
        EXPECT_EQ(unit_sent_digits(run.unit_log()), "") << context;
    }
    if (c.nat && c.exit_code == 0) {
        // The tool's RTP went on to where the unit's really came from.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(to_unit in=(\d+))"))) << stats;
        EXPECT_GT(std::stoi(m[1].str()), 100) << stats;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Latching,
    ::testing::Values(
        // The relay's delay holds the unit's packets back 200 ms: room for
        // the stranger's bursts after the tool's media is on.
        Case{"StrangersBurstsBeforeTheUnitsFirstPacket", false, 200, Stranger::kBursts, 0},
        Case{"UnitBehindNatAndAStrangersPacedStream", true, 0, Stranger::kStream, 7},
        Case{"UnitBehindNatAndAStrayEvery100ms", true, 0, Stranger::kStrays, 0},
        Case{"UnitBehindNatAlone", true, 0, Stranger::kNone, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
