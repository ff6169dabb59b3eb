#!/usr/bin/env bash
# The monitor benchmark, start to end: builds bench_monitor, counts the
# instructions per handled answer under callgrind, then measures whole
# Auto-Read periods of the monitor beside a plain poller (CPU, wakeups,
# memory; the instructions of one cycle under callgrind), the lateness of a
# 10 ms probe timer during an Auto-Read cycle and during each fault, the CPU
# of the monitor process per minute (Auto-Read on; every peer down, with
# Auto-Read off as the monitor starts and with it on), and the
# connect/fail soak, and prints one table (also saved as
# BUILD/bench/bench-report.txt).
#
#   bench/run-bench.sh [--quick] [--cpu-minutes M] [--build DIR]
#
#   --quick          about 8 minutes: 1 measured period side by side, 3.5 s of
#                    each latency case (inverter 1's part of a cycle), 30 s +
#                    2 x 23 s of CPU, 50 answers per kind
#   (default)        about 19 minutes: 3 measured periods side by side, one
#                    whole cycle per latency case (about 20 s each), M minutes
#                    of CPU for each of the three CPU cases
#                    (the two with every peer down are measured after 45 s)
#   --cpu-minutes M  minutes per CPU case in the default mode (1)
#   --build DIR      build directory (default: build-bench beside the sources)
#
# Figures only: nothing here fails on a missed goal. Everything runs on
# 127.0.0.1. With Xvfb installed, the periods side by side and the CPU cases
# draw the window on a virtual X display of their own (xcb, as an operator
# sees it); the rest runs on Qt's offscreen platform.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
QUICK=
CPU_MINUTES=1
while [ $# -gt 0 ]; do
    case $1 in
        --quick) QUICK=--quick ;;
        --cpu-minutes) CPU_MINUTES=${2:?}; shift ;;
        --build) BUILD=${2:?}; shift ;;
        -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVON_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bench_monitor
BIN=$BUILD/bench/bench_monitor
OUT=$BUILD/bench/callgrind
rm -rf "$OUT"
mkdir -p "$OUT"

COUNT=200
[ -n "$QUICK" ] && COUNT=50
CALLGRIND=()
if command -v valgrind >/dev/null; then
    echo "== callgrind: $COUNT answers of each kind" >&2
    if QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no \
        --callgrind-out-file="$OUT/callgrind.out" "$BIN" answers --count "$COUNT" >"$OUT/valgrind.log" 2>&1; then
        CALLGRIND=(--callgrind "$OUT/callgrind.out")
    else
        echo "the callgrind run failed; see $OUT/valgrind.log" >&2
    fi
else
    echo "== valgrind not found: time per answer instead of instructions" >&2
    QT_QPA_PLATFORM=offscreen "$BIN" answers --count "$COUNT"
fi

if command -v valgrind >/dev/null; then
    mkdir -p "$OUT/cycle"
    CALLGRIND+=(--callgrind-cycle "$OUT/cycle/callgrind.out")
fi

DISPLAY_ARGS=()
XVFB_PID=
stop_xvfb() { [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true; }
trap stop_xvfb EXIT
if command -v Xvfb >/dev/null; then
    # -displayfd: the server picks a free display number and writes it here.
    DISPLAY_FILE=$(mktemp)
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$DISPLAY_FILE" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do
        [ -s "$DISPLAY_FILE" ] && break
        sleep 0.1
    done
    if [ -s "$DISPLAY_FILE" ]; then
        DISPLAY_ARGS=(--display ":$(head -n1 "$DISPLAY_FILE")")
    else
        echo "== Xvfb did not start: the window is drawn offscreen" >&2
    fi
    rm -f "$DISPLAY_FILE"
fi

"$BIN" all $QUICK --cpu-minutes "$CPU_MINUTES" "${CALLGRIND[@]}" "${DISPLAY_ARGS[@]}" | tee "$BUILD/bench/bench-report.txt"
echo "(whole run: $SECONDS s)"
