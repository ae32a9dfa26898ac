#!/usr/bin/env bash
# Prints the address of database DB in the private cluster of scripts/with-postgres.sh, for a server's config
# file: through the cluster's Unix socket (PG_TRANSPORT=unix, the default, as a server on the database host
# would connect) or loopback TCP (PG_TRANSPORT=tcp). Same role and password either way.
# Usage: bench/server/postgres-url.sh DB
set -euo pipefail
base="${KALMORA_TEST_POSTGRES:?run under scripts/with-postgres.sh}"
case "${PG_TRANSPORT:-unix}" in
  unix)
    socket="$(psql -Atq "$base/postgres" -c "SHOW unix_socket_directories" | cut -d, -f1)"
    credentials="${base#postgresql://}"
    credentials="${credentials%@*}"
    echo "postgresql://$credentials@/$1?host=$socket&port=${base##*:}" ;;
  tcp) echo "$base/$1" ;;
  *) echo "PG_TRANSPORT is unix or tcp" >&2; exit 1 ;;
esac
