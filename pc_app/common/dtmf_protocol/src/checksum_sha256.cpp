#include <cstring>

#include "dtmf_protocol/checksum.h"
#include "dtmf_protocol/number_parse.h"

namespace {

constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr size_t kGroups = 6;       // the unit's answer: six numbers ...
constexpr size_t kGroupDigits = 5;  // ... of five characters each
constexpr size_t kComparedBytes = 12;

}  // namespace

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
