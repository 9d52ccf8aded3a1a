#!/usr/bin/env bash
# `make run`: the application on a demo data dir of its own (.demo/), with the
# modem simulator standing in for a phone.
#
# First run: installs the module, writes a demo hospital and gives the demo
# administrator (staff 1001) a fresh random password, printed once, as the
# last thing before the application starts; later runs say how to set a new
# one. The simulator starts with a few unread messages on the first run. Only
# this demo data dir gets such an account; a real installation creates its
# first administrator in the application's first-start dialog.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
demo=$PWD/.demo
zarkel=$build/app/zarkel
sim=$build/tools/modemsim/zarkel-modemsim
mkdir -p "$demo/data" "$demo/config"
export XDG_CONFIG_HOME=$demo/config
if [ ! -e "$demo/config/zarkel/zarkel.conf" ]; then
  mkdir -p "$demo/config/zarkel"
  printf '[General]\nName=HIS\nCompanyName=San Rafael Demo Hospital\n' >"$demo/config/zarkel/zarkel.conf"
fi
args=(--data "$demo/data")
admin=1001

if [ ! -e "$demo/data/Zarkel.db" ] || [ ! -e "$demo/.ready" ]; then
  echo "make run: preparing the demo data in $demo"
  "$zarkel" "${args[@]}" install
  "$zarkel" "${args[@]}" demo-data --seed 1 --replace
  password=$(LC_ALL=C tr -dc 'A-HJ-NP-Za-km-z2-9' </dev/urandom | head -c 12 || true)
  printf '%s\n' "$password" | "$zarkel" "${args[@]}" staff passwd "$admin" >/dev/null
  # A few messages waiting on the phone, read by the first "Read SMS Now" or
  # send pass (loaded into the simulator once).
  cat >"$demo/inbox.jsonl" <<'EOF'
{"from": "+639171230004", "text": "Good morning. Is Dr. Reyes in the clinic today?"}
{"from": "+639181230005", "text": "Patient in room 301 asks for a discharge summary."}
EOF
  touch "$demo/.ready"
  first_login=$(cat <<EOF

  Demo administrator:  staff id $admin   password $password

  The password is shown only now. To set another one later:
    $zarkel --data $demo/data staff passwd $admin
  Other demo staff (1002-1005) get a password the same way.
EOF
)
else
  first_login=$(cat <<EOF

  Demo administrator:  staff id $admin   (its password was shown on the first run)

  Forgot it? Set a new one:
    $zarkel --data $demo/data staff passwd $admin
  or start the demo afresh:  rm -rf $demo && make run
EOF
)
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<EOF
make run: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set),
so the desktop application cannot open its windows. What you can do:
  - run \`make run\` in a terminal of a desktop session;
  - over SSH, connect with \`ssh -X\` (X11 forwarding) and run \`make run\` again;
  - see the windows without a display: docs/screens/ holds pictures of them,
    and \`$zarkel screenshot --window frmHost --out host.png\` renders one;
  - use the commands on the same demo data, for example
      XDG_CONFIG_HOME=$demo/config $zarkel --data $demo/data log
      XDG_CONFIG_HOME=$demo/config $zarkel --data $demo/data queue --help
EOF
  exit 1
fi

simpid=
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [ -x "$sim" ] && "$sim" --help >/dev/null 2>&1; then
  rm -f "$demo/modem.path"
  inbox=()
  if [ -s "$demo/inbox.jsonl" ]; then
    inbox=(--inbox "$demo/inbox.jsonl")
  fi
  "$sim" --path-file "$demo/modem.path" --outbox "$demo/outbox.jsonl" "${inbox[@]}" \
    >"$demo/modemsim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 50); do [ -s "$demo/modem.path" ] && break; sleep 0.1; done
  if [ -s "$demo/modem.path" ]; then
    # The simulator has its messages now; later runs start with none.
    if [ ${#inbox[@]} -gt 0 ]; then mv "$demo/inbox.jsonl" "$demo/inbox.loaded.jsonl"; fi
    "$zarkel" "${args[@]}" option set ModemDevice "$(cat "$demo/modem.path")"
    echo "make run: modem simulator on $(cat "$demo/modem.path"); messages it accepts go to $demo/outbox.jsonl"
  else
    echo "make run: the modem simulator did not start (see $demo/modemsim.log)" >&2
  fi
else
  echo "make run: no modem simulator in $build; the send window will find no modem" >&2
fi

# The login comes last, after the build and the preparation; the
# application's own log goes to a file so that nothing scrolls it away.
echo "make run: the application's log goes to $demo/zarkel.log (it also shows in the window)"
printf '%s\n\n' "$first_login"
echo "make run: log in as staff $admin (File > Exit or Ctrl+C here to stop)"
rc=0
"$zarkel" "${args[@]}" >>"$demo/zarkel.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "make run: the application ended with code $rc; the end of $demo/zarkel.log:" >&2
  tail -n 20 "$demo/zarkel.log" >&2
  exit "$rc"
fi
