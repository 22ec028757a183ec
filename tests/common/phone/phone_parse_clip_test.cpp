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
    {"tel_uri", "<tel:+15551234>", 0, "+15551234"},
    {"no_scheme", "5551234", 1, "untouched"},
    {"long_user_is_cut", "<sip:" + std::string(300, '9') + "@h.example>", 0, std::string(255, '9')},
    {"user_of_255", "<sip:" + std::string(255, '8') + "@h>", 0, std::string(255, '8')},
    {"long_ipv4_run_is_cut", "sip:" + std::string(400, '1') + ".", 0, std::string(255, '1')},

    // A display name never gives the number, whatever it holds.
    {"quoted_name_with_sip_uri", "\"sip:unit@127.0.0.1\" <sip:mallory@127.0.0.1>", 0, "mallory"},
    {"quoted_name_with_sips_uri", "\"sips:unit@h\" <sip:mallory@h>", 0, "mallory"},
    {"quoted_name_with_angle_uri", "\"x <sip:unit@h> y\" <sip:mallory@h>", 0, "mallory"},
    {"quoted_name_with_closing_angle", "\"a>b\" <sip:mallory@h>", 0, "mallory"},
    {"escaped_quote_in_name", "\"a\\\" <sip:unit@h>\" <sip:mallory@h>", 0, "mallory"},
    {"escaped_backslash_in_name", "\"a\\\\\" <sip:mallory@h>", 0, "mallory"},
    {"token_name", "Vesk Unit <sip:5551234@h>", 0, "5551234"},
    {"unquoted_name_with_sip_uri", "sip:unit@127.0.0.1 <sip:mallory@127.0.0.1>", 1, "untouched"},
    {"name_with_utf8", "\"Jos\xc3\xa9\" <sip:42@h>", 0, "42"},
    {"no_blank_before_angle", "\"Unit\"<sip:42@h>", 0, "42"},
    // The URI's own parts.
    {"scheme_in_capitals", "<SIP:7001@h>", 0, "7001"},
    {"password_is_not_the_user", "<sip:alice:secret@h>", 0, "alice"},
    {"uri_parameters_and_headers", "<sip:bob@h:5070;transport=udp;lr?subject=x&priority=urgent>", 0,
     "bob"},
    {"header_parameters_after_angle", "<sip:bob@h>;tag=a1b2 ; x=\"q;r\"", 0, "bob"},
    {"bare_with_header_parameters", "sip:bob@h;tag=77", 0, "bob"},
    {"bare_user_semicolon_is_a_parameter", "sip:100;phone-context=x@h.example", 1, "untouched"},
    {"ipv4_host_bare", "sip:10.1.2.3:5060;tag=1", 0, "10.1.2.3"},
    {"host_name_with_digits_first", "<sip:1.2.3.4abc.example>", 0, ""},
    {"ipv6_host", "<sip:[::1]:5060>", 1, "untouched"},
    {"tel_with_separators_and_parameters", "<tel:+1-555-(123).4;phone-context=x>", 0, "+15551234"},
    {"tel_local_number", "<tel:7042;phone-context=example.com>", 0, "7042"},
    {"tel_bare_with_tag", "tel:+4930123;tag=9", 0, "+4930123"},
    {"tel_with_letters", "<tel:unit>", 1, "untouched"},
    {"other_scheme", "<mailto:unit@h>", 1, "untouched"},
    // Escapes: an unreserved character is the character itself; others
    // stay escaped, in capitals.
    {"escaped_unreserved", "<sip:%75nit@h>", 0, "unit"},
    {"escaped_reserved_kept", "<sip:a%3bb%2B@h>", 0, "a%3Bb%2B"},
    {"escaped_nul_kept", "<sip:unit%00evil@h>", 0, "unit%00evil"},
    {"escaped_line_end_kept", "<sip:a%0d%0Ab@h>", 0, "a%0D%0Ab"},
    {"broken_escape", "<sip:a%4@h>", 1, "untouched"},
    {"broken_escape_at_end", "<sip:a%@h>", 1, "untouched"},
    // Texts that do not follow the grammar hold no number.
    {"empty", "", 1, "untouched"},
    {"unclosed_quote", "\"sip:unit@h <sip:unit@h>", 1, "untouched"},
    {"unclosed_angle", "\"Unit\" <sip:unit@h", 1, "untouched"},
    {"quoted_name_without_uri", "\"sip:unit@h\"", 1, "untouched"},
    {"text_after_angle", "<sip:mallory@h> sip:unit@h", 1, "untouched"},
    {"two_addresses", "<sip:unit@h>, <sip:mallory@h>", 1, "untouched"},
    {"empty_user", "<sip:@h>", 1, "untouched"},
    {"blank_in_user", "<sip:un it@h>", 1, "untouched"},
    {"control_byte_in_user", "<sip:un\x1bit@h>", 1, "untouched"},
    {"control_byte_in_name", "\"a\x1b[2J\" <sip:42@h>", 1, "untouched"},
    {"line_end_in_name", "\"a\r\nb\" <sip:42@h>", 1, "untouched"},
    {"no_host", "<sip:unit@>", 1, "untouched"},
    {"bad_port", "<sip:unit@h:x>", 1, "untouched"},
    {"bare_with_question_mark", "sip:unit@h?x=y", 1, "untouched"},
    // Two quoted names: the engine hands the whole value on as the URI.
    {"two_names_taken_as_uri", "<\"a\" \"b\"<sip:unit@h> <sip:mallory@h>>", 1, "untouched"},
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
