#!/usr/bin/env bash
# Builds and runs the whole test suite, twice:
#  1. the ordinary build (g++), every test;
#  2. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer:
#     every test again, then each fuzz target for BRELVON_FUZZ_SECONDS (20).
# The sanitizer build compiles while the ordinary build's tests run: most
# of them wait on sockets and timers, and the two together take the two
# cores of a CI machine about as long as the build alone would.
# Called by `bash setup.sh test` once the packages are in place. The run
# ends with ctest's summary of the sanitizer build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc)
FUZZ_SECONDS=${BRELVON_FUZZ_SECONDS:-20}

source "$ROOT/tools/build-args.sh"

configure_and_build() { # dir, cmake arguments...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}
elapsed() { echo "   (whole run so far: $(( $(date +%s) - start )) s)"; }

start=$(date +%s)
echo "== build (g++)"
configure_and_build "$ROOT/build" "${GXX_BUILD_ARGS[@]}"
elapsed

echo "== build with sanitizers and fuzz targets (clang), beside the tests (log: build-asan/build.log)"
mkdir -p "$ROOT/build-asan"
# Line tables are all a sanitizer's report needs, and -O1 is what the
# sanitizers are made for: together a tenth less compile time than -O2 -g.
(CC=clang CXX=clang++ nice -n 5 bash -c "$(declare -f configure_and_build); configure_and_build \"\$@\"" _ \
    "$ROOT/build-asan" "${BATCHED_BUILD_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DBRELVON_SANITIZE=ON -DBRELVON_FUZZ=ON -DBRELVON_FUZZ_SECONDS="$FUZZ_SECONDS") \
    >"$ROOT/build-asan/build.log" 2>&1 &
asan_build=$!
trap 'kill $asan_build 2>/dev/null || true' EXIT

echo "== tests"
status=0
ctest --test-dir "$ROOT/build" --output-on-failure --no-tests=error -j"$JOBS" || status=$?
elapsed
echo "== waiting for the sanitizer build"
if ! wait $asan_build; then
    tail -n 60 "$ROOT/build-asan/build.log"
    echo "the sanitizer build failed (whole log: build-asan/build.log)" >&2
    exit 1
fi
trap - EXIT
[ $status -eq 0 ] || { echo "tests of the ordinary build failed" >&2; exit $status; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$ROOT/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests under sanitizers, then the fuzz targets (${FUZZ_SECONDS} s each)"
elapsed
ctest --test-dir "$ROOT/build-asan" --output-on-failure --no-tests=error -j"$JOBS"
elapsed
