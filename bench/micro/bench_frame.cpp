// One frame's encoding and decoding, at the shortest and the longest message.
#include <benchmark/benchmark.h>

#include <string>

#include "dtmf_protocol/dtmf_frame.h"

namespace {

// A message of n characters with runs, so that the repeat marker is used.
std::string message_of(int n) {
    const char pattern[] = "0812A334455*#6A7789";
    std::string m;
    for (int i = 0; i < n; ++i) m += pattern[i % (sizeof pattern - 1)];
    return m;
}

void BM_dtmf_frame_encode(benchmark::State& state) {
    std::string msg = message_of(static_cast<int>(state.range(0)));
    char frame[DTMF_FRAME_BUF];
    for (auto _ : state) {
        dtmf_frame_encode(msg.c_str(), frame);
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_dtmf_frame_decode(benchmark::State& state) {
    std::string msg = message_of(static_cast<int>(state.range(0)));
    char frame[DTMF_FRAME_BUF];
    dtmf_frame_encode(msg.c_str(), frame);
    char out[DTMF_FRAME_BUF];
    for (auto _ : state) {
        int ok = dtmf_frame_decode(out, frame);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_dtmf_frame_encode)->Arg(1)->Arg(DTMF_FRAME_MAX_MESSAGE);
BENCHMARK(BM_dtmf_frame_decode)->Arg(1)->Arg(DTMF_FRAME_MAX_MESSAGE);
