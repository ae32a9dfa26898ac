#!/usr/bin/env bash
# Time and peak memory of kalmora-admin's export, import, backup and migrate on a database of many
# guesses: memory must stay the same whatever the number of rows.
# Usage: bench/server/run-data-bench.sh [BUILD_DIR]
#   SQLite only; run it through scripts/with-postgres.sh to add import into and migrate to PostgreSQL.
# Environment: ROWS (guesses per run, default "100000 1000000").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"
admin="$build/server/kalmora-admin"
[ -x "$admin" ] || { echo "build kalmora-admin first: $admin" >&2; exit 1; }
command -v sqlite3 > /dev/null || { echo "needs sqlite3 (scripts/install-deps.sh)" >&2; exit 1; }

work="$(mktemp -d /tmp/kalmora-data-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
postgres="${KALMORA_TEST_POSTGRES:-}"

# Runs kalmora-admin on a config file and prints "phase rows seconds peak-KiB".
measure() {
  local phase="$1" rows="$2" config="$3"; shift 3
  /usr/bin/time -f "%e %M" -o "$work/time" "$admin" --config "$config" "$@" > "$work/out" 2> "$work/err" || {
    cat "$work/out" "$work/err" >&2; echo "$phase failed" >&2; exit 1; }
  read -r seconds kib < "$work/time"
  printf '%-28s %9s %9s s %9s KiB\n' "$phase" "$rows" "$seconds" "$kib"
}

private_config() {
  (umask 077; printf 'database = %s\n' "$2" > "$1")
}

printf '%-28s %9s %11s %13s\n' "phase" "guesses" "time" "peak memory"
for rows in ${ROWS:-100000 1000000}; do
  source_db="$work/source-$rows.db"
  private_config "$work/source.conf" "sqlite:$source_db"
  # The game's tables with nothing in them: the import of a file of no tables.
  printf '{"format":"kalmora-data","formatVersion":1,"schemaVersion":0}\n{"end":[]}\n' > "$work/empty.jsonl"
  "$admin" --config "$work/source.conf" import "$work/empty.jsonl" > /dev/null
  # 100 players, 1,000 creations of a typical size (30 triangles), and the guesses spread over them.
  tri="[1$(for i in $(seq 1 30); do
    printf ', [0.%06d, 0.%06d, 0.%06d, 0.%06d, 0.%06d, 0.%06d, %d, %d, %d]' $((i * 31337 % 1000000)) $((i * 7919 % 1000000)) \
      $((i * 104729 % 1000000)) $((i * 1299709 % 1000000)) $((i * 15485863 % 1000000)) $((i * 32452843 % 1000000)) \
      $((i * 7 % 256)) $((i * 13 % 256)) $((i * 29 % 256)); done)]"
  sqlite3 "$source_db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
  INSERT INTO users (id, name, skeleton, password_hash, created_at, tri_created, guesses_solved)
  SELECT i, 'player ' || i, 'player ' || i, '\$argon2id\$v=19\$m=19456,t=2,p=1\$c2FsdHNhbHRzYWx0c2FsdA\$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g',
         1700000000 + i, 10, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
  INSERT INTO subjects (id, word) SELECT i, 'word ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
  INSERT INTO creations (id, user_id, subject_id, data, created_at) SELECT i, i % 100 + 1, i % 10 + 1, '$tri', 1700001000 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
  INSERT INTO guesses (id, user_id, creation_id, answer, verdict, timespent, hints, tries, created_at)
  SELECT i, i % 100 + 1, i % 1000 + 1, 'answer ' || i, i % 4 = 0, i % 90, i % 3, 1, 1700002000 + i FROM n;
COMMIT;
SQL
  file="$work/export-$rows.jsonl"
  measure "export (SQLite)" "$rows" "$work/source.conf" export "$file"
  echo "  file: $(du -h "$file" | cut -f1), database: $(du -h "$source_db" | cut -f1)"
  measure "backup (SQLite)" "$rows" "$work/source.conf" backup "$work/backup-$rows.db"
  private_config "$work/target.conf" "sqlite:$work/target-$rows.db"
  measure "import (SQLite)" "$rows" "$work/target.conf" import "$file"
  if [ -n "$postgres" ]; then
    for use in import migrate; do
      psql -q "$postgres/postgres" -c "CREATE DATABASE bench_${use}_$rows"
      private_config "$work/pg.conf" "$postgres/bench_${use}_$rows"
      if [ "$use" = import ]; then
        measure "import (PostgreSQL)" "$rows" "$work/pg.conf" import "$file"
      else
        measure "migrate (SQLite to PostgreSQL)" "$rows" "$work/source.conf" migrate --to-config "$work/pg.conf"
      fi
    done
    private_config "$work/pg.conf" "$postgres/bench_import_$rows"
    measure "export (PostgreSQL)" "$rows" "$work/pg.conf" export "$work/export-pg-$rows.jsonl"
  fi
  rm -f "$file" "$work"/*.db "$work"/*.jsonl
done
