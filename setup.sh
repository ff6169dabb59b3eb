#!/usr/bin/env bash
# Brelvon set-up on a Debian machine. Installs whatever is missing, builds,
# then either runs the monitor against the simulated plant or runs the tests.
#
#   bash setup.sh demo   the monitor and a simulated plant of six inverters
#                        and an LED panel, recording into a history filled
#                        with 60 past days; without a display it runs on a
#                        virtual one for a minute and saves a screenshot
#   bash setup.sh test   builds and runs the whole test suite (also the
#                        sanitizer build and the fuzz targets)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
# How build/ is configured: the same as the test command configures it.
source "$ROOT/tools/build-args.sh"

# What building needs is listed once, as the Debian package's
# Build-Depends in debian/control; apt-get build-dep installs it. Beside it:
# the typefaces the window and its tests use, what the demo runs, and what
# only the tests need (the sanitizer build, the package test's tools, the
# browser the web view's pages are tested in).
FONT_PACKAGES=(fonts-dejavu-core fonts-wine fonts-inconsolata)
DEMO_PACKAGES=(xvfb xauth imagemagick x11-utils sqlite3 mosquitto mosquitto-clients)
TEST_PACKAGES=(clang libclang-rt-14-dev iproute2 util-linux openssl
               lintian desktop-file-utils appstream man-db prometheus
               chromium)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() { # packages...: the build dependencies, and these
    local missing=() p build_deps=1
    # dpkg-checkbuilddeps (dpkg-dev, which debhelper brings) reads
    # debian/control; before the first install it is not there yet.
    if command -v dpkg-checkbuilddeps >/dev/null && dpkg-checkbuilddeps 2>/dev/null; then
        build_deps=0
    fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ "$build_deps" -eq 0 ] && [ ${#missing[@]} -eq 0 ] && return 0
    as_root apt-get update -qq
    if [ "$build_deps" -eq 1 ]; then
        echo "== installing the build dependencies of debian/control"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

build() { # build dir, targets...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" "${GXX_BUILD_ARGS[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@"
}

case "${1:-}" in
demo)
    install_missing "${FONT_PACKAGES[@]}" "${DEMO_PACKAGES[@]}"
    # Only what the demo runs, configured as the test build is: a later
    # `setup.sh test` goes on from there.
    build "$ROOT/build" brelvon brelvon-sim
    exec bash "$ROOT/tools/demo.sh" "$ROOT/build"
    ;;
test)
    install_missing "${FONT_PACKAGES[@]}" "${DEMO_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    exec bash "$ROOT/tools/run-tests.sh"
    ;;
*)
    echo "usage: bash setup.sh demo|test" >&2
    exit 2
    ;;
esac
