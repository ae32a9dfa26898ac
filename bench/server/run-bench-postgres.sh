#!/usr/bin/env bash
# The load mix against a private PostgreSQL cluster (durable settings), with one and with two
# server processes on the same database.
# Usage: bench/server/run-bench-postgres.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"

"$root/scripts/with-postgres.sh" bash -c '
  set -euo pipefail
  for n in 1 2; do
    psql -q "$KALMORA_TEST_POSTGRES/postgres" -c "CREATE DATABASE bench_$n"
    SERVERS=$n "$0" "$1" "$KALMORA_TEST_POSTGRES/bench_$n"
  done
' "$here/run-bench.sh" "$build"
