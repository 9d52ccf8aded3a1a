#!/usr/bin/env bash
# Renders the application's windows with demo data into docs/screens/ (no
# display needed: `zarkel screenshot` draws offscreen on a temporary demo).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
out=docs/screens
mkdir -p "$out"
shot() {
  local window=$1 file=$2 size=${3:-}
  if "$build/app/zarkel" screenshot --window "$window" --out "$out/$file.png" ${size:+--size "$size"} \
      2> >(grep -v -e 'This plugin does not support' -e XDG_RUNTIME_DIR >&2); then
    :
  else
    echo "screens: $window not rendered" >&2
  fi
}
shot frmLogin login
shot frmHost host 760x360
shot frmZarkelMain main
shot frmMenu compose
shot frmAdmin console
shot browse:SMSLog smslog 1280x400
shot browse:Subscriber subscribers 760x360
shot frmOptions options
shot frmDBUtils dbutils
shot frmImportNumbers import
shot frmSendSMSWindow sendwindow
shot frmSendSMS modem
shot frmModemTest modemtest
shot frmReadMessages readmessages 860x300
