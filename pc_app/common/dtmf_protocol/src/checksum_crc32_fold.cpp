// Reflected CRC-32 by carry-less multiplication: four 128-bit lanes are
// folded forward 512 bits at a time, then into one lane, whose 16 bytes the
// table turns into the register.
#include "checksum_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// x^n mod P (bit-reflected, shifted) for the fold distances: 512 + 32 and
// 512 - 32 bits for four lanes, 128 + 32 and 128 - 32 bits for one.
constexpr long long kFold4Low = 0x154442bd4LL, kFold4High = 0x1c6e41596LL;
constexpr long long kFold1Low = 0x1751997d0LL, kFold1High = 0x0ccaa009eLL;
constexpr size_t kLane = 16;
constexpr size_t kStride = 4 * kLane;

__attribute__((target("pclmul,sse4.1"))) __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// lane moved forward by the distance of k, plus next.
__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i next, __m128i k) {
    __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_update_fold(uint32_t reg,
                                                                     const uint8_t* data,
                                                                     size_t length) {
    if (length < kStride) return crc32_update_table(reg, data, length);
    const __m128i k4 = _mm_set_epi64x(kFold4High, kFold4Low);
    const __m128i k1 = _mm_set_epi64x(kFold1High, kFold1Low);

    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(data + kLane);
    __m128i x2 = load(data + 2 * kLane);
    __m128i x3 = load(data + 3 * kLane);
    data += kStride;
    length -= kStride;
    for (; length >= kStride; data += kStride, length -= kStride) {
        x0 = fold(x0, load(data), k4);
        x1 = fold(x1, load(data + kLane), k4);
        x2 = fold(x2, load(data + 2 * kLane), k4);
        x3 = fold(x3, load(data + 3 * kLane), k4);
    }
    x0 = fold(x0, x1, k1);
    x0 = fold(x0, x2, k1);
    x0 = fold(x0, x3, k1);
    for (; length >= kLane; data += kLane, length -= kLane) x0 = fold(x0, load(data), k1);

    uint8_t rest[kLane];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x0);
    reg = crc32_update_table(0, rest, kLane);
    return crc32_update_table(reg, data, length);
}

#else

uint32_t crc32_update_fold(uint32_t reg, const uint8_t* data, size_t length) {
    return crc32_update_table(reg, data, length);
}

#endif
