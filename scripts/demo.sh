#!/usr/bin/env bash
# Set-up, build, then run the tool's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vesk_dtmf_config
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
set +e
"$OLDPWD/build/pc_app/windows/vesk_dtmf_config/vesk_dtmf_config" "$@"
rc=$?
set -e
echo "exit code: $rc"
if [ -d logs ]; then
    echo "--- last log lines ---"
    tail -n 20 logs/log00*.log
fi
