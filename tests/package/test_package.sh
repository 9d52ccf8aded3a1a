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
chmod 0755 "$tmp" # the zarkel account runs the installed programs in it
sim=
window=
made_users=() # accounts this test made to play an earlier owner
cleanup() {
    for p in $sim $window; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done || true
    if [ -e "$marker" ]; then
        dpkg -P zarkel >/dev/null 2>&1 || true
        for u in "${made_users[@]}"; do userdel "$u" >/dev/null 2>&1 || true; done
        rm -rf /var/lib/zarkel
        rm -f "$marker"
    fi
    rm -f /etc/sudoers.d/zarkel-package-test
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

echo "== lintian: no errors, no warnings"
if command -v lintian >/dev/null; then
    code=0; said=$(lintian --fail-on error,warning "$deb" 2>&1) || code=$?
    said=$(echo "$said" | grep -v "running with root privileges" || true)
    [ "$code" = 0 ] || fail "lintian: $said"
    echo "${said:-lintian: nothing to say}"
else
    fail "lintian is missing (scripts/install-deps.sh installs it)"
fi
echo "== the units' confinement: systemd-analyze security at 4.0 or below"
for unit in zarkel-send-window zarkel-console; do
    said=$(systemd-analyze security --offline=yes --threshold=40 \
        /usr/lib/systemd/system/$unit.service 2>&1) || fail "$unit: $(echo "$said" | tail -1)"
    echo "$said" | tail -1
done
[ -f /usr/share/man/man1/zarkel.1.gz ] && [ -f /usr/share/man/man1/zarkel-modemsim.1.gz ] ||
    fail "no man pages"
[ "$(/usr/bin/zarkel-modemsim --version)" = "zarkel-modemsim $(dpkg-deb -f "$deb" Version)" ] ||
    fail "zarkel-modemsim --version"
QT_QPA_PLATFORM= DISPLAY= WAYLAND_DISPLAY= /usr/bin/zarkel gui --help | grep -q "desktop application" ||
    fail "zarkel gui --help"

echo "== the units' commands as the zarkel account, with the shipped config"
as_zarkel() { runuser -u zarkel -- env HOME=/var/lib/zarkel "$@"; }
# In the background: setpriv runs the program itself (its process id is $!),
# without this test's lock (fd 9).
bg_zarkel() {
    setpriv --reuid=zarkel --regid=zarkel --init-groups env HOME=/var/lib/zarkel "$@" 9>&- &
}
zc() { as_zarkel /usr/bin/zarkel --config /etc/zarkel/zarkel.conf "$@"; }
install -d -o zarkel -g zarkel "$tmp/sim"
zc install >/dev/null || fail "zarkel install as zarkel"
bg_zarkel /usr/bin/zarkel-modemsim --outbox "$tmp/sim/outbox.jsonl" --link "$tmp/sim/modem" \
    --path-file "$tmp/sim/path"
sim=$!
for _ in $(seq 100); do [ -s "$tmp/sim/path" ] && break; sleep 0.05; done
[ -s "$tmp/sim/path" ] || fail "the simulator did not start as zarkel"
zc option set ModemDevice "$tmp/sim/modem" >/dev/null || fail "option set as zarkel"
zc queue --to +639171234567 --text "Service check: ward 3" >/dev/null || fail "queue as zarkel"
bg_zarkel /usr/bin/zarkel --config /etc/zarkel/zarkel.conf send-window 2>"$tmp/window.log"
window=$!
# Its first pass comes after one send interval (30 s).
for _ in $(seq 600); do
    grep -q '"text":"Service check: ward 3' "$tmp/sim/outbox.jsonl" 2>/dev/null && break
    sleep 0.1
done
kill -TERM "$window"; wait "$window" || true; window=
grep -q '"text":"Service check: ward 3' "$tmp/sim/outbox.jsonl" ||
    fail "the send window as zarkel did not send: $(cat "$tmp/window.log")"
! grep -q "could not be saved" "$tmp/window.log" || fail "send window: $(cat "$tmp/window.log")"
[ ! -e /etc/zarkel/HIS.ini ] || fail "settings were written beside the config in /etc"
echo "== one rotator of the log: logrotate (the shipped config sets LogMaxMB=0)"
log=/var/lib/zarkel/zarkel.log
[ -s "$log" ] || fail "the send window wrote no $log"
# Past the host's own limit of 10 MB: the programs leave the file where it is.
as_zarkel truncate -s 11M "$log"
zc queue --to +639171234567 --text "Log check: before" >/dev/null || fail "queue as zarkel"
[ ! -e "$log.1" ] && [ "$(stat -c %s "$log")" -gt $((11 << 20)) ] ||
    fail "the program moved its log itself: $(ls -l /var/lib/zarkel)"
if command -v logrotate >/dev/null; then
    # Past maxsize, logrotate moves it on its next run (not only weekly);
    # the next line goes to a new zarkel.log, none to the moved file.
    logrotate -s "$tmp/logrotate.state" /etc/logrotate.d/zarkel || fail "logrotate"
    [ -e "$log.1" ] && [ ! -e "$log" ] || fail "logrotate did not move the log: $(ls -l /var/lib/zarkel)"
    size1=$(stat -c %s "$log.1")
    zc queue --to +639171234567 --text "Log check: after" >/dev/null || fail "queue as zarkel"
    grep -q "Log check: after" "$log" || fail "the line after the move is not in a new $log"
    [ "$(stat -c %s "$log.1")" = "$size1" ] || fail "a line went into the moved log"
    [ "$(stat -c %U:%G "$log")" = zarkel:zarkel ] || fail "the new log: $(stat -c %U:%G "$log")"
else
    echo "logrotate is not installed: its run is not tried"
fi
json=$(zc status --json) || true
echo "$json" | grep -q '"source": "send window"' || fail "status does not show the modem: $json"
echo "$json" | grep -q "\"device\": \"$tmp/sim/modem\"" || fail "status names no device: $json"
echo "$json" | grep -q '"answered": true' || fail "status: the modem did not answer: $json"
# The central server address as the service account (not reachable: exit 1).
said=$(zc --server-url 127.0.0.1 readback 2>&1) || true
! echo "$said" | grep -q "Cannot write" || fail "--server-url as zarkel: $said"
json=$(zc status --json) || true # exit 1: the server does not answer
echo "$json" | grep -q '"address": "127.0.0.1"' || fail "the server address was not kept: $json"
# A monitoring account: without access, an error object and exit 3; with
# read access only (a copy of the data dir), the report.
code=0; json=$(setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/zarkel \
    --config /etc/zarkel/zarkel.conf status --json 2>/dev/null) || code=$?
[ "$code" = 3 ] && echo "$json" | grep -q '"error"' || fail "status without access: $code $json"
cp -a /var/lib/zarkel "$tmp/ro" && chmod -R a+rX,a-w "$tmp/ro"
printf '[General]\nDataDir=%s\nSettingsDir=%s\n' "$tmp/ro" "$tmp/ro" >"$tmp/ro.conf"
code=0; json=$(setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/zarkel \
    --config "$tmp/ro.conf" status --json 2>&1) || code=$?
[ "$code" -le 1 ] && echo "$json" | grep -q '"send window"' || fail "read-only status: $code $json"
# A monitoring account with a sudo rule for this one command, as SERVICE.md shows.
if command -v sudo >/dev/null && [ -d /etc/sudoers.d ]; then
    echo "nobody ALL=(zarkel) NOPASSWD: /usr/bin/zarkel --config /etc/zarkel/zarkel.conf status --json" \
        >/etc/sudoers.d/zarkel-package-test
    chmod 0440 /etc/sudoers.d/zarkel-package-test
    code=0; json=$(setpriv --reuid=65534 --regid=65534 --clear-groups sudo -n -u zarkel \
        /usr/bin/zarkel --config /etc/zarkel/zarkel.conf status --json 2>&1) || code=$?
    [ "$code" -le 1 ] && echo "$json" | grep -q '"send window"' || fail "status by sudo: $code $json"
    rm -f /etc/sudoers.d/zarkel-package-test
else
    echo "sudo is not installed: the monitoring account's sudo rule is not tried"
fi
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=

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
/usr/bin/zarkel-modemsim --outbox "$tmp/outbox.jsonl" --link "$tmp/modem" --path-file "$tmp/path" 9>&- &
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
echo "== purging (the data dir holds data: kept)"
olduid=$(id -u zarkel)
dpkg -P zarkel || fail "dpkg -P"
[ ! -e /etc/zarkel ] || fail "/etc/zarkel left after purging"
[ -f /var/lib/zarkel/Zarkel.db ] || fail "purging took the data"
! getent passwd zarkel >/dev/null || fail "user zarkel left after purging"
! getent group zarkel >/dev/null || fail "group zarkel left after purging"
! getent group dialout | grep -qw zarkel || fail "zarkel left in dialout"

echo "== installing again: the data dir goes to the new account, links not followed"
useradd --system --uid "$olduid" --no-create-home zarkelold
made_users+=(zarkelold) # the old uid, handed on to another account
echo secret >"$tmp/victim"
ln -s "$tmp/victim" /var/lib/zarkel/link && chown -h "$olduid" /var/lib/zarkel/link
echo secret >"$tmp/victim2"
ln "$tmp/victim2" /var/lib/zarkel/hard && chown "$olduid" /var/lib/zarkel/hard
dpkg -i "$deb" >/dev/null 2>"$tmp/dpkg.err" || fail "dpkg -i over the left data: $(cat "$tmp/dpkg.err")"
[ "$(id -u zarkel)" != "$olduid" ] || fail "the new zarkel got the old uid"
[ "$(stat -c %U /var/lib/zarkel /var/lib/zarkel/Zarkel.db | sort -u)" = zarkel ] ||
    fail "the data dir was not given to zarkel: $(ls -la /var/lib/zarkel)"
[ "$(stat -c %U "$tmp/victim")" = root ] || fail "a link in the data dir was followed"
[ "$(stat -c %u "$tmp/victim2")" = "$olduid" ] || fail "a hard link in the data dir was changed"
zc status --json >/dev/null || [ $? = 1 ] || fail "status on the data handed on"
dpkg -P zarkel >/dev/null 2>&1 || fail "dpkg -P"
rm -rf /var/lib/zarkel
userdel zarkelold

echo "== a person's account named zarkel is not taken over, nor removed"
useradd --uid 4242 --no-create-home zarkel
made_users+=(zarkel)
if dpkg -i "$deb" >/dev/null 2>"$tmp/dpkg.err"; then fail "the person's account zarkel was taken over"; fi
grep -q "is a person's account" "$tmp/dpkg.err" || fail "not reported: $(cat "$tmp/dpkg.err")"
! id -nG zarkel | grep -qw dialout || fail "the person's zarkel was put in dialout"
dpkg -P zarkel >/dev/null 2>&1 || fail "dpkg -P of the half-installed package"
getent passwd zarkel >/dev/null || fail "purging removed an account the package did not make"
userdel zarkel
echo "== an existing system account zarkel is used, and kept on purge"
adduser --system --quiet --group --no-create-home zarkel
dpkg -i "$deb" >/dev/null || fail "dpkg -i with a system account zarkel"
dpkg -P zarkel >/dev/null 2>&1 || fail "dpkg -P"
getent passwd zarkel >/dev/null || fail "purging removed the system account it found"
deluser --system --quiet zarkel >/dev/null
delgroup --system --quiet zarkel >/dev/null 2>&1 || true
rm -rf /var/lib/zarkel
rm -f "$marker"
echo "package test passed"
