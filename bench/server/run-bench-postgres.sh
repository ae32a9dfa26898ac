#!/usr/bin/env bash
# The load mix against a private PostgreSQL cluster (durable settings), with one and with two
# server processes on the same database.
# Usage: bench/server/run-bench-postgres.sh [BUILD_DIR]
# Environment: PG_TRANSPORT=unix (default: the cluster's local socket, as a server on the database
# host would use) or tcp (loopback), and everything run-bench.sh takes. Unless SERVER_CONFIG says
# otherwise, the processes split the default two network threads per processor between them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"

PG_TRANSPORT="${PG_TRANSPORT:-unix}" "$root/scripts/with-postgres.sh" bash -c '
  set -euo pipefail
  for n in 1 2; do
    psql -q "$KALMORA_TEST_POSTGRES/postgres" -c "CREATE DATABASE bench_$n"
    url="$("$(dirname "$0")/postgres-url.sh" "bench_$n")"
    echo "== PostgreSQL over $PG_TRANSPORT"
    # Processes sharing these cores share the network threads one process would have (two per processor).
    config="${SERVER_CONFIG:-threads = $(( 2 * $(nproc) / n ))}"
    SERVERS=$n SERVER_CONFIG="$config" "$0" "$1" "$url"
  done
' "$here/run-bench.sh" "$build"
