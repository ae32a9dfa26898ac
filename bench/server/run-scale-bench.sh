#!/usr/bin/env bash
# The game server on a big database beside a fresh one, one right after the other, so that a query whose cost
# grows with the data shows: the request mix (run-bench.sh, its settings) on each, then the public pages on
# each, cold (the first request after a start) and warm.
# Usage: bench/server/run-scale-bench.sh [--scale PLAYERS,CREATIONS,GUESSES] [--starter] [BUILD_DIR]
#   --scale    the big database's size (default 10000,100000,1000000; or SCALE="PLAYERS CREATIONS GUESSES")
#   --starter  instead of the big database, a fresh one with the default starter pack beside a fresh one without
# The big database is loaded with `kalmora-admin import` from a file that scale_data writes in the export format
# (kept in BUILD_DIR/scale-data/, one per size). On SQLite; run under scripts/with-postgres.sh for PostgreSQL
# too, after it (POSTGRES_ONLY=1 skips SQLite).
# Environment: PAGE_REQUESTS (warm requests per page, default 50), PG_TRANSPORT (unix or tcp, see
# postgres-url.sh), and what run-bench.sh takes (DURATION, CONNECTIONS, PLAYERS, QUOTAS...; no log-ins alone).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
read -r players creations guesses <<< "${SCALE:-10000 100000 1000000}"
starter=0
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) IFS=, read -r players creations guesses <<< "${2:?--scale PLAYERS,CREATIONS,GUESSES}"; shift 2 ;;
    --starter) starter=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "${build:-$root/build-server}" && pwd)"
for program in server/kalmora-server server/kalmora-admin bench/server/scale_data; do
  [ -x "$build/$program" ] || { echo "build $(basename "$program") first: $build/$program" >&2; exit 1; }
done
admin="$build/server/kalmora-admin"
page_requests="${PAGE_REQUESTS:-50}"

work="$(mktemp -d /tmp/kalmora-scale-bench-XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a step and says how long it took.
timed() {
  local what="$1" start end; shift
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "== $what: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s"
}

private_config() { (umask 077; printf '%b\n' "$2" > "$1"); }

echo "== load at the start: $(uptime)"

# The big game's file, made once per size and generator (a new build, subject list or starter pack makes it anew),
# and SQLite's database imported from it.
data="$build/scale-data"
mkdir -p "$data"
key="$(cat "$build/bench/server/scale_data" "$build/server/subjects.txt" "$build/server/starter"/* | sha256sum | cut -c1-12)"
dump="$data/game-$players-$creations-$guesses-$key.jsonl"
if [ "$starter" = 0 ] && [ ! -f "$dump" ]; then
  rm -f "$data/game-$players-$creations-$guesses-"*
  timed "made $dump" "$build/bench/server/scale_data" "$players" "$creations" "$guesses" \
    "$build/server/subjects.txt" "$build/server/starter" "$dump.part"
  mv "$dump.part" "$dump"
fi

# A database's address on the backend; PostgreSQL's is created empty.
database_url() {
  if [ "$1" = sqlite ]; then
    echo "sqlite:$work/$2.db"
  else
    psql -q "$KALMORA_TEST_POSTGRES/postgres" -c "CREATE DATABASE scale_$2" >&2
    "$here/postgres-url.sh" "scale_$2"
  fi
}

database_size() {
  if [ "$1" = sqlite ]; then
    du -h "${2#sqlite:}" | cut -f1
  else
    psql -Atq "$KALMORA_TEST_POSTGRES/postgres" -c "SELECT pg_size_pretty(pg_database_size('scale_$3'))"
  fi
}

import_dump() {
  private_config "$work/import.conf" "database = $1"
  "$admin" --config "$work/import.conf" import "$dump" > "$work/import.txt"
}

# The request mix on a database as run-bench.sh runs it; its output kept under the label.
mix() {
  local label="$1" url="$2" config="$3"
  LOGINS=0 SERVER_CONFIG="$config" "$here/run-bench.sh" "$build" "$url" > "$work/mix-$label.txt" 2>&1 \
    || { cat "$work/mix-$label.txt" >&2; echo "the mix on the $label database failed" >&2; exit 1; }
}

# A server for the pages, as an operator runs it (the gallery shows what 3 players solved), with no limit
# on the player pages' name look-ups from the one address.
start_page_server() {
  private_config "$work/pages.conf" "database = $1\nstarterPack =\naccessLog = off\nmaxNameLookUpsPerAddressPerMinute = 1000000"
  : > "$work/pages.err"
  "$build/server/kalmora-server" --listen 127.0.0.1:0 --config "$work/pages.conf" 2> "$work/pages.err" &
  server_pid=$!
  page_port=""
  for _ in $(seq 1 300); do
    page_port="$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/pages.err")"
    [ -n "$page_port" ] && return
    sleep 0.1
  done
  cat "$work/pages.err" >&2
  exit 1
}

stop_page_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Each page of the label's database, each timed after a start of its own: the first request (cold), then
# page_requests more on the same connection. Prints "path cold median p99 status" in milliseconds.
pages() {
  local label="$1" url="$2" path player creation
  start_page_server "$url"
  # A board or a gallery may be empty (no solve the server timed yet): then the mix's first account and its
  # first seeded creation stand in, which every database the mix ran on holds.
  player="$(curl -s --noproxy '*' "http://127.0.0.1:$page_port/players" | { grep -o 'href="/player/[^"]*"' || true; } | head -n 1 | cut -d'"' -f2)"
  creation="$(curl -s --noproxy '*' "http://127.0.0.1:$page_port/" | { grep -o 'href="/creation/[0-9]*"' || true; } | head -n 1 | cut -d'"' -f2)"
  stop_page_server
  for path in / /players "${player:-/player/bench%20player%201}" "${creation:-/creation/1}"; do
    start_page_server "$url"
    local args=()
    for _ in $(seq 0 "$page_requests"); do args+=(-o /dev/null "http://127.0.0.1:$page_port$path"); done
    curl -s --noproxy '*' -w '%{http_code} %{time_total}\n' "${args[@]}" > "$work/times"
    stop_page_server
    status="$(awk '$1 != 200 { printf "%s%s", (n++ ? "," : "not-200:"), $1 }' "$work/times")"
    { head -n 1 "$work/times"; tail -n +2 "$work/times" | sort -g -k 2; } | awk -v path="$path" -v status="${status:-200}" '
      NR == 1 { cold = $2 * 1000; next }
      { warm[NR - 1] = $2 * 1000; n = NR - 1 }
      END { printf "%s %.2f %.2f %.2f %s\n", path, cold, warm[int((n + 1) / 2)], warm[int(n * 0.99 + 0.99)], status }'
  done > "$work/pages-$label.txt"
}

requests_per_second() { awk '/^Requests\/sec:/ { print $2 }' "$work/mix-$1.txt"; }
wrk_p99() { awk '$1 == "99%" { print $2; exit }' "$work/mix-$1.txt"; }
# "endpoint answers p50 p99" from the server's own histograms, as run-bench.sh prints them.
endpoints() { awk '/^== server 1, by endpoint/ { on = 1; next } /^==/ { on = 0 } on { print $1, $2, $3, $4 }' "$work/mix-$1.txt"; }

report() {
  local backend="$1" big="$2" fresh="$3" big_rps fresh_rps
  big_rps="$(requests_per_second "$big")"
  fresh_rps="$(requests_per_second "$fresh")"
  echo
  echo "== $backend: the mix on the $big database beside the $fresh one (${DURATION:-20s} each, ${CONNECTIONS:-16} connections)"
  printf '   %-26s %12s %12s %8s\n' "" "$big" "$fresh" "ratio"
  printf '   %-26s %12s %12s %8s\n' "requests/s" "$big_rps" "$fresh_rps" \
    "$(awk -v a="$big_rps" -v b="$fresh_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  printf '   %-26s %12s %12s\n' "p99 (wrk)" "$(wrk_p99 "$big")" "$(wrk_p99 "$fresh")"
  for label in "$big" "$fresh"; do
    failed="$(grep -c 'unexpected answer' "$work/mix-$label.txt" || true)"
    [ "$failed" = 0 ] || { echo "   the $label mix had answers other than \"succes\":"; grep 'unexpected answer' "$work/mix-$label.txt" | sort | uniq -c | sed 's/^/     /'; }
  done
  echo "   by endpoint, the server's histograms: answers, p50 and p99 at most (ms, bucket bounds):"
  printf '   %-26s %24s   %24s\n' "" "$big: n  p50  p99" "$fresh: n  p50  p99"
  join -a 1 -a 2 -e - -o 0,1.2,1.3,1.4,2.2,2.3,2.4 <(endpoints "$big" | sort) <(endpoints "$fresh" | sort) \
    | while read -r e n1 a1 b1 n2 a2 b2; do printf '   %-26s %8s %7s %7s   %8s %7s %7s\n' "$e" "$n1" "$a1" "$b1" "$n2" "$a2" "$b2"; done
  echo "   the pages, each after a start: cold (the first request), then the median and p99 of $page_requests more (ms):"
  printf '   %-26s %24s   %24s\n' "" "$big: cold  p50  p99" "$fresh: cold  p50  p99"
  paste -d ' ' "$work/pages-$big.txt" "$work/pages-$fresh.txt" | while read -r p1 c1 m1 q1 s1 p2 c2 m2 q2 s2; do
    printf '   %-26s %8s %7s %7s   %8s %7s %7s   %s\n' "$p1" "$c1" "$m1" "$q1" "$c2" "$m2" "$q2" \
      "$([ "$p1" = "$p2" ] || echo "(fresh: $p2)") $([ "$s1 $s2" = "200 200" ] || echo "$s1 / $s2")"
  done
}

backends=()
[ "${POSTGRES_ONLY:-0}" = 1 ] || backends+=(sqlite)
[ -z "${KALMORA_TEST_POSTGRES:-}" ] || backends+=(postgres)
for backend in "${backends[@]}"; do
  if [ "$starter" = 1 ]; then
    big=with-pack
    big_config="starterPack = starter"
  else
    big=big
    big_config=""
  fi
  big_url="$(database_url "$backend" big)"
  fresh_url="$(database_url "$backend" fresh)"
  if [ "$starter" = 0 ] && [ "$backend" = sqlite ]; then
    # SQLite's file is imported once beside the game's file and copied for each run.
    if [ ! -f "${dump%.jsonl}.db" ]; then
      rm -f "${dump%.jsonl}.db.part"*
      timed "sqlite: imported $players players, $creations creations, $guesses guesses" import_dump "sqlite:${dump%.jsonl}.db.part"
      mv "${dump%.jsonl}.db.part" "${dump%.jsonl}.db"
    fi
    timed "sqlite: copied the imported database" cp "${dump%.jsonl}.db" "${big_url#sqlite:}"
    echo "   database: $(database_size "$backend" "$big_url" big)"
  elif [ "$starter" = 0 ]; then
    timed "$backend: imported $players players, $creations creations, $guesses guesses" import_dump "$big_url"
    echo "   database: $(database_size "$backend" "$big_url" big)"
  fi
  timed "$backend: the mix on the $big database" mix "$big" "$big_url" "$big_config"
  timed "$backend: the mix on the fresh database" mix fresh "$fresh_url" ""
  timed "$backend: the pages of both" eval 'pages "$big" "$big_url"; pages fresh "$fresh_url"'
  report "$backend" "$big" fresh
  echo
done
echo "== load at the end: $(uptime)"
