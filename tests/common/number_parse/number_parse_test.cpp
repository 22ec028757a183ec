// The decimal conversion shared by the checksum answer, the command line and
// the configuration file.
#include <gtest/gtest.h>

#include <cstdint>

#include "number_parse/number_parse.h"

namespace {

// The expected values follow strtoul and strtol. The unsigned reader wraps negatives modulo 2^32
// ("-1" gives 4294967295, "-2147483649" gives 2147483647) and saturates at 4294967295. The signed
// reader clamps to INT32_MIN or INT32_MAX. With no digits, as in "", "-" or "--5", end stays at
// the start.
TEST(NumberParse, StrtolAndStrtoulRules) {
    struct Case {
        const char* text;
        uint32_t u;
        int32_t i;
        size_t end;  // characters used
    } cases[] = {
        {"", 0, 0, 0},
        {"   ", 0, 0, 0},
        {"-", 0, 0, 0},
        {"+", 0, 0, 0},
        {" \t+12x", 12, 12, 5},
        {"-1", 4294967295u, -1, 2},
        {"2147483647", 2147483647u, 2147483647, 10},
        {"2147483648", 2147483648u, 2147483647, 10},
        {"-2147483648", 2147483648u, INT32_MIN, 11},
        {"-2147483649", 2147483647u, INT32_MIN, 11},
        {"-4294967295", 1u, INT32_MIN, 11},
        {"-4294967296", 4294967295u, INT32_MIN, 11},
        {"99999999999999999999999", 4294967295u, INT32_MAX, 23},
        {"--5", 0, 0, 0},
        {"5 ", 5, 5, 1},
    };
    for (const auto& c : cases) {
        // Both readers must stop at the same character for every case.
        const char* end = nullptr;
        EXPECT_EQ(number_parse_u32(c.text, &end), c.u) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
        EXPECT_EQ(number_parse_i32(c.text, &end), c.i) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
    }
}

}  // namespace
