#!/usr/bin/env bash
# The night, measured from outside: two monitor binaries side by side, every
# inverter and the LED panel down (their ports refuse), Auto-Read off, each
# with its window on a virtual X display of its own and a history file of its
# own. Prints the CPU of each monitor (all its threads, from schedstat, in
# nanoseconds) and of its X server as a share of one core, and each monitor's
# wakeups per second.
#
#   bench/idle-side-by-side.sh [--seconds N] [--warmup N] [--args "ARGS"] BINARY_A [BINARY_B]
#
#   --seconds N   measured time (default 180)
#   --warmup N    seconds before it (default 60: the threads Qt starts at
#                 the beginning have ended, and the night is what remains)
#   --args ARGS   more arguments for both monitors (e.g. --auto-read)
#   BINARY_B      defaults to BINARY_A (the noise of two runs of one binary)
#
# Such a monitor uses a few hundredths of a percent of a core, and this
# machine's background moves that from run to run by more than most changes
# do: compare the two sides of one run, and swap the sides in a second run.
# Needs Xvfb; brelvon-sim (beside either binary, in build-bench/ or build/,
# or on PATH) picks the closed ports. Everything stays on 127.0.0.1.
set -euo pipefail
SECONDS_MEASURED=180
WARMUP=60
EXTRA=
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) SECONDS_MEASURED=${2:?}; shift ;;
        --warmup) WARMUP=${2:?}; shift ;;
        --args) EXTRA=${2:?}; shift ;;
        -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
A=$(realpath "${1:?a monitor binary}")
B=$(realpath "${2:-$1}")
command -v Xvfb >/dev/null || { echo "Xvfb not found" >&2; exit 2; }
# shellcheck source=SCRIPTDIR/support/sides.sh
source "$(dirname "$0")/support/sides.sh"
findSim "$A" "$B"

# The simulated plant writes an ini of seven free ports and is stopped at
# once: nothing listens there any more, so every attempt is refused.
closedIni() {
    local ini=$1
    "$SIM" --write-ini "$ini" >/dev/null 2>&1 &
    local sim=$!
    for _ in $(seq 100); do [ -s "$ini" ] && break; sleep 0.05; done
    kill "$sim"; wait "$sim" 2>/dev/null || true
}

# Every thread's CPU (schedstat, ns) and voluntary context switches, kept
# per thread: a thread that ends during the measurement (Qt's pooled threads
# end 30 s after their last task) keeps what it had when last seen, and a
# thread that starts counts from zero.
declare -A FIRST_CPU FIRST_SW LAST_CPU LAST_SW
sample() { # sample KEY PID [baseline]
    local key=$1 pid=$2 baseline=${3:-} t tid cpu sw
    for t in /proc/"$pid"/task/*; do
        tid=${t##*/}
        cpu=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) || continue
        sw=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
        [ -n "$cpu" ] && [ -n "$sw" ] || continue
        if [ -z "${FIRST_CPU[$key:$tid]+set}" ]; then
            if [ -n "$baseline" ]; then FIRST_CPU[$key:$tid]=$cpu; FIRST_SW[$key:$tid]=$sw
            else FIRST_CPU[$key:$tid]=0; FIRST_SW[$key:$tid]=0; fi
        fi
        LAST_CPU[$key:$tid]=$cpu; LAST_SW[$key:$tid]=$sw
    done
}
total() { # total KEY CPU|SW
    local key=$1 what=$2 k sum=0
    for k in "${!LAST_CPU[@]}"; do
        [ "${k%%:*}" = "$key" ] || continue
        if [ "$what" = CPU ]; then sum=$((sum + LAST_CPU[$k] - FIRST_CPU[$k]))
        else sum=$((sum + LAST_SW[$k] - FIRST_SW[$k])); fi
    done
    echo $sum
}

declare -A MON XS
for side in a b; do
    mkdir "$WORK/$side"
    closedIni "$WORK/$side/param.ini"
done
for side in a b; do
    startX
    XS[$side]=$XPID
    bin=$A; [ $side = b ] && bin=$B
    # shellcheck disable=SC2086
    (cd "$WORK/$side" && exec env DISPLAY=$DISPLAYNUM "$bin" --config param.ini --history history.sqlite $EXTRA \
        >monitor.log 2>&1) &
    MON[$side]=$!
    PIDS+=("${MON[$side]}")
done
sleep "$WARMUP"
for side in a b; do
    sample "m$side" "${MON[$side]}" baseline
    sample "x$side" "${XS[$side]}" baseline
done
started=$(date +%s.%N)
end=$((SECONDS + SECONDS_MEASURED))
while [ $SECONDS -lt $end ]; do
    sleep 2
    for side in a b; do sample "m$side" "${MON[$side]}"; sample "x$side" "${XS[$side]}"; done
done
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
for side in a b; do
    bin=$A; [ $side = b ] && bin=$B
    awk -v n="$side" -v bin="$bin" -v c="$(total "m$side" CPU)" -v x="$(total "x$side" CPU)" \
        -v w="$(total "m$side" SW)" -v s="$elapsed" 'BEGIN {
        printf "%s %s: monitor %.4f %% of a core, %.2f wakeups/s; its X server %.4f %%\n",
               toupper(n), bin, c / 1e7 / s, w / s, x / 1e7 / s }'
done
