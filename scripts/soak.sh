#!/usr/bin/env bash
# `make soak`: the senders' fault suite with 200 killed senders (instead of
# make test's 20) on both backends, with a private PostgreSQL server.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
pgdir=$(mktemp -d /tmp/zarkel-pgsoak.XXXXXX)
cleanup() { bash scripts/pg-test-server.sh stop "$pgdir"; rm -rf "$pgdir"; }
trap cleanup EXIT
ZARKEL_TEST_PGPORT=${ZARKEL_SOAK_PGPORT:-54338} bash scripts/pg-test-server.sh start "$pgdir"
# shellcheck disable=SC1091
. "$pgdir/env"
export ZARKEL_REQUIRE_PG=1 QT_QPA_PLATFORM=offscreen
export ZARKEL_SOAK_KILLS=${ZARKEL_SOAK_KILLS:-200}
"$build"/tests/test_dispatch_senders --gtest_filter='*KilledSenders*'
