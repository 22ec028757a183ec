// The CRC-32 method: the reflected CRC-32 (the value of zlib's crc32()) over
// the item lists, computed by the generic bit-by-bit register; the unit
// answers it as one decimal number.
#include <cstring>

#include "checksum_internal.h"
#include "number_parse/number_parse.h"

namespace {

constexpr size_t kMaxAnswer = 10;  // digits of the largest 32-bit number

uint8_t reverse8(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
    return r;
}

uint32_t reverse32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

}  // namespace

void crc_update_byte(crc_params* params, uint8_t byte) {
    uint32_t topbit = uint32_t{1} << (params->width - 1);
    uint32_t mask = params->width >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << params->width) - 1;
    if (params->refin) byte = reverse8(byte);
    params->reg ^= uint32_t(byte) << (params->width - 8);
    for (int i = 0; i < 8; ++i) {
        params->reg = (params->reg & topbit) ? (params->reg << 1) ^ params->poly : params->reg << 1;
        params->reg &= mask;
    }
}

void checksum_crc32_init(checksum_context* ctx) { ctx->crc32 = 0; }

void checksum_crc32_update(checksum_context* ctx, const uint8_t* data, uint32_t length) {
    // Continuing a stored value v, the register starts at the reversal of
    // NOT v; for v = 0 that is 0xFFFFFFFF, the start of a new CRC, so one
    // rule serves both.
    const uint32_t v = ctx->crc32;
    const uint32_t start = v != 0 ? reverse32(~v) : 0xFFFFFFFFu;
    crc_params params{32, 0x04C11DB7u, start, 1, 1, 0xFFFFFFFFu, start};
    for (uint32_t i = 0; i < length; ++i) crc_update_byte(&params, data[i]);
    const uint32_t reg = params.refout ? reverse32(params.reg) : params.reg;
    ctx->crc32 = reg ^ params.xorout;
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
