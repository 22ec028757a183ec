// The two checksum methods over a buffer, next to OpenSSL's SHA-256 and
// zlib's crc32 over the same bytes. Each benchmark makes one untimed call
// before its loop, so that first-call set-up (OpenSSL fetching its digest
// implementation, cold caches) stays out of the figures.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "dtmf_protocol/checksum.h"

namespace {

std::vector<uint8_t> buffer_of(int64_t n) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

void ops_once(const checksum_ops& ops, const std::vector<uint8_t>& data, uint8_t* out) {
    checksum_context ctx;
    ops.init(&ctx);
    ops.update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    ops.final(&ctx, out);
}

void run_ops(benchmark::State& state, const checksum_ops& ops) {
    auto data = buffer_of(state.range(0));
    uint8_t out[CHECKSUM_OUT];
    ops_once(ops, data, out);  // warm-up
    for (auto _ : state) {
        ops_once(ops, data, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_sha256_own(benchmark::State& state) { run_ops(state, checksum_ops_sha256); }
void BM_crc32_own(benchmark::State& state) { run_ops(state, checksum_ops_crc32); }

void BM_sha256_openssl(benchmark::State& state) {
    auto data = buffer_of(state.range(0));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);  // warm-up
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_crc32_zlib(benchmark::State& state) {
    auto data = buffer_of(state.range(0));
    benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));  // warm-up
    for (auto _ : state) {
        uLong c = crc32(0L, Z_NULL, 0);
        c = crc32(c, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 64 bytes is the smallest size (CI's run), 1 MB the measured one.
constexpr int64_t kSmall = 64;
constexpr int64_t kLarge = 1 << 20;

}  // namespace

BENCHMARK(BM_sha256_own)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_sha256_openssl)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_crc32_own)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_crc32_zlib)->Arg(kSmall)->Arg(kLarge);
