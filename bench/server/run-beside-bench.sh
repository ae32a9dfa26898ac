#!/usr/bin/env bash
# The request mix alone and beside other load on the same server (players guessing in the browser by
# default), one right after the other, several times; prints each run, the medians and their ratio.
# Usage: bench/server/run-beside-bench.sh [BUILD_DIR]
# Environment: RUNS (pairs of runs, default 5), BESIDE (what runs beside the mix, as run-bench.sh's
#              variables; default "WEB_PLAYERS=4", e.g. "GALLERY_CONNECTIONS=4"), DURATION (default 15s),
#              and everything else run-bench.sh takes. The two of a pair swap places every other pair, so
#              neither always runs first on a machine whose speed drifts.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"
runs="${RUNS:-5}"
beside="${BESIDE:-WEB_PLAYERS=4}"
export DURATION="${DURATION:-15s}" LOGINS=0

work="$(mktemp -d /tmp/kalmora-beside-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# One run of the mix: its requests per second and its p99, as wrk prints them.
run() {
  local kind="$1" output="$work/run.txt"
  if [ "$kind" = alone ]; then
    "$here/run-bench.sh" "$build" > "$output" 2>&1
  else
    env $beside "$here/run-bench.sh" "$build" > "$output" 2>&1
  fi
  local rate p99
  rate="$(grep -m1 'Requests/sec:' "$output" | awk '{ print $2 }')"
  p99="$(grep -m1 -E '^ +99%' "$output" | awk '{ print $2 }')"
  [ -n "$rate" ] || { cat "$output" >&2; exit 1; }
  echo "$rate" >> "$work/$kind"
  # What ran beside it: the browser players' count, or the visitors' requests per second.
  local extra
  extra="$(sed -n 's/^== the players in the browser, beside the mix: /players in the browser: /p' "$output")"
  [ -n "$extra" ] || extra="$(grep 'Requests/sec:' "$output" | sed -n '2s/^Requests\/sec: */visitors: /p')"
  echo "   $kind: $rate requests/s, p99 $p99${extra:+; $extra}"
}

echo "== the mix alone and beside $beside, $DURATION each, $runs pairs"
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then run alone; run beside; else run beside; run alone; fi
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
alone="$(median "$work/alone")"
besides="$(median "$work/beside")"
echo "== medians: alone $alone requests/s, beside $beside $besides requests/s: $(awk -v a="$alone" -v b="$besides" 'BEGIN { printf "%.2f", b / a }') of the mix alone"
