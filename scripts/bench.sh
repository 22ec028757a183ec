#!/usr/bin/env bash
# Set-up, release build, then every benchmark: whole sessions against a local
# SIP server and the simulated unit (with the peer, Debian's baresip, and the
# tool waiting with -w in the same window), the engine under load (sipp) and
# the micro-benchmarks. Prints the tables and writes the same figures as JSON
# into bench/results/ (CPU model and date included).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

usage() {
    cat <<'TEXT'
usage: scripts/bench.sh [options]
  (no options)           the default sizes, each once (about 15 minutes)
  --repeats N            each session size N times
  --sizes 0,4,20,100     parameters per session (both models each)
  --paces 50,200         the unit's answer pacing runs (4 parameters)
  --rates 10,50,200      calls per second of the load runs
  --load-seconds N       length of each load run (5)
  --idle-seconds N       the tool's wait with -w and no call (60)
  --jobs N               sessions at once (12)
  --markdown FILE        also write the tables as markdown, as in bench/README.md
  --smoke                each part once at its smallest size (as ctest -L bench)
  --no-session --no-peer --no-idle --no-load --no-micro   leave a part out
It installs what it needs (scripts/setup.sh) and builds in build-release/.
TEXT
}
for a in "$@"; do
    case $a in -h|--help) usage; exit 0 ;; esac
done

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
