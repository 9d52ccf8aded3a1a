#!/usr/bin/env bash
# The Debian package, built from this build dir and installed on this
# machine: the programs run, the service account and its data dir are made,
# installing twice changes nothing, a message goes through the installed
# simulator, and removing and purging leave nothing behind.
#
#   test_package.sh BUILD_DIR
#
# Needs root and dpkg; exits 77 (skipped) without them, or when a zarkel
# package is installed already (a real installation is never touched).
set -euo pipefail
build=$(cd "$1" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (this runs as $(id -un))"
command -v dpkg >/dev/null && command -v cpack >/dev/null || skip "dpkg or cpack is missing"

# One package test on the machine at a time (other build dirs run it too).
exec 9>/tmp/zarkel-package-test.lock
flock 9

# A run that was stopped half-way (killed, machine restarted) leaves its
# marker: what it installed is taken away again. Anything else is left alone.
marker=/var/tmp/zarkel-package-test.installed
if [ -e "$marker" ]; then
    echo "== removing what a stopped run of this test left"
    dpkg -P zarkel >/dev/null 2>&1 || true
    rm -f "$marker"
fi
if dpkg-query -W -f='${Status}' zarkel 2>/dev/null | grep -q "installed"; then
    skip "a zarkel package is installed on this machine already; it is left alone"
fi
if getent passwd zarkel >/dev/null; then
    skip "a user zarkel exists on this machine already; it is left alone"
fi

tmp=$(mktemp -d /tmp/zarkel-package.XXXXXX)
sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
    if [ -e "$marker" ]; then
        dpkg -P zarkel >/dev/null 2>&1 || true
        rm -f "$marker"
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== building the package"
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/zarkel_*.deb)
echo "$deb"

echo "== installing"
touch "$marker"
dpkg -i "$deb" || fail "dpkg -i"
[ "$(/usr/bin/zarkel --version)" = "zarkel $(dpkg-deb -f "$deb" Version)" ] ||
    fail "zarkel --version: $(/usr/bin/zarkel --version)"
/usr/bin/zarkel-modemsim --help | grep -q "pseudo-terminal" || fail "zarkel-modemsim --help"
id -nG zarkel | tr ' ' '\n' | grep -qx dialout || fail "zarkel is not in dialout: $(id -nG zarkel)"
[ "$(stat -c %U:%G:%a /var/lib/zarkel)" = "zarkel:zarkel:750" ] ||
    fail "/var/lib/zarkel: $(stat -c %U:%G:%a /var/lib/zarkel)"
[ -f /etc/zarkel/zarkel.conf ] || fail "no /etc/zarkel/zarkel.conf"
for unit in zarkel-send-window zarkel-console; do
    [ -f /usr/lib/systemd/system/$unit.service ] || fail "no unit $unit"
done
if command -v systemd-analyze >/dev/null; then
    said=$(systemd-analyze verify /usr/lib/systemd/system/zarkel-send-window.service \
        /usr/lib/systemd/system/zarkel-console.service 2>&1) || fail "systemd-analyze verify: $said"
    [ -z "$said" ] || fail "systemd-analyze verify said: $said"
fi
[ -f /usr/share/doc/zarkel/SERVICE.md ] || fail "no docs"

echo "== installing again (the maintainer scripts run twice)"
uid=$(id -u zarkel)
dpkg -i "$deb" >/dev/null || fail "second dpkg -i"
[ "$(id -u zarkel)" = "$uid" ] || fail "the second install made a new zarkel user"
[ "$(getent group dialout | cut -d: -f4 | tr ',' '\n' | grep -cx zarkel)" = 1 ] ||
    fail "zarkel is in dialout more than once: $(getent group dialout)"

echo "== a data dir and a message through the installed simulator"
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/share
data=$tmp/data
zk() { /usr/bin/zarkel --data "$data" "$@"; }
zk install || fail "zarkel install"
/usr/bin/zarkel-modemsim --outbox "$tmp/outbox.jsonl" --link "$tmp/modem" --path-file "$tmp/path" &
sim=$!
for _ in $(seq 100); do [ -s "$tmp/path" ] && break; sleep 0.05; done
[ -s "$tmp/path" ] || fail "the simulator did not start"
zk option set ModemDevice "$tmp/modem" >/dev/null || fail "option set"
zk queue --to +639171234567 --text "Package check: ward 3" >/dev/null || fail "zarkel queue"
zk dispatch || fail "zarkel dispatch"
grep -q '"text":"Package check: ward 3' "$tmp/outbox.jsonl" ||
    fail "the message did not reach the simulator: $(cat "$tmp/outbox.jsonl" 2>/dev/null)"
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=

echo "== removing"
dpkg -r zarkel || fail "dpkg -r"
[ ! -e /usr/bin/zarkel ] && [ ! -e /usr/bin/zarkel-modemsim ] || fail "programs left after dpkg -r"
[ ! -e /usr/lib/systemd/system/zarkel-send-window.service ] || fail "unit left after dpkg -r"
getent passwd zarkel >/dev/null || fail "dpkg -r took the account (only purging should)"
echo "== purging"
dpkg -P zarkel || fail "dpkg -P"
[ ! -e /etc/zarkel ] || fail "/etc/zarkel left after purging"
[ ! -e /var/lib/zarkel ] || fail "/var/lib/zarkel left after purging"
! getent passwd zarkel >/dev/null || fail "user zarkel left after purging"
! getent group zarkel >/dev/null || fail "group zarkel left after purging"
! getent group dialout | grep -qw zarkel || fail "zarkel left in dialout"
rm -f "$marker"
echo "package test passed"
