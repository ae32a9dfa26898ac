#!/usr/bin/env bash
# What counting quotas costs: the request mix with every quota and throttle counting (limits none
# reaches), then with all of them off, one right after the other, on SQLite and on PostgreSQL (one
# process each), each run on a fresh database; prints requests per second and their ratio.
# Usage: bench/server/compare-quotas.sh [BUILD_DIR]   (environment as run-bench.sh; ROUNDS, default 1)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"
rounds="${ROUNDS:-1}"

# Requests per second of one run of the mix (run-bench.sh's wrk summary).
rate() { QUOTAS="$1" LOGINS=0 "$here/run-bench.sh" "$build" "${2:-}" | awk '/^Requests\/sec/ { print $2; exit }'; }

compare() {
  local name="$1" counting off
  shift
  for round in $(seq 1 "$rounds"); do
    counting="$(rate counting "$("$@" counting "$round")")"
    off="$(rate off "$("$@" off "$round")")"
    echo "$name round $round: quotas counting $counting requests/s, off $off requests/s, ratio" \
         "$(awk -v a="$counting" -v b="$off" 'BEGIN { printf "%.2f", a / b }')"
  done
}

sqlite_url() { echo ""; }   # run-bench.sh makes a fresh file
compare SQLite sqlite_url

export -f compare rate
export here build rounds
"$root/scripts/with-postgres.sh" bash -c '
  set -euo pipefail
  postgres_url() { psql -q "$KALMORA_TEST_POSTGRES/postgres" -c "CREATE DATABASE quotas_$1_$2" >&2; echo "$KALMORA_TEST_POSTGRES/quotas_$1_$2"; }
  compare PostgreSQL postgres_url
'
