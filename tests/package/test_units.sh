#!/usr/bin/env bash
# The systemd units as shipped pass systemd-analyze verify with nothing to
# say (it exits 0 on a value it ignores, so any message fails the test).
# Their ExecStart points at this build's zarkel, as the package's would at
# /usr/bin/zarkel.
#
#   test_units.sh SOURCE_DIR ZARKEL_BINARY
set -euo pipefail
src=$1 zarkel=$2
command -v systemd-analyze >/dev/null || { echo "SKIPPED: systemd-analyze is missing"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for unit in "$src"/packaging/systemd/*.service; do
    sed "s|/usr/bin/zarkel|$zarkel|g" "$unit" >"$tmp/$(basename "$unit")"
done
ls "$tmp"/zarkel-send-window.service "$tmp"/zarkel-console.service >/dev/null
out=$(systemd-analyze verify "$tmp"/*.service 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "systemd-analyze verify said:"
    echo "$out"
    exit 1
fi
echo "units verified: $(cd "$tmp" && echo *.service)"
