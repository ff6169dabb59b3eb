#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, as an operator meets it: built from this source with
# dpkg-buildpackage (debian/ at the top), checked by lintian, installed with
# apt into a throw-away root, run as its service user against the simulated
# plant, upgraded, removed and purged.
#
#   bash packaging/test-package.sh [SOURCE_DIR]   (default: this script's source)
#
# The package is built from a copy of the source (what git tracks plus new
# files it does not ignore), so the source stays as it is and the build
# directories in it are not packed. The throw-away root is an overlay over /
# in a private mount namespace: its changes land in a tmpfs that vanishes
# with the namespace, so this machine's packages, users and /etc stay as
# they are (checked at the end). Needs root; exits 77 (skipped) without it
# or where overlay mounts are not allowed.
#
# systemd is not running in the throw-away root, so no service really
# starts, stops or restarts there. What is checked is what the maintainer
# scripts ask of it: /run/systemd/system is made so that they believe
# systemd runs, and a stand-in systemctl records each call that would start,
# stop or restart a unit. The service itself is run by this script, as its
# user with the unit's environment and directories.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    inside=1
    shift
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== [${SECONDS}s] $*"; }

# ---- outside: build the package, then run the rest in a private namespace ----
if [ -z "${inside:-}" ]; then
    SOURCE=$(cd "${1:-$(dirname "$0")/..}" && pwd)
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: installing a package into a throw-away root needs root"
        exit 77
    fi
    for tool in dpkg-buildpackage dh dpkg-deb lintian apt-get unshare chroot desktop-file-validate appstreamcli \
                systemd-analyze man; do
        command -v "$tool" >/dev/null || fail "$tool is missing (bash setup.sh test installs it)"
    done
    if [ "$(dpkg-query -W -f='${db:Status-Status}' brelvon 2>/dev/null)" = installed ]; then
        echo "SKIP: brelvon is installed on this machine; the test installs its own"
        exit 77
    fi
    (cd "$SOURCE" && dpkg-checkbuilddeps) || fail "build dependencies missing (bash setup.sh test installs them)"

    WORK=$(mktemp -d /tmp/brelvon-package.XXXXXX)
    trap 'rm -rf "$WORK"' EXIT
    version=$(cd "$SOURCE" && dpkg-parsechangelog -S Version)
    arch=$(dpkg-architecture -q DEB_HOST_ARCH)
    TREE=$WORK/brelvon-$version
    mkdir "$TREE"
    if git -C "$SOURCE" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        # Files deleted but not yet committed are skipped (--ignore-failed-read).
        git -C "$SOURCE" ls-files -z --cached --others --exclude-standard \
            | tar -C "$SOURCE" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$TREE" -xf -
    else
        tar -C "$SOURCE" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$TREE" -xf -
    fi

    step "dpkg-buildpackage -us -uc (source and binary packages, from a copy of the source)"
    (cd "$TREE" && dpkg-buildpackage -us -uc -j"$(nproc)") >"$WORK/build.log" 2>&1 \
        || { tail -n 40 "$WORK/build.log" | cut -c1-300; fail "dpkg-buildpackage failed (the end of its log above)"; }
    DEB=$WORK/brelvon_${version}_${arch}.deb
    DBGSYM=$WORK/brelvon-dbgsym_${version}_${arch}.deb
    [ -f "$DEB" ] || fail "no $(basename "$DEB")"
    [ -f "$DBGSYM" ] || fail "no $(basename "$DBGSYM")"
    grep -q -- '-DBUILD_TESTING=OFF' "$WORK/build.log" || fail "the package build configured the tests too"
    dpkg-deb -I "$DEB" | sed -n 's/^ \(Version\|Depends\|Recommends\):/   &/p'
    # Both executables' debugging information, by build id.
    [ "$(dpkg-deb -c "$DBGSYM" | grep -c '/usr/lib/debug/\.build-id/.*\.debug$')" -ge 2 ] \
        || fail "$(basename "$DBGSYM") lacks the debugging information of brelvon and brelvon-sim"

    step "lintian --pedantic -I (errors and warnings fail, and every hardening tag)"
    lintian_status=0
    lintian --pedantic -I --fail-on error,warning "$WORK/brelvon_${version}_${arch}.changes" \
        >"$WORK/lintian.log" 2>&1 || lintian_status=$?
    grep -v 'running with root privileges' "$WORK/lintian.log" | sed 's/^/   /' || true
    [ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings"
    ! grep -q 'hardening' "$WORK/lintian.log" || fail "lintian reports a hardening tag"

    # The upgrade's newer version: the same package with a higher version,
    # repacked (a rebuild would only make the same files again, and take as
    # long as the first build).
    step "the upgrade: $(basename "$DEB") repacked as version ${version}+upgrade1"
    NEWER=$WORK/brelvon_${version}+upgrade1_${arch}.deb
    dpkg-deb -R "$DEB" "$WORK/repack"
    sed -i "s/^Version: .*/Version: ${version}+upgrade1/" "$WORK/repack/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$WORK/repack" "$NEWER" >/dev/null
    rm -rf "$WORK/repack"

    had_user=0; getent passwd brelvon >/dev/null && had_user=1
    had_etc=0; [ -e /etc/brelvon ] && had_etc=1
    status=0
    unshare --mount --propagation private bash "$0" --inside "$WORK" "$DEB" "$NEWER" || status=$?
    if [ "$status" -eq 77 ]; then
        exit 77
    fi
    [ "$status" -eq 0 ] || fail "the throw-away root's checks failed (see above)"

    step "this machine is as it was"
    [ -z "$(dpkg-query -W -f='${db:Status-Status}' brelvon 2>/dev/null)" ] || fail "dpkg here knows brelvon now"
    [ "$had_user" = 1 ] || ! getent passwd brelvon >/dev/null || fail "a brelvon user appeared here"
    [ "$had_etc" = 1 ] || [ ! -e /etc/brelvon ] || fail "/etc/brelvon appeared here"
    echo "package test passed in ${SECONDS} s"
    exit 0
fi

# ---- inside the private mount namespace: the throw-away root ----
WORK=$1
DEB=$2
NEWER=$3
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
# An empty /run and /tmp: no socket of this machine's systemd or D-Bus is
# reachable from the root.
mount -t tmpfs tmpfs "$ROOT/run"
mount -t tmpfs tmpfs "$ROOT/tmp"
cp "$DEB" "$NEWER" "$ROOT/tmp/"

chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -s "$(basename "$DEB")" "$(basename "$NEWER")" <<'IN_ROOT'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== [${SECONDS}s] $*"; }
DEB=$1
NEWER=$2
UNIT=/lib/systemd/system/brelvon.service
cd /tmp

# What the maintainer scripts ask of systemd. /run/systemd/system tells
# them that systemd runs. It does not, so systemctl is replaced by one for a
# root without it: unit files and their links are handled as systemctl does
# offline (--root=/), no unit is active, and every call that would start,
# stop or restart one is recorded instead of done.
# A policy-rc.d (containers often have one that forbids every start) would
# keep the requests from systemctl: this root has none, as Debian has none.
mkdir -p /run/systemd/system
rm -f /usr/sbin/policy-rc.d
mv /usr/bin/systemctl /usr/bin/systemctl.real
cat >/usr/bin/systemctl <<'WRAPPER'
#!/bin/sh
verb=
for arg; do case "$arg" in -*) ;; *) verb=$arg; break ;; esac; done
case "$verb" in
enable|disable|reenable|preset|mask|unmask|is-enabled|cat|list-unit-files)
    exec /usr/bin/systemctl.real --root=/ "$@" ;;
is-active|is-failed) exit 3 ;;
daemon-reload|daemon-reexec|reset-failed) exit 0 ;;
*) echo "$*" | sed 's/--[a-z]* //g' >>/tmp/systemctl-calls ;;
esac
WRAPPER
chmod 0755 /usr/bin/systemctl
: >/tmp/systemctl-calls
asked() { # what systemctl was asked to start, stop, ... since the last call, on one line
    tr '\n' ';' </tmp/systemctl-calls
    : >/tmp/systemctl-calls
}
apt_get() { # arguments...: apt-get's output only when it fails
    apt-get -y -q "$@" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get $* failed"; }
}

step "apt-get install ./$DEB"
apt_get install --no-install-recommends "./$DEB"
calls=$(asked)
[ -z "$calls" ] || fail "installing asked systemctl to \"$calls\"; the service is to be neither enabled nor started"
! ls /etc/systemd/system/*.wants/brelvon.service >/dev/null 2>&1 || fail "installing enabled the service"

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
desktop-file-validate /usr/share/applications/brelvon.desktop || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$metainfo" >/tmp/as.log 2>&1 || { cat /tmp/as.log; fail "metainfo"; }
sed 's/^/   appstreamcli: /' /tmp/as.log
# Also checks that the executable and the manual page of Documentation= exist.
systemd-analyze verify "$UNIT" || fail "systemd-analyze verify $UNIT"

step "the service user"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd brelvon) || fail "no brelvon user"
[ "$uid" -lt 1000 ] || fail "brelvon is not a system user (uid $uid)"
[ "$home" = /var/lib/brelvon ] || fail "brelvon's home is $home"
case "$shell" in */nologin|*/false) ;; *) fail "brelvon can log in ($shell)" ;; esac
getent group brelvon >/dev/null || fail "no brelvon group"

step "the installed programs say what they are (no display)"
for program in brelvon brelvon-sim; do
    version=$(setpriv --reuid=brelvon --regid=brelvon --init-groups "$program" --version) \
        || fail "$program --version exits $?"
    echo "$version" | sed "s/^/   /"
    grep -q "^$program [0-9][0-9.]* (commit [0-9a-f]*\(unknown\)\?)\$" <<<"$(head -n 1 <<<"$version")" \
        || fail "$program --version: the first line is not \"$program VERSION (commit ...)\""
    grep -q '^License GPLv3+: GNU GPL version 3 or later' <<<"$version" || fail "$program --version names no licence"
done

step "the service as systemd runs it: its user, its environment, against the simulated plant"
# What the unit gives the monitor, as systemd would: StateDirectory= and
# RuntimeDirectory= made for its user with their modes; Environment= and
# WorkingDirectory= as written; nothing else of this script's environment
# (a system service has no XDG_RUNTIME_DIR but the one its unit gives it).
unit_value() { sed -n "s/^$1=//p" "$UNIT"; }
install -d -o brelvon -g brelvon -m "$(unit_value StateDirectoryMode)" "/var/lib/$(unit_value StateDirectory)"
install -d -o brelvon -g brelvon -m "$(unit_value RuntimeDirectoryMode)" "/run/$(unit_value RuntimeDirectory)"
unit_env=()
while IFS= read -r line; do unit_env+=("$line"); done < <(unit_value Environment)
workdir=$(unit_value WorkingDirectory)
[ "$(unit_value User)" = brelvon ] || fail "the unit does not run as brelvon"
brelvon-sim --write-ini /etc/brelvon/param.ini --day-length 86400 --start-hour 12 --quiet >/tmp/sim.log 2>&1 &
sim=$!
for _ in $(seq 200); do grep -q '^brelvon-sim: wrote' /tmp/sim.log && break; sleep 0.1; done
grep -q '^brelvon-sim: wrote' /tmp/sim.log || { cat /tmp/sim.log; fail "the simulated plant did not start"; }
panel_lines() { grep -vc '^brelvon-sim' /tmp/sim.log || true; }
before=$(panel_lines)
# setpriv execs the monitor in its place: the process started here is the
# monitor, and the SIGTERM below reaches it as systemd's would.
(cd "$workdir" && umask "$(unit_value UMask)" \
     && exec env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "${unit_env[@]}" \
        setpriv --reuid=brelvon --regid=brelvon --init-groups /usr/bin/brelvon --headless) >/tmp/service.log 2>&1 &
service=$!
# Auto-Read's first cycle ends with the plant's totals sent to the panel.
for _ in $(seq 1200); do
    [ "$(panel_lines)" -gt "$before" ] && break
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$service" 2>/dev/null || { cat /tmp/service.log; fail "the service ended by itself"; }
[ "$(panel_lines)" -gt "$before" ] || { cat /tmp/service.log; fail "the panel got nothing within 120 s"; }
kill -TERM "$service"
rc=0; wait "$service" || rc=$?
kill -TERM "$sim"; wait "$sim" || true
head -n 20 /tmp/service.log | sed 's/^/   service: /'
[ "$rc" -eq 0 ] || fail "the service exited with $rc on SIGTERM"
grep -q 'brelvon.config: reading /etc/brelvon/param.ini' /tmp/service.log || fail "the service read another param.ini"
! grep -q 'XDG_RUNTIME_DIR' /tmp/service.log || fail "the service warns about XDG_RUNTIME_DIR"
history=/var/lib/brelvon/history.sqlite
[ -s "$history" ] || fail "no history in $history"
[ "$(stat -c %U "$history")" = brelvon ] || fail "$history does not belong to brelvon"
if command -v sqlite3 >/dev/null; then
    answers=$(sqlite3 "file:$history?mode=ro" 'SELECT count(*) FROM answer')
    echo "   $answers answers recorded in $history"
    [ "$answers" -gt 0 ] || fail "the service recorded no answer"
fi

step "the operator enables the service; an upgrade restarts it"
systemctl enable brelvon.service 2>&1 | sed 's/^/   systemctl enable: /'
enabled=$(ls /etc/systemd/system/*.wants/brelvon.service 2>/dev/null) || fail "systemctl enable brelvon made no link"
calls=$(asked)
apt_get install --no-install-recommends "./$NEWER"
calls=$(asked)
echo "   systemctl was asked to: ${calls:-nothing}"
[ "$calls" = "restart brelvon.service;" ] || fail "the upgrade did not restart the enabled service, and only that"
grep -q '^Host1IP=127.0.0.1$' /etc/brelvon/param.ini || fail "the upgrade replaced the operator's param.ini"
[ -L "$enabled" ] || fail "the upgrade disabled the service"

step "remove: the service stops, configuration and history stay"
echo "secret" >/etc/brelvon/mqtt.pass
apt_get remove brelvon
calls=$(asked)
echo "   systemctl was asked to: ${calls:-nothing}"
[ "$calls" = "stop brelvon.service;" ] || fail "removing did not stop the service, and only that"
[ ! -e /usr/bin/brelvon ] || fail "/usr/bin/brelvon is still there"
[ ! -e "$UNIT" ] || fail "$UNIT is still there"
grep -q '^Host1IP=127.0.0.1$' /etc/brelvon/param.ini || fail "remove lost the configuration"
[ -s "$history" ] || fail "remove lost the history"

step "purge: configuration goes, history and user stay"
apt_get purge brelvon
[ ! -e /etc/brelvon ] || fail "/etc/brelvon is still there after purge"
[ -s "$history" ] || fail "purge lost the history"
getent passwd brelvon >/dev/null || fail "purge removed the brelvon user, who owns the history"
for link in $enabled /etc/systemd/system/brelvon.service; do
    [ ! -L "$link" ] || fail "purge left $link"
done
case "$(dpkg-query -W -f='${db:Status-Status}' brelvon 2>/dev/null)" in
    ''|not-installed) ;;
    *) fail "dpkg still has brelvon after purge" ;;
esac
echo "   removed and purged; the history and the brelvon user stay"
IN_ROOT
