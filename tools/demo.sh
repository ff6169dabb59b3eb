#!/usr/bin/env bash
# Runs the monitor against the simulated plant. Called by `bash setup.sh demo`
# with the build directory. With a display, the window opens and the demo
# ends when the window is closed; without one, the monitor runs on a virtual
# display for DEMO_SECONDS (60), a screenshot of its window is saved, and
# everything stops. DEMO_FAULTS gives inverters fault modes of the simulated
# plant, e.g. DEMO_FAULTS="3=state:9 5=silent".
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SIM=$BUILD/tools/sim/brelvon-sim
MONITOR=$BUILD/src/brelvon
INI=$BUILD/src/param.ini # the monitor reads param.ini beside its executable
HISTORY=${DEMO_HISTORY:-$BUILD/demo-history.sqlite} # not the user's own history
SECONDS_TO_RUN=${DEMO_SECONDS:-60}
SHOT=${DEMO_SCREENSHOT:-$BUILD/brelvon-demo.png}

pids=()
cleanup() {
    # Newest first: the monitor ends (and writes its last history batch)
    # while its display is still there.
    local i
    for (( i=${#pids[@]}-1; i>=0; i-- )); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT INT TERM

if [ ! -e "$HISTORY" ]; then
    echo "== filling the demo history with 60 past days of the simulated plant: $HISTORY"
    "$SIM" --backfill "$HISTORY" --days 60 --quiet
fi

rm -f "$INI"
faults=()
for fault in ${DEMO_FAULTS:-}; do faults+=(--fault "$fault"); done
"$SIM" --write-ini "$INI" --day-length "${DEMO_DAY_LENGTH:-600}" "${faults[@]}" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$INI" ] && break
    sleep 0.1
done
[ -s "$INI" ] || { echo "the simulated plant did not start" >&2; exit 1; }
printf '[History]\nPath=%s\n' "$HISTORY" >>"$INI"
WEB_PORT=${DEMO_WEB_PORT:-8480}
printf '[Web]\nEnabled=1\nPort=%s\n' "$WEB_PORT" >>"$INI"
echo "== simulated plant up; param.ini written to $INI (history: $HISTORY)"
echo "== the web view: http://127.0.0.1:$WEB_PORT/ (its JSON: curl -s http://127.0.0.1:$WEB_PORT/api/now)"

if [ -n "${DISPLAY:-}" ]; then
    echo "== starting the monitor with Auto-Read on; close its window to stop"
    "$MONITOR" --auto-read
    exit 0
fi

echo "== no display: running the monitor on a virtual display for ${SECONDS_TO_RUN} s"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display "$MONITOR" --auto-read &
monitor=$!
pids+=("$monitor")
sleep "$SECONDS_TO_RUN"
if ! kill -0 "$monitor" 2>/dev/null; then
    echo "the monitor ended early" >&2
    exit 1
fi
window=$(DISPLAY=$display xwininfo -root -tree | awk '/"Brelvon"/ {print $1; exit}')
DISPLAY=$display import -window "${window:-root}" "$SHOT"
echo "== screenshot of the monitor saved to $SHOT"
echo "== today's answers so far: $MONITOR --export-csv - --from today --history $HISTORY"
