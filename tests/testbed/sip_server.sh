#!/usr/bin/env bash
# Starts and stops the test bed's SIP server: Kamailio with our configuration,
# in the foreground, unprivileged, on 127.0.0.1 and a free port (UDP and TCP).
#
#   sip_server.sh start [OPTIONS] DIR [USERS_FILE...]   prints the port once the server answers
#   sip_server.sh stop DIR        stops it by its pid and waits for its exit
#
# DIR keeps the state of one instance: "port", "pid" (Kamailio's main process),
# "kamailio.log", and "run" (Kamailio's own folder: configuration, pid file).
# USERS_FILE adds accounts to kamailio/users.txt ("user password" a line).
# OPTIONS:
#   --nonce-expire S        a challenge's nonce is valid for S seconds (default 300)
#   --no-invite-challenge   INVITEs from the accounts pass unchallenged
# With SIP_SERVER_OWNER=PID in the environment the server also stops by itself
# once process PID has gone (a crashed test leaves nothing behind).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
template="$here/kamailio/kamailio.cfg.in"
users_default="$here/kamailio/users.txt"

# A private folder of a failed start is removed on the way out.
private_run=""
die() {
    echo "sip_server.sh: $*" >&2
    [[ -n $private_run ]] && rm -rf -- "$private_run"
    exit 1
}

# True while process $1 exists and is not a zombie.
alive() {
    local state
    [[ -r /proc/$1/stat ]] || return 1
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z && $state != X ]]
}

# Sends an OPTIONS to 127.0.0.1:$1 and waits briefly for a 200. The request
# goes out in one write (one datagram): echo of one word does that, printf with
# a multi-line format writes line by line.
probe() {
    local port=$1 fd msg reply=""
    printf -v msg 'OPTIONS sip:127.0.0.1:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-probe-%s\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=%s\r\nTo: <sip:127.0.0.1:%s>\r\nCall-ID: probe-%s-%s@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n' \
        "$port" "$RANDOM" "$RANDOM" "$port" "$$" "$RANDOM"
    exec {fd}<>"/dev/udp/127.0.0.1/$port" || return 1
    echo -n "$msg" >&"$fd" 2>/dev/null || true
    # One read() of the whole datagram: bash's own read takes one byte a call,
    # and a datagram's rest is lost after the first.
    reply=$(timeout 0.3 head -c 12 <&"$fd" 2>/dev/null) || true
    exec {fd}>&-
    [[ $reply == "SIP/2.0 200"* ]]
}

# The htable lines that give each account its password.
users_block() {
    local file name pass extra
    for file in "$@"; do
        [[ -r $file ]] || die "cannot read users file $file"
        while read -r name pass extra || [[ -n $name ]]; do
            [[ -z $name || $name == \#* ]] && continue
            [[ -z $extra && $name =~ ^[A-Za-z0-9._-]+$ && $pass =~ ^[A-Za-z0-9._-]+$ ]] ||
                die "$file: bad account line for '$name' (want: user password, [A-Za-z0-9._-])"
            printf '    $sht(users=>%s) = "%s";\n' "$name" "$pass"
        done <"$file"
    done
}

# A port on 127.0.0.1 that nobody is bound to now over UDP or TCP, below the
# kernel's ephemeral range so that it does not collide with clients' ports.
pick_port() {
    local p i
    for i in $(seq 50); do
        p=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
        if [[ -z $(ss -Hunl "sport = :$p" 2>/dev/null) && -z $(ss -Htnl "sport = :$p" 2>/dev/null) ]]; then
            echo "$p"
            return 0
        fi
    done
    die "no free UDP port found"
}

start() {
    local nonce_expire=300 defines="#!define CHALLENGE_INVITE"
    while [[ ${1:-} == --* ]]; do
        case $1 in
            --nonce-expire)
                [[ ${2:-} =~ ^[1-9][0-9]{0,5}$ ]] || die "--nonce-expire needs a number of seconds"
                nonce_expire=$2; shift 2 ;;
            --no-invite-challenge) defines=""; shift ;;
            *) die "unknown option $1" ;;
        esac
    done
    [[ $# -ge 1 ]] || die "usage: $0 start [OPTIONS] DIR [USERS_FILE...]"
    local dir=$1; shift
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [[ -f $dir/pid ]] && alive "$(cat "$dir/pid")"; then
        die "a server already runs for $dir (pid $(cat "$dir/pid"))"
    fi
    rm -f "$dir/pid" "$dir/port" "$dir/pgid"

    local users
    users=$(users_block "$users_default" "$@")

    # Kamailio runs as nobody when we are root: its folder must be reachable
    # and writable by nobody, which a private temporary parent may not be.
    local run_as=() run="$dir/run"
    if [[ $(id -u) -eq 0 ]]; then
        run_as=(runuser -u nobody --)
        mkdir -p "$run"
        chown nobody "$run"
        if ! runuser -u nobody -- test -w "$run" -a -x "$run" 2>/dev/null; then
            rmdir "$run" 2>/dev/null || true
            run=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sip-XXXXXX")
            private_run=$run
            chmod 0755 "$run"
            chown nobody "$run"
        fi
    else
        mkdir -p "$run"
    fi
    echo "$run" >"$dir/rundir"

    local attempt port spid cfg="$run/kamailio.cfg" log="$dir/kamailio.log" text
    for attempt in 1 2 3 4 5; do
        port=$(pick_port)
        text=$(<"$template")
        text=${text//@PORT@/"$port"}
        text=${text//@USERS@/"$users"}
        text=${text//@NONCE_EXPIRE@/"$nonce_expire"}
        text=${text//@DEFINES@/"$defines"}
        printf '%s\n' "$text" >"$cfg"
        chmod 0644 "$cfg"
        rm -f "$run/kamailio.pid"
        echo "--- start on port $port" >>"$log"
        setsid "${run_as[@]}" kamailio -DD -E -f "$cfg" -w "$run" -Y "$run" \
            -P "$run/kamailio.pid" -m 32 -M 8 </dev/null >>"$log" 2>&1 &
        spid=$!
        # Ready once it answers an OPTIONS. On a loaded machine its start
        # took over 10 s; a minute is the bound for one that never answers.
        local deadline=$((${EPOCHREALTIME/./} / 1000 + 60000))
        while (( ${EPOCHREALTIME/./} / 1000 < deadline )); do
            if ! alive "$spid"; then break; fi
            if [[ -s $run/kamailio.pid ]] && probe "$port"; then
                echo "$(cat "$run/kamailio.pid")" >"$dir/pid"
                echo "$spid" >"$dir/pgid"
                echo "$port" >"$dir/port"
                private_run=""
                if [[ -n ${SIP_SERVER_OWNER:-} ]]; then
                    watch_owner "$SIP_SERVER_OWNER" "$dir" </dev/null >/dev/null 2>&1 &
                fi
                echo "$port"
                return 0
            fi
            sleep 0.1
        done
        if alive "$spid"; then
            kill -KILL -- "-$spid" 2>/dev/null || true
            die "Kamailio did not answer OPTIONS on port $port within 60 s; see $log"
        fi
        wait "$spid" 2>/dev/null || true
        # Someone took the port between the check and the bind: try another.
        grep -q "Address already in use" "$log" || die "Kamailio failed to start; see $log"
    done
    die "Kamailio found no free port; see $log"
}

stop() {
    local dir=$1 pid pgid i
    [[ -f $dir/pid ]] || return 0
    pid=$(cat "$dir/pid")
    pgid=$(cat "$dir/pgid" 2>/dev/null || echo "")
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 50); do
            alive "$pid" || break
            sleep 0.1
        done
        if alive "$pid"; then
            [[ -n $pgid ]] && kill -KILL -- "-$pgid" 2>/dev/null || true
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$dir/pid" "$dir/pgid"
    local run
    run=$(cat "$dir/rundir" 2>/dev/null || echo "")
    if [[ -n $run && $run != "$dir/run" && -d $run ]]; then
        rm -rf -- "$run"
    fi
}

# Stops the server in $2 once process $1 has gone.
watch_owner() {
    local owner=$1 dir=$2
    while alive "$owner" && [[ -f $dir/pid ]]; do sleep 1; done
    stop "$dir"
}

case "${1:-}" in
    start) shift; start "$@" ;;
    stop) [[ $# -eq 2 ]] || die "usage: $0 stop DIR"; stop "$2" ;;
    *) die "usage: $0 start [OPTIONS] DIR [USERS_FILE...] | stop DIR" ;;
esac
