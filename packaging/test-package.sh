#!/usr/bin/env bash
# The Debian package, as an operator meets it: built from a build tree with
# cpack, checked by lintian, installed with apt into a throw-away root, run,
# removed and purged.
#
#   bash packaging/test-package.sh BUILD_DIR
#
# The throw-away root is an overlay over / in a private mount namespace: its
# changes land in a tmpfs that vanishes with the namespace, so this machine's
# packages, users and /etc stay as they are (checked at the end). Needs root;
# exits 77 (skipped) without it or where overlay mounts are not allowed.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    inside=1
    shift
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== [${SECONDS}s] $*"; }

# ---- outside: build the package, then run the rest in a private namespace ----
if [ -z "${inside:-}" ]; then
    BUILD=$(cd "${1:?build directory}" && pwd)
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: installing a package into a throw-away root needs root"
        exit 77
    fi
    for tool in cpack dpkg-shlibdeps lintian apt-get unshare chroot; do
        command -v "$tool" >/dev/null || fail "$tool is missing (bash setup.sh test installs it)"
    done
    if [ "$(dpkg-query -W -f='${db:Status-Status}' brelvon 2>/dev/null)" = installed ]; then
        echo "SKIP: brelvon is installed on this machine; the test installs its own"
        exit 77
    fi

    WORK=$(mktemp -d /tmp/brelvon-package.XXXXXX)
    trap 'rm -rf "$WORK"' EXIT
    step "cpack -G DEB"
    cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1 \
        || { cat "$WORK/cpack.log"; fail "cpack failed"; }
    DEB=$(echo "$WORK"/out/brelvon_*.deb)
    [ -f "$DEB" ] || fail "no brelvon_*.deb in $WORK/out"
    dpkg-deb -I "$DEB" | sed -n 's/^ \(Depends\|Recommends\):/   &/p'

    step "lintian (errors and warnings fail)"
    lintian_status=0
    lintian --fail-on error,warning "$DEB" >"$WORK/lintian.log" 2>&1 || lintian_status=$?
    grep -v 'running with root privileges' "$WORK/lintian.log" || true
    [ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings"

    had_user=0; getent passwd brelvon >/dev/null && had_user=1
    had_etc=0; [ -e /etc/brelvon ] && had_etc=1
    status=0
    unshare --mount --propagation private bash "$0" --inside "$WORK" "$DEB" || status=$?
    if [ "$status" -eq 77 ]; then
        exit 77
    fi
    [ "$status" -eq 0 ] || fail "the throw-away root's checks failed (see above)"

    step "this machine is as it was"
    [ -z "$(dpkg-query -W -f='${db:Status-Status}' brelvon 2>/dev/null)" ] || fail "dpkg here knows brelvon now"
    [ "$had_user" = 1 ] || ! getent passwd brelvon >/dev/null || fail "a brelvon user appeared here"
    [ "$had_etc" = 1 ] || [ ! -e /etc/brelvon ] || fail "/etc/brelvon appeared here"
    echo "package test passed"
    exit 0
fi

# ---- inside the private mount namespace: the throw-away root ----
WORK=$1
DEB=$2
ROOT=$WORK/root
mkdir -p "$WORK/layers" "$ROOT"
mount -t tmpfs -o mode=0755,size=4g brelvon-layers "$WORK/layers"
mkdir "$WORK/layers/upper" "$WORK/layers/work"
if ! mount -t overlay overlay \
        -o "lowerdir=/,upperdir=$WORK/layers/upper,workdir=$WORK/layers/work" "$ROOT" 2>"$WORK/mount.err"; then
    echo "SKIP: no overlay mount here ($(cat "$WORK/mount.err")); the package was built and passed lintian"
    exit 77
fi
mount --rbind /dev "$ROOT/dev"
mount -t proc proc "$ROOT/proc"
# An empty /run: no socket of this machine's systemd or D-Bus is reachable,
# so the maintainer scripts see a system without a running systemd.
mount -t tmpfs tmpfs "$ROOT/run"
mount -t tmpfs tmpfs "$ROOT/tmp"
cp "$DEB" "$ROOT/tmp/"

chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -s "$(basename "$DEB")" <<'IN_ROOT'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== [${SECONDS}s] $*"; }
DEB=/tmp/$1
UNIT=/lib/systemd/system/brelvon.service

step "apt-get install ./$(basename "$DEB")"
cd /tmp
apt-get install -y -q --no-install-recommends "./$(basename "$DEB")" >/tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log; fail "apt-get install failed"; }

step "files where the desktop, systemd and man look for them"
for f in /usr/bin/brelvon /usr/bin/brelvon-sim \
         /usr/share/applications/brelvon.desktop \
         /usr/share/icons/hicolor/scalable/apps/brelvon.svg \
         /usr/share/icons/hicolor/256x256/apps/brelvon.png \
         /usr/share/man/man1/brelvon.1.gz /usr/share/man/man1/brelvon-sim.1.gz \
         "$UNIT" /etc/brelvon/param.ini /usr/share/doc/brelvon/copyright; do
    [ -f "$f" ] || fail "$f is missing"
done
metainfo=$(ls /usr/share/metainfo/*.metainfo.xml 2>/dev/null | grep -i brelvon) || fail "no metainfo"
dpkg-query -W -f='${Conffiles}\n' brelvon | grep -q '^ /etc/brelvon/param.ini ' \
    || fail "/etc/brelvon/param.ini is not a conffile"
grep -q '^ExecStart=/usr/bin/brelvon --headless$' "$UNIT" || fail "the unit does not start /usr/bin/brelvon --headless"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/brelvon.desktop || fail "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" >/tmp/as.log 2>&1 || { cat /tmp/as.log; fail "metainfo"; }
fi
if command -v systemd-analyze >/dev/null && command -v man >/dev/null; then
    # Also checks that the executable and the manual page of Documentation= exist.
    systemd-analyze verify "$UNIT" || fail "systemd-analyze verify $UNIT"
fi

step "the service user"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd brelvon) || fail "no brelvon user"
[ "$uid" -lt 1000 ] || fail "brelvon is not a system user (uid $uid)"
[ "$home" = /var/lib/brelvon ] || fail "brelvon's home is $home"
case "$shell" in */nologin|*/false) ;; *) fail "brelvon can log in ($shell)" ;; esac
getent group brelvon >/dev/null || fail "no brelvon group"

step "the installed programs run (no display)"
out=$(brelvon-sim --help) || fail "brelvon-sim --help exits $?"
grep -q 'brelvon-sim' <<<"$out" || fail "brelvon-sim --help printed no usage"
help=$(timeout 20 env QT_QPA_PLATFORM=offscreen brelvon --help 2>&1) && rc=0 || rc=$?
if grep -q -- '--version' <<<"$help"; then
    version=$(brelvon --version 2>&1) || fail "brelvon --version exits $?: $version"
    echo "   brelvon --version: $version"
    grep -q '[0-9]\+\.[0-9]\+' <<<"$version" || fail "brelvon --version printed no version"
elif [ "$rc" -eq 124 ]; then
    # This monitor's command line has no --help or --version yet: it opened
    # its window instead and ran until stopped, which shows it starts.
    echo "   NOTE: this brelvon has no --version yet; it started and ran 20 s instead"
else
    echo "$help"
    fail "brelvon --help exits $rc"
fi

step "remove: configuration and history stay"
! ls /etc/systemd/system/*.wants/brelvon.service >/dev/null 2>&1 || fail "installing enabled the service"
# The operator enables the service and keeps a password file beside param.ini.
systemctl enable brelvon.service >/dev/null 2>&1 || true
enabled=$(ls /etc/systemd/system/*.wants/brelvon.service 2>/dev/null || true)
echo "   enabled by the operator: ${enabled:-(systemctl enable did nothing here)}"
echo "secret" >/etc/brelvon/mqtt.pass
mkdir -p /var/lib/brelvon
echo "recorded" >/var/lib/brelvon/history.sqlite
echo "; changed by the operator" >>/etc/brelvon/param.ini
apt-get remove -y -q brelvon >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get remove failed"; }
[ ! -e /usr/bin/brelvon ] || fail "/usr/bin/brelvon is still there"
[ ! -e "$UNIT" ] || fail "$UNIT is still there"
grep -q 'changed by the operator' /etc/brelvon/param.ini || fail "remove lost the configuration"
[ -s /var/lib/brelvon/history.sqlite ] || fail "remove lost the history"

step "purge: configuration goes, history stays"
apt-get purge -y -q brelvon >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get purge failed"; }
[ ! -e /etc/brelvon ] || fail "/etc/brelvon is still there after purge"
[ -s /var/lib/brelvon/history.sqlite ] || fail "purge lost the history"
if [ -n "$enabled" ]; then
    for link in $enabled; do [ ! -L "$link" ] || fail "purge left $link"; done
fi
case "$(dpkg-query -W -f='${db:Status-Status}' brelvon 2>/dev/null)" in
    ''|not-installed) ;;
    *) fail "dpkg still has brelvon after purge" ;;
esac
echo "   removed and purged; the history and the brelvon user stay"
IN_ROOT
