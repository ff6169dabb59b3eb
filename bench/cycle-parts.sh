#!/usr/bin/env bash
# What Auto-Read costs, part by part, measured from outside: the program as
# an operator runs it, the same with its window unmapped (nothing is drawn
# or sent to the X server), the same without drawing and with the history
# off, and the plain scripted poller (bench/scripted_poller.py) asking the
# same questions with the same pauses. All four run at once, each against a
# simulated plant of its own, so the machine's background weighs on all of
# them alike. Prints each one's CPU (all its threads, from schedstat) per
# Auto-Read period and as a multiple of the scripted poller's.
#
#   bench/cycle-parts.sh [--seconds N] [--warmup N] [BINARY]
#
#   --seconds N   measured time (default 220: eight Auto-Read periods)
#   --warmup N    seconds before it (default 45: the first cycle has run)
#   BINARY        the monitor (default build-bench/src/brelvon, else build/)
#
# Needs Xvfb, xdotool and python3; brelvon-sim beside the binary, in
# build-bench/ or build/, or on PATH. Everything stays on 127.0.0.1.
set -euo pipefail
SECONDS_MEASURED=220
WARMUP=45
PERIOD=27.5 # Timer1's 10 s, then a cycle of 17.5 s
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) SECONDS_MEASURED=${2:?}; shift ;;
        --warmup) WARMUP=${2:?}; shift ;;
        -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
for tool in Xvfb xdotool python3; do
    command -v $tool >/dev/null || { echo "$tool not found (apt-get install xvfb xdotool python3)" >&2; exit 2; }
done
# shellcheck source=SCRIPTDIR/support/sides.sh
source "$(dirname "$0")/support/sides.sh"
BIN=${1:-}
if [ -z "$BIN" ]; then
    for candidate in "$ROOT/build-bench/src/brelvon" "$ROOT/build/src/brelvon"; do
        [ -x "$candidate" ] && { BIN=$candidate; break; }
    done
fi
[ -n "$BIN" ] && [ -x "$BIN" ] || { echo "no monitor binary (build it, or name it)" >&2; exit 2; }
BIN=$(realpath "$BIN")
findSim "$BIN"

# The monitor of side $1 on an X server of its own.
declare -A PID DISPLAYOF
startMonitor() {
    startX
    DISPLAYOF[$1]=$DISPLAYNUM
    (cd "$WORK/$1" && exec env DISPLAY=$DISPLAYNUM "$BIN" --config param.ini --history history.sqlite --auto-read \
        >monitor.log 2>&1) &
    PID[$1]=$!
    PIDS+=("${PID[$1]}")
}

for side in shown unmapped nohistory script; do startPlant "$WORK/$side"; done
printf '\n[History]\nEnabled=0\n' >>"$WORK/nohistory/param.ini"
for side in shown unmapped nohistory; do startMonitor $side; done
(cd "$WORK/script" && exec python3 "$ROOT/bench/scripted_poller.py" param.ini 100000 0 >poller.log 2>&1) &
PID[script]=$!
PIDS+=("${PID[script]}")

# Unmapped, a window gets no expose events and Qt draws nothing into it.
for side in unmapped nohistory; do
    for _ in $(seq 100); do
        windows=$(DISPLAY=${DISPLAYOF[$side]} xdotool search --onlyvisible --name . 2>/dev/null || true)
        [ -n "$windows" ] && break
        sleep 0.1
    done
    [ -n "$windows" ] || { echo "no window of the $side monitor" >&2; exit 1; }
    for w in $windows; do DISPLAY=${DISPLAYOF[$side]} xdotool windowunmap "$w"; done
done
sleep "$WARMUP"

declare -A FIRST
for side in shown unmapped nohistory script; do FIRST[$side]=$(cpu "${PID[$side]}"); done
started=$(date +%s.%N)
sleep "$SECONDS_MEASURED"
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
declare -A USED
for side in shown unmapped nohistory script; do USED[$side]=$(($(cpu "${PID[$side]}") - FIRST[$side])); done

echo "CPU per Auto-Read period ($PERIOD s), $elapsed s measured, four sides at once:"
for side in shown unmapped nohistory script; do
    case $side in
        shown) what="brelvon --auto-read, window shown" ;;
        unmapped) what="brelvon --auto-read, window unmapped" ;;
        nohistory) what="the same, history off" ;;
        script) what="plain scripted poller (python3)" ;;
    esac
    awk -v what="$what" -v ns="${USED[$side]}" -v ref="${USED[script]}" -v s="$elapsed" -v p="$PERIOD" 'BEGIN {
        printf "  %-38s %6.1f ms   %.2f x the scripted poller\n", what, ns / 1e6 / s * p, ns / ref }'
done
