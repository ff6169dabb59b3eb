# shellcheck shell=bash disable=SC2034 # SIM, XPID, DISPLAYNUM are for the sourcing script
# What the benchmark's shell scripts share: sourced, never run.
#
#   findSim BINARY...   sets SIM to brelvon-sim: beside one of the monitor
#                       binaries, in build-bench/ or build/, or on PATH
#   startX              an X server on a free display: DISPLAYNUM, XPID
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
