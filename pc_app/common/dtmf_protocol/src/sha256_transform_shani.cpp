// SHA-256 block compression with the x86 SHA extensions. The state lives in
// two registers as (A,B,E,F) and (C,D,G,H), the layout sha256rnds2 works on;
// each sha256rnds2 does two rounds, sha256msg1/msg2 extend the schedule.
#include "checksum_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

__attribute__((target("sha,sse4.1"))) void sha256_transform_shani(sha256_ctx* ctx,
                                                                   const uint8_t* blocks,
                                                                   size_t count) {
    // Byte order within each 32-bit word: the block is big-endian.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ctx->hash[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ctx->hash[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (size_t n = 0; n < count; ++n, blocks += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];  // the schedule, four words at a time, W[4j..4j+3] in w[j % 4]
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            __m128i& cur = w[j % 4];
            if (j < 4) {
                cur = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j)), swap);
            } else {
                const __m128i& prev = w[(j + 3) % 4];
                __m128i s = _mm_sha256msg1_epu32(cur, w[(j + 1) % 4]);
                s = _mm_add_epi32(s, _mm_alignr_epi8(prev, w[(j + 2) % 4], 4));
                cur = _mm_sha256msg2_epu32(s, prev);
            }
            __m128i wk = _mm_add_epi32(
                cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256Round[4 * j])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&ctx->hash[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&ctx->hash[4]), hgfe);
}

#else

void sha256_transform_shani(sha256_ctx* ctx, const uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) sha256_transform_portable(ctx, blocks + 64 * i);
}

#endif
