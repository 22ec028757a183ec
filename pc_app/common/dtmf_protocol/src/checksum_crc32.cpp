#include <cstring>

#include "checksum_internal.h"
#include "dtmf_protocol/number_parse.h"

namespace {

constexpr size_t kMaxAnswer = 10;  // digits of the largest 32-bit number

}  // namespace

void checksum_crc32_init(checksum_context* ctx) { ctx->crc32 = 0; }

void checksum_crc32_update(checksum_context* ctx, const uint8_t* data, uint32_t length) {
    // The generic register for these parameters, read least significant bit
    // first, is the reflected one: continuing a stored value v it starts at
    // NOT v (0xFFFFFFFF for v = 0, a fresh start) and the value is NOT the
    // register at the end. The table or folding path computes it whole.
    static const bool fold = crc32_fold_available();
    uint32_t reg = ~ctx->crc32;
    reg = fold ? crc32_update_fold(reg, data, length) : crc32_update_table(reg, data, length);
    ctx->crc32 = ~reg;
}

void checksum_crc32_final(checksum_context* ctx, uint8_t* out) {
    std::memcpy(out, &ctx->crc32, sizeof ctx->crc32);
}

int checksum_crc32_parse_remote(const char* text, uint8_t* out) {
    size_t len = strnlen(text, kMaxAnswer + 1);
    if (len == 0 || len > kMaxAnswer) return 1;
    const char* end = nullptr;
    uint32_t v = number_parse_u32(text, &end);
    std::memcpy(out, &v, sizeof v);
    return end == text + len ? 0 : 1;
}

int checksum_crc32_equal(const uint8_t* computed, const uint8_t* remote) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, computed, sizeof a);
    std::memcpy(&b, remote, sizeof b);
    return a == b ? 1 : 0;
}

const checksum_ops checksum_ops_crc32 = {
    checksum_crc32_init,         checksum_crc32_update, checksum_crc32_final,
    checksum_crc32_parse_remote, checksum_crc32_equal,
};
