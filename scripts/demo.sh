#!/usr/bin/env bash
# Set-up, build, then one whole session against a local SIP server (Kamailio)
# and the simulated unit: the usage example's four parameters, once with each
# device model, or with the one named: scripts/demo.sh [orvex|talix]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

models=("orvex" "talix")
if [ $# -gt 0 ]; then
    case "$1" in
        orvex|talix) models=("$1") ;;
        *) echo "usage: scripts/demo.sh [orvex|talix]" >&2; exit 1 ;;
    esac
fi

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vesk_dtmf_config vesk_sim_unit

tool=$top/build/pc_app/windows/vesk_dtmf_config/vesk_dtmf_config
unit=$top/build/tests/testbed/sim_unit/vesk_sim_unit
work=$(mktemp -d /tmp/vesk-demo-XXXXXX)
chmod 755 "$work"
unit_pid=""
cleanup() {
    [ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null || true
    tests/testbed/sip_server.sh stop "$work/sip" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$(tests/testbed/sip_server.sh start "$work/sip")
server=127.0.0.1:$port
echo "SIP server (Kamailio) on $server"
printf 'unitpass\n' >"$work/unit.sip"
printf '1234\n' >"$work/unit.service"

status=0
for model in "${models[@]}"; do
    if [ "$model" = orvex ]; then first=OrvexConfig; checksum=sha256; else first=TalixConfig; checksum=crc32; fi
    run=$work/$model
    mkdir -p "$run"
    printf '%s\n11;123456789\n12;987654321\n111;3\n112;1\n' "$first" >"$run/params.cfg"

    "$unit" --model "$checksum" --service-password-file "$work/unit.service" \
        --server "$server" --user unit --sip-password-file "$work/unit.sip" \
        --kept-file "$run/kept.txt" --log-file "$run/unit.log" \
        --ready-file "$run/unit.ready" --timeout 200 >/dev/null 2>&1 &
    unit_pid=$!
    # Ready once registered; a unit that exits first never will be.
    for _ in $(seq 100); do
        [ -f "$run/unit.ready" ] && break
        kill -0 "$unit_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -f "$run/unit.ready" ]; then
        echo "ERROR: the simulated unit did not become ready; its log:"
        tail -n 20 "$run/unit.log" 2>/dev/null || echo "(no log)"
        exit 1
    fi

    echo
    echo "=== $first: vesk_dtmf_config -s $server -u tool -p ******** -l **** unit params.cfg"
    set +e
    (cd "$run" && "$tool" -s "$server" -u tool -p toolpass -l 1234 unit params.cfg)
    rc=$?
    set -e
    [ $rc -eq 0 ] || status=$rc
    wait "$unit_pid" 2>/dev/null || true
    unit_pid=""
    echo "--- exit code: $rc"
    echo "--- last log lines (logs/log000.log):"
    tail -n 12 "$run/logs/log000.log"
    echo "--- what the unit kept:"
    if [ -f "$run/kept.txt" ]; then cat "$run/kept.txt"; else echo "(nothing)"; fi
done
exit $status
