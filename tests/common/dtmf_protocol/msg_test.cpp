#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtmf_protocol/dtmf_msg.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;

struct ParseCase {
    const char* text;
    int result;
    int type;          // -1: not written
    int code;          // -1: not written
    const char* payload;  // nullptr: none
};

TEST(DtmfMsgParse, Table) {
    const ParseCase cases[] = {
        {"011", 1, 1, 1, nullptr},
        {"010", 1, 1, 0, nullptr},
        {"012", 0, 1, -1, nullptr},
        {"01", 0, 1, -1, nullptr},
        {"0111", 0, 1, -1, nullptr},
        {"021", 1, 2, 1, nullptr},
        {"0212", 1, 2, 12, nullptr},
        {"0200", 0, 2, 0, nullptr},
        {"02", 0, 2, -1, nullptr},
        {"03", 1, 3, -1, nullptr},
        {"031", 0, 3, -1, nullptr},
        {"0412x", 1, 4, 12, "x"},
        {"0400", 0, 4, 0, ""},
        {"041", 0, 4, -1, nullptr},
        {"053", 1, 5, 3, nullptr},
        {"0512", 0, 5, -1, nullptr},
        {"05A", 0, 5, -1, nullptr},
        {"0601", 1, 6, 1, ""},
        {"0600", 0, 6, 0, ""},
        {"06921234", 1, 6, 92, "1234"},
        {"061A", 1, 6, 1, ""},       // code field 1A reads 1
        {"07", 0, 7, -1, nullptr},
        {"07111", 0, 7, -1, nullptr},
        {"08", 1, 8, 0, ""},
        {"0811A1", 1, 8, 0, "11A1"},
        {"09", 1, 9, 0, ""},
        {"0912345", 1, 9, 0, "12345"},
        {"00", 0, 0, -1, nullptr},
        {"10", 0, 10, -1, nullptr},
        {"99", 0, 99, -1, nullptr},
        {"1A0", 1, 1, 0, nullptr},   // type field 1A reads 1
        {"A10", 0, 0, -1, nullptr},
        {"*1", 0, 0, -1, nullptr},
    };
    for (const auto& c : cases) {
        uint8_t type = kUntouched, code = kUntouched;
        const char* payload = "sentinel";
        EXPECT_EQ(dtmf_msg_parse(c.text, &type, &code, &payload), c.result) << c.text;
        EXPECT_EQ(type, c.type < 0 ? kUntouched : c.type) << c.text;
        EXPECT_EQ(code, c.code < 0 ? kUntouched : c.code) << c.text;
        if (c.payload) {
            ASSERT_NE(payload, nullptr) << c.text;
            EXPECT_STREQ(payload, c.payload) << c.text;
            EXPECT_GE(payload, c.text);
        } else {
            EXPECT_EQ(payload, nullptr) << c.text;
        }
    }
}

TEST(DtmfMsgParse, ShortTextWritesNothing) {
    for (const char* text : {"", "0"}) {
        uint8_t type = kUntouched, code = kUntouched;
        const char* payload = "sentinel";
        EXPECT_EQ(dtmf_msg_parse(text, &type, &code, &payload), 0);
        EXPECT_EQ(type, kUntouched);
        EXPECT_EQ(code, kUntouched);
        EXPECT_STREQ(payload, "sentinel");
    }
    uint8_t type = 0, code = 0;
    EXPECT_EQ(dtmf_msg_parse("011", &type, &code, nullptr), 1);  // payload optional
}

TEST(DtmfMsgFormat, ToolMessages) {
    char msg[DTMF_MSG_BUF];
    dtmf_msg_format_command_text(msg, DTMF_CMD_AUTH, "1234");
    EXPECT_STREQ(msg, "06901234");
    dtmf_msg_format_command_text(msg, DTMF_CMD_RESET, "1234");
    EXPECT_STREQ(msg, "06991234");
    dtmf_msg_format_command_digit(msg, DTMF_CMD_PRESET, 5);
    EXPECT_STREQ(msg, "06985");
    dtmf_msg_format_command(msg, DTMF_CMD_BEGIN);
    EXPECT_STREQ(msg, "0691");
    dtmf_msg_format_command(msg, DTMF_CMD_CONFIRM);
    EXPECT_STREQ(msg, "0692");
    dtmf_msg_format_command(msg, DTMF_CMD_END);
    EXPECT_STREQ(msg, "0601");
    dtmf_msg_format_type(msg, DTMF_MSG_CHECKSUM);
    EXPECT_STREQ(msg, "09");
    std::string pw30(30, '7');
    dtmf_msg_format_command_text(msg, DTMF_CMD_AUTH, pw30.c_str());
    EXPECT_EQ(std::strlen(msg), 34u);
}

config_param param(uint16_t number, const std::string& value, int32_t line = 0) {
    config_param p{};
    p.number = number;
    p.number_as_written = number;
    std::snprintf(p.value, sizeof p.value, "%s", value.c_str());
    p.line = line;
    return p;
}

// Packs the whole list the way the session does, one message at a time.
std::vector<std::string> pack(const std::vector<config_param>& params) {
    std::vector<std::string> out;
    int32_t next = 0;
    while (next < int32_t(params.size())) {
        char msg[DTMF_MSG_BUF];
        int32_t taken = dtmf_msg_build_batch(msg, params.data() + next, int32_t(params.size()) - next);
        EXPECT_GE(taken, 1);
        if (taken < 1) break;
        EXPECT_LE(std::strlen(msg), 37u);
        out.push_back(msg);
        next += taken;
    }
    return out;
}

TEST(DtmfMsgBatch, Rule) {
    struct Case {
        const char* name;
        std::vector<config_param> params;
        std::vector<std::string> messages;
    };
    std::string v30(30, '9');
    const Case cases[] = {
        {"usage example",
         {param(11, "123456789"), param(12, "987654321"), param(111, "3"), param(112, "1")},
         {"0811A123456789A12A987654321A111A3", "08112A1"}},
        {"three-digit number, 30-character value",
         {param(999, v30), param(1, "")},
         {"08999A" + v30, "081A"}},
        {"34 characters take a 3-character item",
         {param(7, v30), param(5, "")},
         {"087A" + v30 + "A5A"}},
        {"34 characters refuse a 4-character item",
         {param(7, v30), param(5, "1")},
         {"087A" + v30, "085A1"}},
        {"empty value", {param(5, "")}, {"085A"}},
        {"never skips to a shorter item",
         {param(1, std::string(30, '1')), param(2, "12"), param(3, "")},
         {"081A" + std::string(30, '1'), "082A12A3A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pack(c.params), c.messages) << c.name;
}

}  // namespace
