#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum_hex.h"
#include "checksum_internal.h"
#include "dtmf_protocol/checksum.h"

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
        {{std::string(1000000, 'a')},
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {{std::string(1, 'a'), std::string(63, 'a'), std::string(64, 'a'), std::string(65, 'a'),
          std::string(4096, 'a'), std::string(100001, 'a'), std::string(895710, 'a')},
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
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
    EXPECT_EQ(crc32_of({std::string(1000000, 'a')}), 3693461436u);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (auto& c : b) c = uint8_t(gen());
    return b;
}

// The reflected CRC-32 written the usual way, least significant bit first,
// continuing v: independent of the generic register the method runs.
uint32_t crc32_reflected(uint32_t v, const uint8_t* data, size_t length) {
    uint32_t r = ~v;
    for (size_t i = 0; i < length; ++i) {
        r ^= data[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    }
    return ~r;
}

uint32_t crc32_continue(uint32_t v, const uint8_t* data, size_t length) {
    checksum_context ctx;
    ctx.crc32 = v;
    checksum_ops_crc32.update(&ctx, data, uint32_t(length));
    return ctx.crc32;
}

TEST(Crc32, ContinuesAnyValue) {
    auto buf = random_bytes(300, 1);
    std::mt19937 gen(2);
    for (size_t n = 0; n <= buf.size(); ++n) {
        for (uint32_t v : {0u, 0xFFFFFFFFu, uint32_t(gen())}) {
            EXPECT_EQ(crc32_continue(v, buf.data(), n), crc32_reflected(v, buf.data(), n))
                << "length " << n << " from " << v;
        }
    }
}

TEST(Crc32, ChainedPiecesEqualTheWhole) {
    auto buf = random_bytes(3000, 3);
    uint32_t whole = crc32_reflected(0, buf.data(), buf.size());
    std::mt19937 gen(4);
    for (int round = 0; round < 50; ++round) {
        uint32_t v = 0;
        size_t at = 0;
        while (at < buf.size()) {
            size_t n = std::min<size_t>(gen() % 300, buf.size() - at);
            v = crc32_continue(v, buf.data() + at, n);
            at += n;
        }
        EXPECT_EQ(v, whole) << "round " << round;
    }
}

TEST(CrcUpdateByte, OtherWidth) {
    // CRC-8 (poly 0x07, no reflection): check value 0xF4 for "123456789".
    crc_params p{8, 0x07, 0, 0, 0, 0, 0};
    for (char c : std::string("123456789")) crc_update_byte(&p, uint8_t(c));
    EXPECT_EQ(p.reg, 0xF4u);
}

// SHA-256 of msg padded here and compressed block by block with the
// transform alone, for checking update's buffering and final's padding.
std::string transform_digest(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> m = msg;
    uint64_t bits = uint64_t(msg.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
    checksum_context init;
    checksum_sha256_init(&init);
    sha256_ctx ctx = init.sha256;
    for (size_t at = 0; at < m.size(); at += 64) sha256_transform(&ctx, m.data() + at);
    uint8_t out[32];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(ctx.hash[i] >> (24 - 8 * j));
    }
    return hex(out, 32);
}

TEST(Sha256, UpdateInPiecesOverLengths) {
    auto buf = random_bytes(2048, 7);
    std::mt19937 gen(8);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(gen() % 2049);
    for (size_t n : lengths) {
        std::string text(buf.begin(), buf.begin() + long(n));
        std::string want = transform_digest({buf.begin(), buf.begin() + long(n)});
        EXPECT_EQ(sha256_hex({text}), want) << n;
        // Three cuts at random places, the rest in a fourth piece.
        std::vector<std::string> pieces;
        size_t at = 0;
        for (size_t cut : {size_t(gen() % 100), size_t(gen() % 200), size_t(gen() % 70)}) {
            cut = std::min(cut, n - at);
            pieces.push_back(text.substr(at, cut));
            at += cut;
        }
        pieces.push_back(text.substr(at));
        EXPECT_EQ(sha256_hex(pieces), want) << n;
    }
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

// The value stored, clamped to 32 bits; a text of no or more than ten
// characters is refused before anything is stored.
TEST(ChecksumRemote, Crc32Clamps) {
    constexpr uint32_t kUnwritten = 0xEEEEEEEEu;
    struct Case {
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {
        {"4294967295", 0, 4294967295u}, {"4294967296", 0, 4294967295u},
        {"9999999999", 0, 4294967295u}, {"007", 0, 7u},
        {"12A", 1, 12u},                {"-1", 0, 4294967295u},
        {"", 1, kUnwritten},            {"00000000001", 1, kUnwritten},
    };
    for (const auto& c : cases) {
        uint8_t out[CHECKSUM_OUT];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(checksum_crc32_parse_remote(c.text, out), c.result) << c.text;
        uint32_t v;
        std::memcpy(&v, out, sizeof v);
        EXPECT_EQ(v, c.value) << c.text;
    }
}

}  // namespace
