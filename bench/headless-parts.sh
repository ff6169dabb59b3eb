#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the service costs per Auto-Read period, part by part, measured from
# outside: brelvon-service as the unit runs it (history and alarms), the
# same with the history off, and the plain scripted poller (bench/scripted_poller.py) asking the same
# questions with the same pauses. All run at once, each against a simulated
# plant of its own, so the machine's background weighs on all alike.
# Prints each one's CPU (all its threads, from schedstat) per Auto-Read
# period and as a multiple of the scripted poller's.
#
#   bench/headless-parts.sh [--seconds N] [--warmup N] [SERVICE_BINARY]
#
#   --seconds N      measured time (default 220: eight Auto-Read periods)
#   --warmup N       seconds before it (default 45: the first cycle has run)
#   SERVICE_BINARY   default build-bench/src/brelvon-service, else build/
set -euo pipefail
SECONDS_MEASURED=220
WARMUP=45
PERIOD=27.5 # Timer1's 10 s, then a cycle of 17.5 s
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) SECONDS_MEASURED=${2:?}; shift ;;
        --warmup) WARMUP=${2:?}; shift ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 2; }
# shellcheck source=SCRIPTDIR/support/sides.sh
source "$(dirname "$0")/support/sides.sh"
BIN=${1:-}
if [ -z "$BIN" ]; then
    for candidate in "$ROOT/build-bench/src/brelvon-service" "$ROOT/build/src/brelvon-service"; do
        [ -x "$candidate" ] && { BIN=$candidate; break; }
    done
fi
[ -n "$BIN" ] && [ -x "$BIN" ] || { echo "no service binary (build brelvon-service, or name it)" >&2; exit 2; }
BIN=$(realpath "$BIN")
findSim "$BIN"

SIDES=(service nohistory noglib script)
declare -A PID
for side in "${SIDES[@]}"; do startPlant "$WORK/$side"; done
printf '\n[History]\nEnabled=0\n' >>"$WORK/nohistory/param.ini"
for side in service nohistory noglib; do
    extra=(); [ $side = noglib ] && extra=(QT_NO_GLIB=1)
    (cd "$WORK/$side" && exec env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$WORK/$side" "${extra[@]}" \
        "$BIN" --config param.ini --history history.sqlite --auto-read >service.log 2>&1) &
    PID[$side]=$!
    PIDS+=("${PID[$side]}")
done
(cd "$WORK/script" && exec python3 "$ROOT/bench/scripted_poller.py" param.ini 100000 0 >poller.log 2>&1) &
PID[script]=$!
PIDS+=("${PID[script]}")
sleep "$WARMUP"

declare -A FIRST USED
for side in "${SIDES[@]}"; do FIRST[$side]=$(cpu "${PID[$side]}"); done
started=$(date +%s.%N)
sleep "$SECONDS_MEASURED"
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
for side in "${SIDES[@]}"; do USED[$side]=$(($(cpu "${PID[$side]}") - FIRST[$side])); done

echo "CPU per Auto-Read period ($PERIOD s), $elapsed s measured, ${#SIDES[@]} sides at once:"
for side in "${SIDES[@]}"; do
    case $side in
        service) what="brelvon-service (history, alarms)" ;;
        nohistory) what="the same, history off" ;;
        noglib) what="the same, Qt's own event loop" ;;
        script) what="plain scripted poller (python3)" ;;
    esac
    awk -v what="$what" -v ns="${USED[$side]}" -v ref="${USED[script]}" -v s="$elapsed" -v p="$PERIOD" 'BEGIN {
        printf "  %-38s %6.1f ms   %.2f x the scripted poller\n", what, ns / 1e6 / s * p, ns / ref }'
done
