// The RFC 4733 packet pattern of the sender and the once-per-event rule of
// the receiver, driven packet by packet (one call of next() per 20 ms tick).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "media.h"

using sipua::DtmfReceiver;
using sipua::DtmfSender;

TEST(DtmfSender, OneDigitIsTwelvePacketsWithOneTimestampAndThreeEnds) {
    DtmfSender s;
    s.queue.push_back(5);
    uint32_t ts = 1000;
    std::vector<DtmfSender::Packet> pkts;
    DtmfSender::Packet p;
    while (s.next(ts, &p)) {
        pkts.push_back(p);
        ts += 160;
    }
    ASSERT_EQ(pkts.size(), 12u);
    for (size_t i = 0; i < pkts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pkts[i].marker, i == 0);
        EXPECT_EQ(pkts[i].ts, 1000u);
        EXPECT_EQ(pkts[i].code, 5);
        EXPECT_EQ(pkts[i].end, i >= 9);
        EXPECT_EQ(pkts[i].duration, i >= 9 ? 1600 : 160 * (i + 1));
    }
}

TEST(DtmfSender, QueuedDigitsFollowOnTheNextTickWithANewTimestamp) {
    DtmfSender s;
    s.queue = {1, 2};
    uint32_t ts = 0;
    std::vector<DtmfSender::Packet> pkts;
    DtmfSender::Packet p;
    while (s.next(ts, &p)) {
        pkts.push_back(p);
        ts += 160;
    }
    ASSERT_EQ(pkts.size(), 24u);
    EXPECT_EQ(pkts[12].code, 2);
    EXPECT_TRUE(pkts[12].marker);
    EXPECT_EQ(pkts[12].ts, 12u * 160);
    EXPECT_FALSE(s.next(ts, &p));  // audio resumes
}

TEST(DtmfReceiver, ReportsEachEventOnceAndIgnoresRepeatsEndsAndLatePackets) {
    auto pkt = [](uint8_t code, bool end, uint16_t dur) {
        return std::vector<uint8_t>{code, static_cast<uint8_t>(end ? 0x8a : 0x0a),
                                    static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur)};
    };
    DtmfReceiver r;
    struct Step {
        uint32_t ssrc;
        uint16_t seq;
        uint32_t ts;
        uint8_t code;
        bool end;
        int expect;
    };
    const Step steps[] = {
        {7, 10, 100, 1, false, '1'},   // first packet reports
        {7, 11, 100, 1, false, 0},     // repeat
        {7, 11, 100, 1, false, 0},     // duplicate
        {7, 12, 100, 1, true, 0},      // end packets
        {7, 13, 100, 1, true, 0},
        {7, 14, 1700, 1, false, '1'},  // same digit again: a new timestamp is a new event
        {7, 9, 1, 3, false, 0},        // late packet of an older event
        {7, 20, 3300, 16, true, 'R'},  // only the end packet of a new event arrived
        {7, 21, 4900, 12, false, 'A'},
        {7, 22, 4900, 99, false, 0},
        // 40,000 packets of audio without an event, past half the sequence space.
        {7, 40022, 4900 + 40000 * 160, 5, false, '5'},
        {7, 40023, 4900 + 40000 * 160, 5, true, 0},
        // The peer restarts its stream with a new SSRC mid-call, numbers lower.
        {0x5eed, 30000, 50, 2, false, '2'},
        {0x5eed, 30001, 50, 2, true, 0},
        {7, 40024, 4900 + 40000 * 160, 5, true, 0},  // a late end of the old stream: once
        {0x5eed, 30005, 1650, 2, false, '2'},
        {0x5eed, 30002, 50, 2, true, 0},             // and of the new one's first event
        // The same SSRC restarts its numbering and timestamps from lower values.
        {0x5eed, 1, 10, 9, false, '9'},
        {0x5eed, 2, 10, 9, true, 0},
        {0x5eed, 3, 10, 9, true, 0},
        {0x5eed, 4, 1610, 9, false, '9'},
        // Sequence numbers that wrap around within one stream.
        {9, 65534, 100, 4, false, '4'},
        {9, 65535, 100, 4, true, 0},
        {9, 1, 1700, 6, false, '6'},
        {9, 0, 100, 4, true, 0},  // late, across the wrap
        // Another code with the same timestamp is a new event (RFC 4733 2.5.1.3).
        {11, 100, 800, 1, false, '1'},
        {11, 101, 800, 1, true, 0},
        {11, 102, 800, 2, true, '2'},
        {11, 103, 800, 2, true, 0},
        {11, 101, 800, 1, true, 0},  // a late end of the first: not again
        {11, 104, 800, 1, false, '1'},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "ssrc " << s.ssrc << " seq " << s.seq);
        auto p = pkt(s.code, s.end, 160);
        EXPECT_EQ(r.on_packet(s.ssrc, s.seq, s.ts, p.data(), p.size()), s.expect);
    }
    auto shortp = pkt(1, false, 160);
    EXPECT_EQ(r.on_packet(7, 30, 9999, shortp.data(), 3), 0);  // truncated payload
}

namespace {

// One telephone-event packet as the line delivers it.
struct EvPacket {
    uint16_t seq;
    uint32_t ts;
    uint8_t code;
    bool end;
    uint16_t duration;
};
using Line = std::vector<EvPacket>;

// The 12 packets of the k-th digit of a frame as the sender lays them out:
// digits 400 ms (20 packets) apart, 9 growing packets and 3 end packets, one
// timestamp per digit.
Line digit_packets(int k, uint8_t code) {
    Line out;
    for (int i = 0; i < 12; ++i) {
        bool end = i >= 9;
        out.push_back({static_cast<uint16_t>(100 + 20 * k + i), 1000u + 3200u * k, code, end,
                       static_cast<uint16_t>(end ? 1600 : 160 * (i + 1))});
    }
    return out;
}

// The digits a fresh receiver reports for the packets in arrival order.
std::string receive(const Line& line) {
    DtmfReceiver r;
    std::string got;
    for (const EvPacket& p : line) {
        uint8_t payload[4] = {p.code, static_cast<uint8_t>((p.end ? 0x80 : 0) | 10),
                              static_cast<uint8_t>(p.duration >> 8),
                              static_cast<uint8_t>(p.duration)};
        if (int c = r.on_packet(7, p.seq, p.ts, payload, sizeof payload)) got += static_cast<char>(c);
    }
    return got;
}

Line cat(std::initializer_list<Line> parts) {
    Line out;
    for (const Line& l : parts) out.insert(out.end(), l.begin(), l.end());
    return out;
}

Line part(const Line& l, size_t from, size_t to) {
    return Line(l.begin() + static_cast<long>(from), l.begin() + static_cast<long>(to));
}

}  // namespace

// What a lossy, reordering line may do to a frame's digits: lose them, never
// double or invent them. The first row is the tail of the frame that a unit
// once took as "...43221A3" for "...4321A1B1A3": the packets of "1A1" were all
// lost, so the repeat marker 'B' came right after the '2' (the frame's
// decoder then expands it to "22"); the receiver reported every digit that
// arrived once. The others are its neighbours: late, overtaking, duplicated
// and lone end packets count once, two equal digits count twice.
TEST(DtmfReceiver, ALossyLineLosesDigitsButNeverDoublesThem) {
    Line d4 = digit_packets(0, 4), d3 = digit_packets(1, 3), d2 = digit_packets(2, 2),
         d1 = digit_packets(3, 1), dA = digit_packets(4, 12), d1b = digit_packets(5, 1),
         dB = digit_packets(6, 13), d1c = digit_packets(7, 1);
    const struct {
        const char* name;
        Line line;
        const char* want;
    } cases[] = {
        {"the_reported_frame_tail_1A1_lost", cat({d4, d3, d2, dB, d1c}), "432B1"},
        {"every_packet", cat({d4, d3, d2, d1, dA, d1b, dB, d1c}), "4321A1B1"},
        {"only_end_packets_of_a_digit", cat({d4, part(d3, 9, 12), d2}), "432"},
        {"only_the_last_end_packet", cat({d4, part(d3, 11, 12), d2}), "432"},
        // Two equal digits (a retransmitted frame's neighbours) whose end
        // packets were lost: two timestamps, two digits.
        {"equal_digits_without_ends", cat({part(d1, 0, 3), part(d1b, 0, 3)}), "11"},
        {"equal_digits_only_ends", cat({part(d1, 9, 12), part(d1b, 9, 12)}), "11"},
        // A packet of the previous digit that overtook nothing but comes late.
        {"late_end_after_the_next_digit", cat({part(d4, 0, 9), part(d3, 0, 2), part(d4, 9, 10),
                                               part(d3, 2, 12)}),
         "43"},
        // The relay's queue: the next digit's first packet sent ahead.
        {"next_digit_overtakes", cat({part(d4, 0, 10), part(d3, 0, 1), part(d4, 10, 12),
                                      part(d3, 1, 12)}),
         "43"},
        // A loss run of a whole second, then a packet of the digit before it.
        {"late_packet_after_a_long_loss", cat({part(d4, 0, 4), part(d1, 0, 6), part(d4, 5, 6),
                                               part(d1, 6, 12)}),
         "41"},
        {"late_packet_of_two_digits_back", cat({d4, d3, part(d2, 0, 3), part(d4, 11, 12),
                                                part(d3, 11, 12), part(d2, 3, 12)}),
         "432"},
        {"duplicated_packets", cat({d4, d4, part(d3, 0, 1), part(d3, 0, 1), d3}), "43"},
    };
    for (const auto& c : cases) EXPECT_EQ(receive(c.line), c.want) << c.name;
}

TEST(DtmfCodes, CharactersMapBothWays) {
    const char* chars = "0123456789*#ABCDR";
    for (int code = 0; code <= 16; ++code) {
        EXPECT_EQ(sipua::dtmf_code_to_char(code), chars[code]);
        EXPECT_EQ(sipua::dtmf_char_to_code(chars[code]), code);
    }
    EXPECT_EQ(sipua::dtmf_char_to_code('a'), 12);
    EXPECT_EQ(sipua::dtmf_char_to_code('r'), 16);
    EXPECT_EQ(sipua::dtmf_char_to_code('E'), -1);
    EXPECT_EQ(sipua::dtmf_char_to_code(' '), -1);
    EXPECT_EQ(sipua::dtmf_code_to_char(17), 0);
}
