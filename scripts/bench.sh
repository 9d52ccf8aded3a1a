#!/usr/bin/env bash
# `make bench`: every benchmark, with a private PostgreSQL for the ones that use it.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
pgdir=$(mktemp -d /tmp/zarkel-pgbench.XXXXXX)
cleanup() { bash scripts/pg-test-server.sh stop "$pgdir"; rm -rf "$pgdir"; }
trap cleanup EXIT
ZARKEL_TEST_PGPORT=${ZARKEL_BENCH_PGPORT:-54339} bash scripts/pg-test-server.sh start "$pgdir"
# shellcheck disable=SC1091
. "$pgdir/env"
export QT_QPA_PLATFORM=offscreen
status=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
echo "== hostile_modem"
bash bench/hostile_modem.sh "$build" || status=1
exit $status
