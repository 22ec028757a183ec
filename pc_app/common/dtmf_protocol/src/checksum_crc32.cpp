#include <cstring>

#include "dtmf_protocol/checksum.h"
#include "dtmf_protocol/number_parse.h"

namespace {

constexpr size_t kMaxAnswer = 10;  // digits of the largest 32-bit number

uint32_t reverse32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

}  // namespace

void checksum_crc32_init(checksum_context* ctx) { ctx->crc32 = 0; }

void checksum_crc32_update(checksum_context* ctx, const uint8_t* data, uint32_t length) {
    crc_params p{32, 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0};
    // Continuing a stored value v: the register it came from is the
    // reversal of NOT v. For v = 0 that is 0xFFFFFFFF, a fresh start.
    uint32_t v = ctx->crc32;
    uint32_t start = v != 0 ? reverse32(~v) : 0xFFFFFFFFu;
    p.init = start;
    p.reg = start;
    for (uint32_t i = 0; i < length; ++i) crc_update_byte(&p, data[i]);
    uint32_t out = p.refout ? reverse32(p.reg) : p.reg;
    ctx->crc32 = out ^ p.xorout;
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
