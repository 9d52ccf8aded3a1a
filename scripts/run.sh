#!/usr/bin/env bash
# `make run`: the application on a demo data dir of its own, with the modem
# simulator standing in for a phone.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
demo=$PWD/.demo
zarkel=$build/app/zarkel
sim=$build/tools/modemsim/zarkel-modemsim
mkdir -p "$demo/data" "$demo/config"
export XDG_CONFIG_HOME=$demo/config
args=(--data "$demo/data")

if [ ! -e "$demo/data/Zarkel.db" ]; then
  "$zarkel" "${args[@]}" install
  "$zarkel" "${args[@]}" demo-data --seed 1 || true
fi

simpid=
if [ -x "$sim" ] && "$sim" --help >/dev/null 2>&1; then
  rm -f "$demo/modem.path"
  "$sim" --path-file "$demo/modem.path" --outbox "$demo/outbox.jsonl" >"$demo/modemsim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 50); do [ -s "$demo/modem.path" ] && break; sleep 0.1; done
  if [ -s "$demo/modem.path" ]; then
    "$zarkel" "${args[@]}" option set ModemDevice "$(cat "$demo/modem.path")"
  fi
fi
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true' EXIT

"$zarkel" "${args[@]}"
