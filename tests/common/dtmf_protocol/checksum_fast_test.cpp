// The table, folding and SHA-extension paths against the generic CRC
// register and the portable SHA-256 transform, whichever path this CPU takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum_hex.h"
#include "checksum_internal.h"
#include "dtmf_protocol/checksum.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (auto& c : b) c = uint8_t(gen());
    return b;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

uint32_t reverse32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// CRC-32 continuing v by the generic register, bit by bit.
uint32_t crc32_generic(uint32_t v, const uint8_t* data, size_t length) {
    uint32_t start = v != 0 ? reverse32(~v) : 0xFFFFFFFFu;
    crc_params p{32, 0x04C11DB7u, start, 1, 1, 0xFFFFFFFFu, start};
    for (size_t i = 0; i < length; ++i) crc_update_byte(&p, data[i]);
    return reverse32(p.reg) ^ p.xorout;
}

uint32_t crc32_ops(uint32_t v, const uint8_t* data, size_t length) {
    checksum_context ctx;
    ctx.crc32 = v;
    checksum_ops_crc32.update(&ctx, data, uint32_t(length));
    return ctx.crc32;
}

// Every path the CRC-32 may take, each continuing v.
void expect_crc_paths_agree(uint32_t v, const uint8_t* data, size_t length, const std::string& what) {
    uint32_t want = crc32_generic(v, data, length);
    EXPECT_EQ(~crc32_update_table(~v, data, length), want) << "table " << what;
    if (crc32_fold_available()) {
        EXPECT_EQ(~crc32_update_fold(~v, data, length), want) << "fold " << what;
    }
    EXPECT_EQ(crc32_ops(v, data, length), want) << "update " << what;
}

TEST(Crc32Paths, StandardValues) {
    auto digits = bytes_of("123456789");
    EXPECT_EQ(crc32_generic(0, digits.data(), digits.size()), 0xCBF43926u);
    expect_crc_paths_agree(0, digits.data(), digits.size(), "123456789");
    auto abc = bytes_of("abc");
    expect_crc_paths_agree(0, abc.data(), abc.size(), "abc");
    std::vector<uint8_t> million(1000000, 'a');
    expect_crc_paths_agree(0, million.data(), million.size(), "million a");
}

TEST(Crc32Paths, AgreeOverLengthsAndAlignments) {
    auto buf = random_bytes(4096 + 16, 1);
    std::mt19937 gen(2);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255u, 256u, 257u, 1023u, 1024u, 4095u, 4096u}) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(gen() % 4097);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n : lengths) {
            for (uint32_t v : {0u, 0xFFFFFFFFu, uint32_t(gen())}) {
                expect_crc_paths_agree(v, buf.data() + offset, n,
                                       "offset " + std::to_string(offset) + " length " +
                                           std::to_string(n) + " from " + std::to_string(v));
            }
        }
    }
}

TEST(Crc32Paths, ChainedPiecesEqualTheWhole) {
    auto buf = random_bytes(3000, 3);
    uint32_t whole = crc32_generic(0, buf.data(), buf.size());
    std::mt19937 gen(4);
    for (int round = 0; round < 50; ++round) {
        uint32_t v = 0;
        size_t at = 0;
        while (at < buf.size()) {
            size_t n = std::min<size_t>(gen() % 300, buf.size() - at);
            v = crc32_ops(v, buf.data() + at, n);
            at += n;
        }
        EXPECT_EQ(v, whole) << "round " << round;
    }
}

// SHA-256 of msg through the portable transform alone, padded here.
std::string portable_digest(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> m = msg;
    uint64_t bits = uint64_t(msg.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
    checksum_context init;
    checksum_sha256_init(&init);
    sha256_ctx ctx = init.sha256;
    for (size_t at = 0; at < m.size(); at += 64) sha256_transform_portable(&ctx, m.data() + at);
    uint8_t out[32];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(ctx.hash[i] >> (24 - 8 * j));
    }
    return hex(out, 32);
}

// SHA-256 through the method, the message given in pieces of the sizes cut.
std::string method_digest(const uint8_t* data, size_t length, const std::vector<size_t>& cuts) {
    checksum_context ctx;
    checksum_ops_sha256.init(&ctx);
    size_t at = 0;
    for (size_t n : cuts) {
        n = std::min(n, length - at);
        checksum_ops_sha256.update(&ctx, data + at, uint32_t(n));
        at += n;
    }
    checksum_ops_sha256.update(&ctx, data + at, uint32_t(length - at));
    uint8_t out[CHECKSUM_OUT];
    checksum_ops_sha256.final(&ctx, out);
    return hex(out, 32);
}

TEST(Sha256Paths, PortableTransformKnownDigests) {
    const std::string a56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        std::vector<uint8_t> msg;
        const char* digest;
    } cases[] = {
        {bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytes_of(a56), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::vector<uint8_t>(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portable_digest(c.msg), c.digest) << "length " << c.msg.size();
        EXPECT_EQ(method_digest(c.msg.data(), c.msg.size(), {}), c.digest)
            << "length " << c.msg.size();
    }
    std::vector<uint8_t> million(1000000, 'a');
    EXPECT_EQ(method_digest(million.data(), million.size(), {1, 63, 64, 65, 4096, 100001}),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Paths, BlockPathsAgree) {
    auto buf = random_bytes(5 * 64 + 16, 5);
    std::mt19937 gen(6);
    for (int round = 0; round < 20; ++round) {
        sha256_ctx start{};
        for (auto& h : start.hash) h = uint32_t(gen());
        for (size_t offset = 0; offset < 16; offset += 3) {
            for (size_t count = 1; count <= 5; ++count) {
                const uint8_t* blocks = buf.data() + offset;
                sha256_ctx want = start;
                for (size_t i = 0; i < count; ++i) sha256_transform_portable(&want, blocks + 64 * i);
                sha256_ctx got = start;
                sha256_transform_blocks(&got, blocks, count);
                EXPECT_EQ(0, std::memcmp(got.hash, want.hash, sizeof want.hash)) << count;
                if (sha256_shani_available()) {
                    got = start;
                    sha256_transform_shani(&got, blocks, count);
                    EXPECT_EQ(0, std::memcmp(got.hash, want.hash, sizeof want.hash)) << count;
                }
            }
            sha256_ctx want = start, got = start;
            sha256_transform_portable(&want, buf.data() + offset);
            sha256_transform(&got, buf.data() + offset);
            EXPECT_EQ(0, std::memcmp(got.hash, want.hash, sizeof want.hash));
        }
    }
}

TEST(Sha256Paths, MethodMatchesPortableOverLengthsAndAlignments) {
    auto buf = random_bytes(2048 + 16, 7);
    std::mt19937 gen(8);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(gen() % 2049);
    for (size_t n : lengths) {
        size_t offset = gen() % 16;
        std::vector<uint8_t> msg(buf.begin() + offset, buf.begin() + offset + n);
        std::string want = portable_digest(msg);
        EXPECT_EQ(method_digest(buf.data() + offset, n, {}), want) << n;
        EXPECT_EQ(method_digest(buf.data() + offset, n, {gen() % 100, gen() % 200, gen() % 70}),
                  want)
            << n;
    }
}

}  // namespace
