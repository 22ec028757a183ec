#include "dtmf_protocol/checksum.h"

namespace {

// The source of the padding: 0x80 and then zeros.
constexpr uint8_t kPadding[64] = {0x80};

}  // namespace

void sha256_final(sha256_ctx* ctx, uint8_t* out) {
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
