#!/usr/bin/env bash
# Builds and runs every test: a normal build, then an AddressSanitizer/UBSan
# build. A throwaway PostgreSQL server on a private socket serves both.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
pgdir=$(mktemp -d /tmp/zarkel-pg.XXXXXX)
cleanup() { bash scripts/pg-test-server.sh stop "$pgdir"; rm -rf "$pgdir"; }
trap cleanup EXIT

bash scripts/pg-test-server.sh start "$pgdir"
# shellcheck disable=SC1091
. "$pgdir/env"
export ZARKEL_REQUIRE_PG=1
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARKEL_WERROR=ON
if [ "${ZARKEL_SKIP_ASAN:-0}" != 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZARKEL_SANITIZE=ON -DZARKEL_WERROR=ON
fi
echo "All tests passed."
