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

configure_and_build() {  # dir, cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_tests() {  # dir, parallel runs, ctest label arguments...
    local dir=$1 n=$2
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$n" "$@" || status=1
}

# The sanitizer and fuzz trees, which build only the tests of the labels
# they run.
build_checking_trees() {
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address \
        "-DVESK_TEST_LABELS=unit;sip"
    configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=thread \
        "-DVESK_TEST_LABELS=unit;sip"
    if command -v clang++ >/dev/null; then
        configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON \
            -DVESK_TEST_LABELS=fuzz
    fi
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BENCH=ON

# The normal tree's tests mostly wait on timers and the network, so the
# checking trees build meanwhile on the CPU time those tests leave unused: at
# the idle scheduling class a compiler runs only when no test wants the core
# (nice 19, where that class is refused, leaves it a small share).
bg_pid=""
bg_log=build/checking-trees-build.log
if [ $quick -eq 0 ]; then
    # A process group of its own, so that an interrupted run stops it too.
    set -m
    (
        chrt -i -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null || true
        ionice -c 3 -p "$BASHPID" 2>/dev/null || true
        build_checking_trees
    ) >"$bg_log" 2>&1 &
    bg_pid=$!
    set +m
    trap 'kill -- "-$bg_pid" 2>/dev/null || true' EXIT
fi

run_tests build "$jobs" -LE "fuzz|e2e|reliability|longrun"
# Whole-tool runs mostly wait on the protocol's pauses: measured, one takes
# about 12 s of CPU (tool, unit, Kamailio, sipp or relay, tshark) in 60 s, a
# fifth of a core. As many run at once as keep two thirds of the cores busy
# on average; the rest is room for the bursts when sessions start together
# (tshark alone takes 3 s of CPU to start) and for other work on the machine.
whole_tool_cpu_pct=20
e2e_jobs=$(( jobs * 100 * 2 / (3 * whole_tool_cpu_pct) ))
run_tests build "$e2e_jobs" -L "e2e|reliability"

if [ -n "$bg_pid" ]; then
    if wait "$bg_pid"; then
        echo "checking trees built (log: $bg_log)"
        run_tests build-asan "$jobs" -L "unit|sip"
        run_tests build-tsan "$jobs" -L "unit|sip"
        if [ -d build-fuzz ]; then run_tests build-fuzz "$jobs" -L fuzz; fi
    else
        echo "building the checking trees failed:"
        tail -n 100 "$bg_log"
        status=1
    fi
fi

exit $status
