#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL server on a private Unix socket for
# the tests. Usage: pg-test-server.sh start DIR | stop DIR
# After start, DIR/env holds the variables the tests read.
# The server also listens on 127.0.0.1 (same port) for TLS connections only,
# with a certificate for "localhost" from a certificate authority made for
# this run (DIR/tls/ca.crt); DIR/tls/other-ca.crt is an authority that did
# not sign it.
set -euo pipefail
cmd=$1
dir=$(realpath -m "$2")
bin=/usr/lib/postgresql/15/bin
port=${ZARKEL_TEST_PGPORT:-}

# The first port from 54329 on where nothing listens on 127.0.0.1 (another
# test server of this machine, say); ZARKEL_TEST_PGPORT chooses one instead.
free_port() {
  local p
  for p in $(seq 54329 54429); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  echo "pg-test-server: no free port from 54329 to 54429" >&2
  exit 1
}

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
  # The socket, the data and the keys are the server account's alone: the
  # socket lets in any login without a password (trust), so no other local
  # account may reach it. (Root, which runs the tests as user postgres,
  # passes the mode anyway.)
  mkdir -p "$(dirname "$dir")"
  mkdir -m 0700 "$dir" "$dir/sock"
  [ -n "$port" ] || port=$(free_port)
  if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres "$dir"
    user=postgres
  else
    user=$(id -un)
  fi
  as_pg "$bin/initdb" -D "$dir/data" -U "$user" -A trust --no-sync -E UTF8 >"$dir/initdb.log" 2>&1
  # The throwaway certificate authority and the server's certificate (name
  # localhost only, so 127.0.0.1 fails the name check of verify-full).
  tls=$dir/tls
  mkdir -p "$tls"
  ossl() { openssl "$@" >>"$tls/openssl.log" 2>&1; }
  for ca in ca other-ca; do
    ossl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 3 \
      -subj "/CN=Zarkel test $ca" -keyout "$tls/$ca.key" -out "$tls/$ca.crt"
  done
  ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr"
  printf 'subjectAltName=DNS:localhost\n' >"$tls/server.ext"
  ossl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 3 -extfile "$tls/server.ext" -out "$tls/server.crt"
  chmod 0600 "$tls/server.key"
  chmod 0644 "$tls/ca.crt" "$tls/other-ca.crt" "$tls/server.crt"
  [ "$(id -u)" -eq 0 ] && chown -R postgres "$tls"
  # Over TCP only TLS is let in; the socket stays as it was.
  cat >"$dir/data/pg_hba.conf" <<HBA
local all all trust
hostssl all all 127.0.0.1/32 trust
hostnossl all all 0.0.0.0/0 reject
HBA
  as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-k $dir/sock -p $port -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$tls/server.crt -c ssl_key_file=$tls/server.key -c fsync=off -c max_connections=200" start >/dev/null
  cat >"$dir/env" <<ENV
export ZARKEL_TEST_PGHOST=$dir/sock
export ZARKEL_TEST_PGPORT=$port
export ZARKEL_TEST_PGUSER=$user
export ZARKEL_TEST_PGTLSHOST=localhost
export ZARKEL_TEST_PGROOTCERT=$tls/ca.crt
export ZARKEL_TEST_PGOTHERCA=$tls/other-ca.crt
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
