#!/usr/bin/env bash
# What counting quotas costs: the request mix with every quota and throttle counting (limits none
# reaches), then with all of them off, one right after the other, on SQLite and on PostgreSQL (one
# process each), each run on a fresh database; prints requests per second and their ratio.
# Usage: bench/server/compare-quotas.sh [BUILD_DIR]   (environment as run-bench.sh; ROUNDS, default 1;
#        DATABASES, default "sqlite postgresql")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"
rounds="${ROUNDS:-1}"

# Requests per second of one run of the mix (run-bench.sh's wrk summary).
rate() { QUOTAS="$1" LOGINS=0 "$here/run-bench.sh" "$build" "${2:-}" | awk '/^Requests\/sec/ { print $2; exit }'; }

# The two swap places every other round, so neither always goes first on a machine whose speed drifts;
# the medians of the rounds come last.
compare() {
  local name="$1" counting off ratios=()
  shift
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      counting="$(rate counting "$("$@" counting "$round")")"
      off="$(rate off "$("$@" off "$round")")"
    else
      off="$(rate off "$("$@" off "$round")")"
      counting="$(rate counting "$("$@" counting "$round")")"
    fi
    ratios+=("$counting $off")
    echo "$name round $round: quotas counting $counting requests/s, off $off requests/s, ratio" \
         "$(awk -v a="$counting" -v b="$off" 'BEGIN { printf "%.2f", a / b }')"
  done
  printf '%s\n' "${ratios[@]}" | awk -v name="$name" '
    { c[NR] = $1; o[NR] = $2; r[NR] = $1 / $2 }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%s medians of %d rounds: counting %.0f, off %.0f requests/s, ratio %.2f\n", name, NR, median(c, NR), median(o, NR), median(r, NR) }'
}

databases="${DATABASES:-sqlite postgresql}"
sqlite_url() { echo ""; }   # run-bench.sh makes a fresh file
case " $databases " in *" sqlite "*) compare SQLite sqlite_url ;; esac
case " $databases " in *" postgresql "*) ;; *) exit 0 ;; esac

export -f compare rate
export here build rounds
"$root/scripts/with-postgres.sh" bash -c '
  set -euo pipefail
  postgres_url() { psql -q "$KALMORA_TEST_POSTGRES/postgres" -c "CREATE DATABASE quotas_$1_$2" >&2; echo "$KALMORA_TEST_POSTGRES/quotas_$1_$2"; }
  compare PostgreSQL postgres_url
'
