#!/usr/bin/env bash
# Screenshots of a first start as a new user meets it, on a virtual X
# display: the monitor with no param.ini anywhere (a fresh $XDG_CONFIG_HOME,
# none beside the program), the notice beside its window, then the Settings
# window opened with Ctrl+, with a few fields filled in, one of them wrong.
#
#   tools/settings-shots.sh BUILD OUTDIR
#
# Writes OUTDIR/first-start.png (the main window and the notice beside it),
# OUTDIR/notice.png, OUTDIR/settings.png (the Inverters tab) and
# OUTDIR/settings-<tab>.png for the other tabs. Needs Xvfb, xdotool, xwininfo and ImageMagick's import.
set -euo pipefail
for tool in Xvfb xdotool xwininfo import; do
    command -v "$tool" >/dev/null || { echo "$tool not found: apt-get install xvfb xdotool x11-utils imagemagick" >&2; exit 2; }
done
BUILD=$(cd "${1:?build directory}" && pwd)
OUT=${2:?output directory}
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

[ ! -e "$BUILD/src/param.ini" ] || { echo "$BUILD/src/param.ini exists: no first start there" >&2; exit 2; }
[ ! -e /etc/brelvon/param.ini ] || echo "note: /etc/brelvon/param.ini exists; the notice shows only if every link there is off" >&2
display=:$(( 300 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1800x900x24 -nolisten tcp -dpi 96 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
export DISPLAY=$display HOME=$WORK/home
"$BUILD/src/brelvon" 2>"$OUT/monitor.log" &
pids+=($!)
window() { # the first window whose title matches $1, waited for
    local id=
    for _ in $(seq 100); do
        id=$(xwininfo -root -tree | awk -v t="$1" 'index($0, t) {print $1; exit}')
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "no window \"$1\"" >&2; exit 1; }
    echo "$id"
}
main=$(window '"Brelvon"')
notice=$(window 'Not set up yet')
sleep 1
import -window root -crop 1800x560+0+60 "$OUT/first-start.png"
import -window "$notice" "$OUT/notice.png"
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --window "$main" ctrl+comma
settings=$(window 'Settings')
xdotool windowactivate --sync "$settings" 2>/dev/null || xdotool windowfocus --sync "$settings"
sleep 0.5
# Inverter 1's name, host and port; the port is wrong on purpose.
xdotool key --window "$settings" alt+1 ctrl+a
xdotool type --window "$settings" "Roof East"
xdotool key --window "$settings" Tab space   # "Switched off" no more
xdotool key --window "$settings" shift+Tab
xdotool type --window "$settings" "192.168.1.21"
xdotool key --window "$settings" Tab Tab ctrl+a
xdotool type --window "$settings" "80010"
sleep 1
import -window "$settings" "$OUT/settings.png"
for tab in p:panel m:monitor q:mqtt a:alarms w:web; do
    xdotool key --window "$settings" "alt+${tab%%:*}"
    sleep 0.5
    import -window "$settings" "$OUT/settings-${tab#*:}.png"
done
echo "screenshots in $OUT"
