# shellcheck shell=bash disable=SC2034 # SIM, XPID, DISPLAYNUM are for the sourcing script
# What the benchmark's shell scripts share: sourced, never run.
#
#   findSim BINARY...   sets SIM to brelvon-sim: beside one of the monitor
#                       binaries, in build-bench/ or build/, or on PATH
#   startX              an X server on a free display: DISPLAYNUM, XPID
#   startPlant DIR      a simulated plant of its own in DIR, on free ports;
#                       returns once its param.ini is in DIR
#   cpu PID             every thread's CPU in ns (schedstat); threads that
#                       ended are not counted
#
# Sourcing makes WORK, a temporary folder, and PIDS: every process started
# here or added by the script is killed, and WORK removed, on exit.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

findSim() {
    local candidate bin candidates=()
    for bin in "$@"; do candidates+=("$(dirname "$bin")/../tools/sim/brelvon-sim"); done
    candidates+=("$ROOT/build-bench/tools/sim/brelvon-sim" "$ROOT/build/tools/sim/brelvon-sim"
                 "$(command -v brelvon-sim || true)")
    SIM=
    for candidate in "${candidates[@]}"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then SIM=$candidate; return; fi
    done
    echo "brelvon-sim not found (build it, or put it on PATH)" >&2
    exit 2
}

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

startX() {
    local n=90
    while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
    Xvfb :$n -screen 0 1280x1000x24 -nolisten tcp >/dev/null 2>&1 &
    XPID=$!
    PIDS+=("$XPID")
    for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.05; done
    DISPLAYNUM=:$n
}

startPlant() {
    mkdir -p "$1"
    "$SIM" --quiet --base-port 0 --write-ini "$1/param.ini" >"$1/sim.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do [ -s "$1/param.ini" ] && return; sleep 0.1; done
    echo "the simulated plant in $1 did not start" >&2
    exit 1
}

cpu() {
    local sum=0 t c
    for t in /proc/"$1"/task/*; do
        c=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) || continue
        sum=$((sum + c))
    done
    echo $sum
}
