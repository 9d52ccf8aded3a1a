#!/usr/bin/env bash
# Memory, time and log size of `zarkel read` and `zarkel send-window` against
# phones that break them (part of `make bench`): a 10 MB line before every
# reply, random bytes, a dead modem, a flood of announcements, in both modes.
#   bash bench/hostile_modem.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d /tmp/zarkel-hostile.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/xdg QT_QPA_PLATFORM=offscreen
z=$build/app/zarkel
sim=$build/tools/modemsim/zarkel-modemsim
"$z" install >/dev/null 2>&1

start_sim() {
  rm -f "$work/modem" "$work/ctl"
  "$sim" --link "$work/modem" --control "$work/ctl" "$@" >/dev/null 2>&1 &
  simpid=$!
  for _ in $(seq 50); do [ -e "$work/modem" ] && break; sleep 0.1; done
  "$z" option set ModemDevice "$work/modem" >/dev/null
}

measure() { # label, command...
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/log" && code=0 || code=$?
  read -r secs kb < <(tail -1 "$work/time")
  printf '%-44s exit %s  %6.1f s  %6d KB RSS  %8d bytes of log\n' "$label" "$code" "$secs" "$kb" \
    "$(wc -c <"$work/log")"
}

for pdu in 1 0; do
  "$z" option set UsePDU $pdu >/dev/null
  start_sim --garbage-every 1 --garbage-length 10000000
  measure "read, 10 MB line before each reply, UsePDU $pdu" "$z" read --timeout 5
  kill $simpid
  start_sim --garbage-every 1 --garbage-length 1000000 --garbage-any on
  measure "read, 1 MB random bytes each reply, UsePDU $pdu" "$z" read --timeout 5
  kill $simpid
  start_sim --silence all
  measure "read, dead modem, UsePDU $pdu" "$z" read --timeout 5
  kill $simpid
done

"$z" option set UsePDU 1 >/dev/null
"$z" option set SendIntervalMins 60 >/dev/null
for what in "flood 100000" "line-open 10000000" "random 10000000"; do
  start_sim
  /usr/bin/time -f "%e %M" -o "$work/time" "$z" send-window >/dev/null 2>"$work/log" &
  tp=$!
  sleep 4
  for _ in 1 2 3 4 5; do echo "$what" >"$work/ctl"; sleep 2; done
  sleep 2
  kill -TERM "$(pgrep -P $tp)" 2>/dev/null || true
  wait $tp || true
  read -r secs kb < <(tail -1 "$work/time")
  printf '%-44s %d readings  %6d KB RSS  %8d bytes of log\n' "send-window, 5 x $what" \
    "$(grep -c 'Reading messages' "$work/log" || true)" "$kb" "$(wc -c <"$work/log")"
  kill $simpid
done
