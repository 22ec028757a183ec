#!/usr/bin/env bash
# Set-up, configure, build and run every test: the normal build (all labels
# but fuzz), the unit and engine (sip) tests again under AddressSanitizer+UBSan
# and under ThreadSanitizer, and the fuzz targets in a clang build.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/setup.sh

jobs=$(nproc)
status=0

run_build() {  # dir, ctest label arguments, cmake options...
    local dir=$1 labels=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
    # shellcheck disable=SC2086
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" $labels || status=1
}

run_build build "-LE fuzz|e2e|reliability|longrun" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BENCH=ON
# Whole-tool runs mostly wait on the protocol's pauses: measured, one takes
# about 12 s of CPU (tool, unit, Kamailio, sipp or relay, tshark) in 60 s, a
# fifth of a core. As many run at once as keep two thirds of the cores busy
# on average; the rest is room for the bursts when sessions start together
# (tshark alone takes 3 s of CPU to start) and for other work on the machine.
whole_tool_cpu_pct=20
e2e_jobs=$(( jobs * 100 * 2 / (3 * whole_tool_cpu_pct) ))
ctest --test-dir build --output-on-failure -j "$e2e_jobs" -L "e2e|reliability" || status=1

if [ $quick -eq 0 ]; then
    # These trees build only the tests of the labels they run.
    run_build build-asan "-L unit|sip" -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address \
        "-DVESK_TEST_LABELS=unit;sip"
    run_build build-tsan "-L unit|sip" -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=thread \
        "-DVESK_TEST_LABELS=unit;sip"
    if command -v clang++ >/dev/null; then
        run_build build-fuzz "-L fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON \
            -DVESK_TEST_LABELS=fuzz
    fi
fi

exit $status
