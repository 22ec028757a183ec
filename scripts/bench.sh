#!/usr/bin/env bash
# Set-up, release build, then every benchmark: whole sessions against a local
# SIP server and the simulated unit, the peer figure (baresip), the engine
# under load (sipp) and the micro-benchmarks. Prints one table and writes the
# same figures as JSON into bench/results/ (CPU model and date included).
#   scripts/bench.sh                   the default sizes, each once
#   scripts/bench.sh --repeats 3       each session size three times
#   scripts/bench.sh --sizes 0,4 --no-load --no-peer ...   (see vesk_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON >/dev/null
cmake --build build-release --target vesk_bench

b=$top/build-release
work=$(mktemp -d /tmp/vesk-bench-XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p bench/results
json=bench/results/$(date +%Y%m%d-%H%M%S).json

"$b/bench/vesk_bench" \
    --tool "$b/pc_app/windows/vesk_dtmf_config/vesk_dtmf_config" \
    --unit "$b/tests/testbed/sim_unit/vesk_sim_unit" \
    --answer "$b/bench/vesk_bench_answer" \
    --micro "$b/bench/vesk_bench_micro" \
    --scenario "$top/bench/load/uac_hold_dtmf.xml" \
    --work "$work" --json "$json" "$@"
