#!/usr/bin/env bash
# Screenshots of every view of the Plant window, as an operator sees it on
# a virtual X display: 60 past days back-filled by the simulator, the
# monitor recording the simulated plant with Auto-Read on (inverter 3 in an
# unknown state, 4 derated, 5 silent, so that the Links and Alarms views
# have something to show), the window opened with Ctrl+H after RUN seconds.
#
#   tools/plant-shots.sh BUILD OUTDIR [RUN]
#
# Writes OUTDIR/main.png, OUTDIR/plant-<view>.png and OUTDIR/plant-yesterday.png
# (the Day view a day back). Needs Xvfb, xdotool,
# xwininfo and ImageMagick's import.
set -euo pipefail
for tool in Xvfb xdotool xwininfo import; do
    command -v "$tool" >/dev/null || { echo "$tool not found: apt-get install xvfb xdotool x11-utils imagemagick" >&2; exit 2; }
done
BUILD=$(cd "${1:?build directory}" && pwd)
OUT=${2:?output directory}
RUN=${3:-90}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d)
pids=()
cleanup() {
    local i
    for (( i=${#pids[@]}-1; i>=0; i-- )); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

"$BUILD/tools/sim/brelvon-sim" --backfill "$WORK/history.sqlite" --days 60 --quiet
"$BUILD/tools/sim/brelvon-sim" --base-port 0 --write-ini "$WORK/param.ini" --start-hour 9 --day-length 3600 \
    --fault 3=state:9 --fault 4=derate:60 --fault 5=silent --quiet >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$WORK/param.ini" ] && break; sleep 0.1; done
display=:$(( 300 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1280x1000x24 -nolisten tcp -dpi 96 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
"$BUILD/src/brelvon" --config "$WORK/param.ini" --history "$WORK/history.sqlite" --auto-read 2>"$OUT/monitor.log" &
pids+=($!)
sleep "$RUN"
main=$(xwininfo -root -tree | awk '/"Brelvon"/ {print $1; exit}')
import -window "$main" "$OUT/main.png"
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --window "$main" ctrl+h
sleep 3
plant=$(xwininfo -root -tree | awk '/Brelvon — Plant/ {print $1; exit}')
[ -n "$plant" ] || { echo "the Plant window did not open" >&2; exit 1; }
for view in day month year links alarms store; do
    xdotool windowactivate --sync "$plant" 2>/dev/null || xdotool windowfocus --sync "$plant"
    xdotool key --window "$plant" "alt+${view:0:1}"
    sleep 2
    import -window "$plant" "$OUT/plant-$view.png"
    if [ "$view" = day ]; then
        xdotool key --window "$plant" alt+Left
        sleep 2
        import -window "$plant" "$OUT/plant-yesterday.png"
    fi
done
echo "screenshots in $OUT"
