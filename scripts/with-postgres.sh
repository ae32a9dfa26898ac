#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL cluster: initdb in a temporary folder, a server on a
# free loopback port with a random password, the command with KALMORA_TEST_POSTGRES set to
# "postgresql://kalmora:PASSWORD@127.0.0.1:PORT" (no database: append "/postgres" or your own),
# then the cluster stopped and removed. Fails if PostgreSQL cannot be installed or started.
# KALMORA_TEST_POSTGRES_CTL names a script that stops ("stop") and starts ("start") the same cluster
# on the same port, for tests of outages.
#
# Usage: scripts/with-postgres.sh COMMAND [ARGS...]
# Environment: KALMORA_PG_OPTIONS, extra server options (e.g. "-c fsync=off" for throwaway tests).
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

find_bin() {
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then echo "$d"; return 0; fi
  done
  return 1
}

bin="$(find_bin || true)"
if [ -z "$bin" ]; then
  echo "with-postgres: PostgreSQL missing, installing Debian's package" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends postgresql >&2
  bin="$(find_bin || true)"
  [ -n "$bin" ] || { echo "with-postgres: cannot find initdb after installing postgresql" >&2; exit 1; }
fi

dir="$(mktemp -d /tmp/kalmora-pg-XXXXXX)"
# PostgreSQL refuses to run as root; the cluster then belongs to nobody.
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$dir"
  as_owner=(runuser -u nobody --)
fi

started=0
cleanup() {
  if [ "$started" -eq 1 ]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" > "$dir/password"
chmod 600 "$dir/password"
[ ${#as_owner[@]} -eq 0 ] || chown nobody "$dir/password"

"${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U kalmora --auth=scram-sha-256 --pwfile="$dir/password" \
  -E UTF8 --no-locale > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; echo "with-postgres: initdb failed" >&2; exit 1; }
rm -f "$dir/password"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

for attempt in 1 2 3 4 5; do
  port="$(free_port)"
  if "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
       -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c max_connections=200 ${KALMORA_PG_OPTIONS:-}" start > /dev/null; then
    started=1
    break
  fi
done
if [ "$started" -ne 1 ]; then
  cat "$dir/server.log" >&2 || true
  echo "with-postgres: PostgreSQL did not start" >&2
  exit 1
fi

cat > "$dir/ctl" <<CTL
#!/usr/bin/env bash
# Stops or starts the private cluster on port $port: scripts/with-postgres.sh made it for outage tests.
set -euo pipefail
case "\${1:-}" in
  stop) exec ${as_owner[*]} "$bin/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null ;;
  start) exec ${as_owner[*]} "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \\
           -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c max_connections=200 ${KALMORA_PG_OPTIONS:-}" start > /dev/null ;;
  *) echo "usage: \$0 stop|start" >&2; exit 2 ;;
esac
CTL
chmod 755 "$dir/ctl"

export KALMORA_TEST_POSTGRES="postgresql://kalmora:$password@127.0.0.1:$port"
export KALMORA_TEST_POSTGRES_CTL="$dir/ctl"
# The postmaster's process, for benchmarks that measure the database's processor time.
KALMORA_TEST_POSTGRES_PID="$(head -n 1 "$dir/data/postmaster.pid")"
export KALMORA_TEST_POSTGRES_PID
if [ ${#as_owner[@]} -eq 0 ]; then KALMORA_TEST_POSTGRES_USER="$(id -un)"; else KALMORA_TEST_POSTGRES_USER=nobody; fi
export KALMORA_TEST_POSTGRES_USER
set +e
"$@"
status=$?
set -e
exit $status
