#include <cstring>

#include "checksum_internal.h"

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
    if (length >= 64) {
        uint32_t whole = length / 64;
        sha256_transform_blocks(ctx, data, whole);
        data += 64 * whole;
        length -= 64 * whole;
    }
    if (length > 0) std::memcpy(ctx->block + fill, data, length);
}
