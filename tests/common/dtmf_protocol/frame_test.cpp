#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dtmf_protocol/dtmf_frame.h"

namespace {

std::string encode(const std::string& message) {
    char frame[DTMF_FRAME_BUF];
    std::memset(frame, 'x', sizeof frame);
    dtmf_frame_encode(message.c_str(), frame);
    return frame;
}

TEST(DtmfDigitValue, TableAndCase) {
    const std::string digits = "0123456789";
    for (char c : digits) EXPECT_EQ(dtmf_digit_value(c), c - '0');
    EXPECT_EQ(dtmf_digit_value('A'), 10);
    EXPECT_EQ(dtmf_digit_value('a'), 10);
    EXPECT_EQ(dtmf_digit_value('*'), 14);
    EXPECT_EQ(dtmf_digit_value('#'), 15);
    for (char c : std::string("BCDbcdRx\x7f\x80")) EXPECT_EQ(dtmf_digit_value(c), 0) << c;
}

struct EncodeCase {
    const char* message;
    const char* frame;
};

TEST(DtmfFrameEncode, WorkedExamplesAndRuns) {
    const EncodeCase cases[] = {
        {"011", "C01B5D"},
        {"0601", "C0601BD"},
        {"0691", "C06910D"},
        {"09", "C091D"},
        {"0811A1111", "C081BA1B1B3D"},
        {"1111", "C1B1B8D"},
        {"111", "C1B16D"},
        {"11", "C1B4D"},
        {"", "C0D"},
        {"5", "C56D"},
        {"0aA", "C0aB3D"},  // letters repeat without regard to case
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.message), c.frame) << c.message;
}

TEST(DtmfFrameEncode, LongestMessageRoundTrips) {
    std::string message = "08";
    while (message.size() < 37) message += "1A*#"[message.size() % 4];
    std::string frame = encode(message);
    ASSERT_EQ(frame.size(), 40u);
    char out[DTMF_FRAME_BUF];
    EXPECT_EQ(dtmf_frame_decode(out, frame.c_str()), 1);
    EXPECT_EQ(std::string(out), message);
}

struct DecodeCase {
    const char* frame;
    int result;
    const char* out;  // nullptr: out must stay unwritten
};

TEST(DtmfFrameDecode, Table) {
    const DecodeCase cases[] = {
        {"C01B5D", 1, "011"},
        {"c01b5d", 1, "011"},
        {"C0115D", 1, "011"},        // a repeat sent without the marker
        {"C01B6D", 0, "011"},        // only the check digit is wrong
        {"C0601BD", 1, "0601"},      // marker in the check position
        {"C06910D", 1, "0691"},
        {"C091D", 1, "09"},
        {"C081BA1B1B3D", 1, "0811A1111"},
        {"C1BB6D", 1, "111"},        // a run of markers repeats one character
        {"CB092D", 1, "B09"},        // a leading marker stays and counts 0
        {"C01D", 0, nullptr},        // 4 characters
        {"C0C15D", 0, nullptr},      // 'C' inside
        {"C0D15D", 0, nullptr},      // 'D' inside
        {"C01R5D", 0, nullptr},
        {"X01B5D", 0, nullptr},
        {"C01B5X", 0, nullptr},
        {"", 0, nullptr},
        {"C0A*#AD", 0, "0A*#"},      // a check position of 'A' never matches
        // C081BA123456789A12A987654321A1B1A32D after a lossy line took its
        // '5' and its "1A1": the 'B' now follows the '2' and doubles it, and
        // the one check digit still passes. A unit took this for a message.
        {"C081BA123456789A12A9876432B1A32D", 1, "0811A123456789A12A987643221A3"},
    };
    for (const auto& c : cases) {
        char out[DTMF_FRAME_BUF];
        std::memset(out, '?', sizeof out);
        out[sizeof out - 1] = '\0';
        EXPECT_EQ(dtmf_frame_decode(out, c.frame), c.result) << c.frame;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.frame;
        } else {
            EXPECT_EQ(out[0], '?') << c.frame;
        }
    }
}

TEST(DtmfFrameDecode, FortyOneCharactersRefused) {
    std::string frame = "C" + std::string(39, '1') + "D";
    char out[DTMF_FRAME_BUF] = "untouched";
    EXPECT_EQ(dtmf_frame_decode(out, frame.c_str()), 0);
    EXPECT_STREQ(out, "untouched");
}

TEST(DtmfFrameDecode, InPlace) {
    char buf[DTMF_FRAME_BUF] = "C081BA1B1B3D";
    EXPECT_EQ(dtmf_frame_decode(buf, buf), 1);
    EXPECT_STREQ(buf, "0811A1111");
}

}  // namespace
