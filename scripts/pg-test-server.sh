#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL server on a private Unix socket for
# the tests. Usage: pg-test-server.sh start DIR | stop DIR
# After start, DIR/env holds the variables the tests read.
set -euo pipefail
cmd=$1
dir=$(realpath -m "$2")
bin=/usr/lib/postgresql/15/bin
port=${ZARKEL_TEST_PGPORT:-54329}

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "$cmd" in
start)
  # A server left running on this dir would, on noticing its files gone,
  # remove the new server's socket: stop it first.
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_pg "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  mkdir -p "$dir/sock"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres "$dir"
    user=postgres
  else
    user=$(id -un)
  fi
  as_pg "$bin/initdb" -D "$dir/data" -U "$user" -A trust --no-sync -E UTF8 >"$dir/initdb.log" 2>&1
  as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-k $dir/sock -p $port -c listen_addresses='' -c fsync=off -c max_connections=200" start >/dev/null
  cat >"$dir/env" <<ENV
export ZARKEL_TEST_PGHOST=$dir/sock
export ZARKEL_TEST_PGPORT=$port
export ZARKEL_TEST_PGUSER=$user
ENV
  ;;
stop)
  if [ -d "$dir/data" ]; then
    as_pg "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
