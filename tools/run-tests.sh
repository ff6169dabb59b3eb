#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the whole test suite:
#  - a clang build with AddressSanitizer and UndefinedBehaviorSanitizer:
#    every test, then each fuzz target for BRELVON_FUZZ_SECONDS (20), one
#    per core;
#  - the Debian package (packaging/test-package.sh): built from this source
#    with dpkg-buildpackage, the ordinary g++ build with Debian's hardening
#    flags, then checked by lintian, installed, run, upgraded and purged in
#    a throw-away root. It starts once the sanitizer build is done and runs
#    beside the tests, which mostly wait on sockets and timers (log:
#    build-asan/package.log).
# Every test runs once, under the sanitizers: they catch what an ordinary
# build's run would, and more; the package builds the ordinary programs
# (g++, as the monitor ships) and runs them. build/, the demo's ordinary
# build, is left as it is.
# Called by `bash setup.sh test` once the packages are in place. The run
# ends with ctest's summaries and the package test's verdict.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc)
FUZZ_SECONDS=${BRELVON_FUZZ_SECONDS:-20}
ASAN_DIR=$ROOT/build-asan

source "$ROOT/tools/build-args.sh"

start=$(date +%s)
elapsed() { echo "   (whole run so far: $(( $(date +%s) - start )) s)"; }

echo "== build with sanitizers and fuzz targets (clang)"
# Line tables are all a sanitizer's report needs, and -O1 is what the
# sanitizers are made for: together a tenth less compile time than -O2 -g.
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ASAN_DIR" "${BATCHED_BUILD_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DBRELVON_SANITIZE=ON -DBRELVON_FUZZ=ON -DBRELVON_FUZZ_SECONDS="$FUZZ_SECONDS" >/dev/null
cmake --build "$ASAN_DIR" -j"$JOBS"
elapsed

echo "== the Debian package, built and tried beside the tests (log: build-asan/package.log)"
bash "$ROOT/packaging/test-package.sh" "$ROOT" >"$ASAN_DIR/package.log" 2>&1 &
package=$!
trap 'kill $package 2>/dev/null || true' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$ROOT/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests under sanitizers"
status=0
# One more than the cores: most tests wait on sockets and timers, and those
# that keep a core busy run alone (RUN_SERIAL).
ctest --test-dir "$ASAN_DIR" --output-on-failure --no-tests=error -LE fuzz -j"$((JOBS + 1))" || status=$?
elapsed
echo "== the fuzz targets, ${FUZZ_SECONDS} s each"
ctest --test-dir "$ASAN_DIR" --output-on-failure --no-tests=error -L fuzz -j"$JOBS" || status=$?
elapsed

echo "== waiting for the package test"
package_status=0
wait $package || package_status=$?
trap - EXIT
case $package_status in
0)  echo "package test passed (log: build-asan/package.log)" ;;
77) echo "package test skipped: $(grep -m1 SKIP "$ASAN_DIR/package.log" || true)" ;;
*)  tail -n 60 "$ASAN_DIR/package.log"
    echo "the package test failed (whole log: build-asan/package.log)" >&2
    status=1 ;;
esac
elapsed
exit $status
