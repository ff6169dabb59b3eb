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

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-charts-dev libgl-dev
                libqt6opengl6-dev libfontconfig-dev libsqlite3-dev libmosquitto-dev fonts-dejavu-core fonts-wine fonts-inconsolata)
DEMO_PACKAGES=(xvfb xauth imagemagick x11-utils sqlite3 mosquitto mosquitto-clients)
TEST_PACKAGES=(clang libclang-rt-14-dev iproute2 util-linux openssl
               dpkg-dev lintian desktop-file-utils appstream man-db)

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "== installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() { # build dir, targets...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" "${GXX_BUILD_ARGS[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@"
}

case "${1:-}" in
demo)
    install_missing "${BUILD_PACKAGES[@]}" "${DEMO_PACKAGES[@]}"
    # Only what the demo runs, configured as the test build is: a later
    # `setup.sh test` goes on from there.
    build "$ROOT/build" brelvon brelvon-sim
    exec bash "$ROOT/tools/demo.sh" "$ROOT/build"
    ;;
test)
    install_missing "${BUILD_PACKAGES[@]}" "${DEMO_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    exec bash "$ROOT/tools/run-tests.sh"
    ;;
*)
    echo "usage: bash setup.sh demo|test" >&2
    exit 2
    ;;
esac
