// The SHA-256 method: the FIPS 180-4 hash over the item lists, of which the
// unit answers the first 12 bytes as six five-digit numbers.
#include <cstring>

#include "checksum_internal.h"
#include "number_parse/number_parse.h"

namespace {

// Initial hash value H(0) (FIPS 180-4, 5.3.3).
constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Round constants K0..K63 (FIPS 180-4, 4.2.2).
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The source of the padding: 0x80 and then zeros.
constexpr uint8_t kPadding[64] = {0x80};

constexpr size_t kGroups = 6;       // the unit's answer: six numbers ...
constexpr size_t kGroupDigits = 5;  // ... of five characters each
constexpr size_t kComparedBytes = 12;

// The functions of FIPS 180-4, 4.1.2.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint32_t ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
uint32_t maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }
uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

}  // namespace

void sha256_transform(sha256_ctx* ctx, const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
               uint32_t(block[4 * t + 2]) << 8 | uint32_t(block[4 * t + 3]);
    }
    for (int t = 16; t < 64; ++t) {
        w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];
    }

    uint32_t a = ctx->hash[0], b = ctx->hash[1], c = ctx->hash[2], d = ctx->hash[3];
    uint32_t e = ctx->hash[4], f = ctx->hash[5], g = ctx->hash[6], h = ctx->hash[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = h + big_sigma1(e) + ch(e, f, g) + kRound[t] + w[t];
        uint32_t t2 = big_sigma0(a) + maj(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->hash[0] += a;
    ctx->hash[1] += b;
    ctx->hash[2] += c;
    ctx->hash[3] += d;
    ctx->hash[4] += e;
    ctx->hash[5] += f;
    ctx->hash[6] += g;
    ctx->hash[7] += h;
}

void sha256_update(sha256_ctx* ctx, const uint8_t* data, uint32_t length) {
    if (length == 0) return;
    uint32_t fill = ctx->count_low % 64;
    ctx->count_low += length;
    if (ctx->count_low < length) ctx->count_high += 1;

    if (fill > 0 && length >= 64 - fill) {
        uint32_t take = 64 - fill;
        std::memcpy(ctx->block + fill, data, take);
        sha256_transform(ctx, ctx->block);
        data += take;
        length -= take;
        fill = 0;
    }
    for (; length >= 64; data += 64, length -= 64) sha256_transform(ctx, data);
    if (length > 0) std::memcpy(ctx->block + fill, data, length);
}

void sha256_final(sha256_ctx* ctx, uint8_t* out) {
    // The bit length, taken before any padding is added.
    uint32_t high = (ctx->count_high << 3) | (ctx->count_low >> 29);
    uint32_t low = ctx->count_low << 3;
    uint8_t length[8] = {
        uint8_t(high >> 24), uint8_t(high >> 16), uint8_t(high >> 8), uint8_t(high),
        uint8_t(low >> 24),  uint8_t(low >> 16),  uint8_t(low >> 8),  uint8_t(low),
    };

    uint32_t fill = ctx->count_low % 64;
    uint32_t pad = fill < 56 ? 56 - fill : 120 - fill;
    sha256_update(ctx, kPadding, pad);
    sha256_update(ctx, length, 8);

    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(ctx->hash[i] >> 24);
        out[4 * i + 1] = uint8_t(ctx->hash[i] >> 16);
        out[4 * i + 2] = uint8_t(ctx->hash[i] >> 8);
        out[4 * i + 3] = uint8_t(ctx->hash[i]);
    }
}

void checksum_sha256_init(checksum_context* ctx) {
    ctx->sha256.count_low = 0;
    ctx->sha256.count_high = 0;
    std::memcpy(ctx->sha256.hash, kInitialHash, sizeof kInitialHash);
}

void checksum_sha256_update(checksum_context* ctx, const uint8_t* data, uint32_t length) {
    sha256_update(&ctx->sha256, data, length);
}

void checksum_sha256_final(checksum_context* ctx, uint8_t* out) { sha256_final(&ctx->sha256, out); }

int checksum_sha256_parse_remote(const char* text, uint8_t* out) {
    if (strnlen(text, kGroups * kGroupDigits + 1) != kGroups * kGroupDigits) return 1;
    for (size_t i = 0; i < kGroups; ++i) {
        char group[kGroupDigits + 1];
        std::memcpy(group, text + kGroupDigits * i, kGroupDigits);
        group[kGroupDigits] = '\0';
        const char* end = nullptr;
        uint32_t v = number_parse_u32(group, &end);
        out[2 * i] = uint8_t(v & 0xFF);
        out[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
        if (end != group + kGroupDigits) return 1;
    }
    return 0;
}

int checksum_sha256_equal(const uint8_t* computed, const uint8_t* remote) {
    return std::memcmp(computed, remote, kComparedBytes) == 0 ? 1 : 0;
}

const checksum_ops checksum_ops_sha256 = {
    checksum_sha256_init,         checksum_sha256_update, checksum_sha256_final,
    checksum_sha256_parse_remote, checksum_sha256_equal,
};
