#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checksum_hex.h"
#include "dtmf_protocol/checksum.h"
#include "dtmf_protocol/number_parse.h"

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Runs one method over the pieces (one update each) and gives final's buffer.
std::vector<uint8_t> run(const checksum_ops& ops, const std::vector<std::string>& pieces) {
    checksum_context ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);  // init must not rely on a clean area
    ops.init(&ctx);
    for (const auto& p : pieces) ops.update(&ctx, bytes(p), uint32_t(p.size()));
    std::vector<uint8_t> out(CHECKSUM_OUT, 0);
    ops.final(&ctx, out.data());
    return out;
}

std::string sha256_hex(const std::vector<std::string>& pieces) {
    return hex(run(checksum_ops_sha256, pieces).data(), 32);
}

uint32_t crc32_of(const std::vector<std::string>& pieces) {
    auto out = run(checksum_ops_crc32, pieces);
    uint32_t v;
    std::memcpy(&v, out.data(), sizeof v);
    return v;
}

// The item lists of the usage example's two 08 messages.
const std::vector<std::string> kExampleItems = {"11A123456789A12A987654321A111A3", "112A1"};

TEST(Sha256, KnownDigests) {
    const std::string a56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes
    struct Case {
        std::vector<std::string> pieces;
        const char* digest;
    } cases[] = {
        {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{"a", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {{a56}, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {{a56.substr(0, 10), "", a56.substr(10)},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {{std::string(1000, 'a')}, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
        {{std::string(63, 'a'), std::string(65, 'a'), std::string(872, 'a')},
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.pieces), c.digest);
    EXPECT_EQ(sha256_hex(kExampleItems).substr(0, 24), "7937f2f6359c81566edb64e9");
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32_of({"123456789"}), 3421780262u);
    EXPECT_EQ(crc32_of({"12345", "6789"}), 3421780262u);
    EXPECT_EQ(crc32_of({"abc"}), 891568578u);
    EXPECT_EQ(crc32_of({}), 0u);
    EXPECT_EQ(crc32_of({""}), 0u);
    EXPECT_EQ(crc32_of(kExampleItems), 2514112027u);
}

TEST(CrcUpdateByte, OtherWidth) {
    // CRC-8 (poly 0x07, no reflection): check value 0xF4 for "123456789".
    crc_params p{8, 0x07, 0, 0, 0, 0, 0};
    for (char c : std::string("123456789")) crc_update_byte(&p, uint8_t(c));
    EXPECT_EQ(p.reg, 0xF4u);
}

struct RemoteCase {
    const checksum_ops* ops;
    const char* name;
    std::vector<std::string> data;
    const char* answer;
    int parse;  // parse_remote's result
    int equal;  // equal's result when parse is 0
};

TEST(ChecksumRemote, ParseAndCompare) {
    const RemoteCase cases[] = {
        {&checksum_ops_sha256, "abc", {"abc"}, "309064891800399601111670556896", 0, 1},
        {&checksum_ops_sha256, "example", kExampleItems, "142016321839989221455617459748", 0, 1},
        {&checksum_ops_sha256, "last group off", {"abc"}, "309064891800399601111670556897", 0, 0},
        {&checksum_ops_sha256, "29 chars", {"abc"}, "30906489180039960111167055689", 1, 0},
        {&checksum_ops_sha256, "31 chars", {"abc"}, "3090648918003996011116705568960", 1, 0},
        {&checksum_ops_sha256, "blank after digits", {"abc"}, "309064891800399601111670 5689 ", 1, 0},
        {&checksum_ops_sha256, "letter", {"abc"}, "3090648918003996011116705A896", 1, 0},
        {&checksum_ops_crc32, "123456789", {"123456789"}, "3421780262", 0, 1},
        {&checksum_ops_crc32, "example", kExampleItems, "2514112027", 0, 1},
        {&checksum_ops_crc32, "leading zero", {"abc"}, "0891568578", 0, 1},
        {&checksum_ops_crc32, "different", {"abc"}, "891568579", 0, 0},
        {&checksum_ops_crc32, "empty", {"abc"}, "", 1, 0},
        {&checksum_ops_crc32, "11 chars", {}, "00000000001", 1, 0},
        {&checksum_ops_crc32, "letter", {"abc"}, "12A", 1, 0},
        {&checksum_ops_crc32, "hash sign", {"abc"}, "#", 1, 0},
    };
    for (const auto& c : cases) {
        auto computed = run(*c.ops, c.data);
        std::vector<uint8_t> remote(CHECKSUM_OUT, 0);
        EXPECT_EQ(c.ops->parse_remote(c.answer, remote.data()), c.parse) << c.name;
        if (c.parse == 0) {
            EXPECT_EQ(c.ops->equal(computed.data(), remote.data()), c.equal) << c.name;
        }
    }
}

TEST(ChecksumRemote, Sha256Groups) {
    struct Case {
        const char* group;
        int valid;
        uint16_t number;
    } cases[] = {
        {"99999", 1, 34463}, {"65536", 1, 0}, {"-0001", 1, 65535},
        {" 1234", 1, 1234},  {"1234 ", 0, 1234}, {"+0012", 1, 12}, {"     ", 0, 0},
    };
    for (const auto& c : cases) {
        std::string text = std::string(c.group) + "0000000000000000000000000";
        uint8_t out[CHECKSUM_OUT];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(checksum_sha256_parse_remote(text.c_str(), out), c.valid ? 0 : 1) << c.group;
        EXPECT_EQ(out[0] | out[1] << 8, c.number) << c.group;
        if (!c.valid) {
            EXPECT_EQ(out[2], 0xEE) << c.group;  // later groups not written
        }
    }
    uint8_t out[CHECKSUM_OUT];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(checksum_sha256_parse_remote("3090648918003996011116705568", out), 1);
    EXPECT_EQ(out[0], 0xEE);  // wrong length: nothing written
}

TEST(ChecksumRemote, Sha256ComparesTwelveBytes) {
    uint8_t a[CHECKSUM_OUT], b[CHECKSUM_OUT];
    for (int i = 0; i < CHECKSUM_OUT; ++i) a[i] = b[i] = uint8_t(i);
    b[12] ^= 1;
    b[31] ^= 1;
    EXPECT_EQ(checksum_sha256_equal(a, b), 1);
    b[11] ^= 1;
    EXPECT_EQ(checksum_sha256_equal(a, b), 0);
}

TEST(ChecksumRemote, Crc32Clamps) {
    struct Case {
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {
        {"4294967295", 0, 4294967295u}, {"4294967296", 0, 4294967295u},
        {"9999999999", 0, 4294967295u}, {"007", 0, 7u},
        {"12A", 1, 12u},                {"-1", 0, 4294967295u},
    };
    for (const auto& c : cases) {
        uint8_t out[CHECKSUM_OUT] = {};
        EXPECT_EQ(checksum_crc32_parse_remote(c.text, out), c.result) << c.text;
        uint32_t v;
        std::memcpy(&v, out, sizeof v);
        EXPECT_EQ(v, c.value) << c.text;
    }
}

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
        const char* end = nullptr;
        EXPECT_EQ(number_parse_u32(c.text, &end), c.u) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
        EXPECT_EQ(number_parse_i32(c.text, &end), c.i) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
    }
}

}  // namespace
