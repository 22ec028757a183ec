// The number reader over the caller's and the remote party's URI texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vx_phone_internal.h"

namespace {

struct ClipCase {
    const char* name;
    std::string text;
    int want_result;
    std::string want_number;  // the buffer afterwards ("untouched" when not found)
};

std::ostream& operator<<(std::ostream& o, const ClipCase& c) { return o << c.name; }

const ClipCase kClips[] = {
    {"display_name_and_user", "\"Vesk Unit\" <sip:5551234@10.0.0.9:5060>", 0, "5551234"},
    {"bare_uri", "sip:alice@example.com", 0, "alice"},
    {"sips", "<sips:7001@secure.example>", 0, "7001"},
    {"at_in_display_name", "\"a@b\" <sip:42@h.example>", 0, "42"},
    {"user_parameters_stay", "<sip:100;phone-context=x@h.example>", 0, "100;phone-context=x"},
    {"ipv4_host_with_port", "<sip:192.168.1.20:5060>", 0, "192.168.1.20"},
    {"dotted_host_name", "<sip:unit.example.com>", 0, ""},
    {"no_user_no_dot", "<sip:localhost>", 1, "untouched"},
    {"tel_uri", "<tel:+15551234>", 1, "untouched"},
    {"no_scheme", "5551234", 1, "untouched"},
    {"long_user_is_cut", "<sip:" + std::string(300, '9') + "@h.example>", 0, std::string(255, '9')},
    {"user_of_255", "<sip:" + std::string(255, '8') + "@h>", 0, std::string(255, '8')},
    {"long_ipv4_run_is_cut", "sip:" + std::string(400, '1') + ".", 0, std::string(255, '1')},
};

struct ParseClipTest : ::testing::TestWithParam<ClipCase> {};

}  // namespace

TEST_P(ParseClipTest, ReadsTheNumber) {
    const ClipCase& c = GetParam();
    // A guard byte after the 256-byte buffer shows any write past it.
    char area[257];
    std::memset(area, 0, sizeof area);
    std::strcpy(area, "untouched");
    area[256] = 'G';
    char* buffer = area;
    EXPECT_EQ(vx_phone_parse_clip(c.text.c_str(), &buffer), c.want_result);
    EXPECT_EQ(std::string(area), c.want_number);
    EXPECT_EQ(area[256], 'G');
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });
