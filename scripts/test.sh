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
# Whole-tool runs mostly wait on the protocol's pauses (a session takes about
# 4 s of CPU in a minute), so more of them run at once than there are cores.
e2e_jobs=$(( jobs < 12 ? 12 : jobs ))
ctest --test-dir build --output-on-failure -j "$e2e_jobs" -L "e2e|reliability" || status=1

if [ $quick -eq 0 ]; then
    run_build build-asan "-L unit|sip" -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address
    run_build build-tsan "-L unit|sip" -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=thread
    if command -v clang++ >/dev/null; then
        run_build build-fuzz "-L fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON
    fi
fi

exit $status
