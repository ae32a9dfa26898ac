#!/usr/bin/env bash
# Load test of the game server on loopback: the request mix, then log-ins alone.
# Usage: bench/server/run-bench.sh [BUILD_DIR] [DATABASE_URL]
#   BUILD_DIR defaults to build-server; DATABASE_URL to a fresh SQLite file.
# Environment: DURATION (default 20s), CONNECTIONS (default 16), THREADS (wrk threads, default 1),
#              SERVERS (1 or 2 server processes on the same database, default 1),
#              PLAYERS (accounts the requests are spread over, default 16; 1 puts every upload and
#              solve on one account's row),
#              SERVER_CONFIG (extra config lines for the servers, e.g. "threads = 8\ndatabasePoolSize = 8"),
#              GALLERY_CONNECTIONS (visitors browsing the web pages beside the mix, on the first server; default 0),
#              WEB_PLAYERS (players guessing in the browser beside the mix, each logged in with its own
#              session cookie, on the first server; default 0, at most PLAYERS - 1),
#              QUOTAS (counting: every quota and throttle on with limits none reaches, the default; off),
#              LOGINS (0 skips the log-ins alone after the mix),
#              ONLY (one kind of the mix's requests alone: subject, upload, pick, guess or stats; default all).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-server}"
server="$build/server/kalmora-server"
[ -x "$server" ] || { echo "build kalmora-server first: $server" >&2; exit 1; }

work="$(mktemp -d /tmp/kalmora-bench-XXXXXX)"
database="${2:-sqlite:$work/bench.db}"
duration="${DURATION:-20s}"
connections="${CONNECTIONS:-16}"
threads="${THREADS:-1}"
servers="${SERVERS:-1}"
players="${PLAYERS:-16}"
password="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The database address may carry a password: it goes in a config file, not on the command line.
# Every quota and throttle counts, as an operator installs the server; the load comes from a few
# players on one address, far beyond what a person does, so their limits are raised until none
# refuses. QUOTAS=off turns them all off instead, to see what counting costs. Every creation is
# shown in the gallery. The game starts empty, without the starter pack, as when the README's figures
# were measured.
case "${ONLY:-}" in
  ""|subject|upload|pick|guess|stats) ;;
  *) echo "ONLY is subject, upload, pick, guess or stats" >&2; exit 1 ;;
esac
case "${QUOTAS:-counting}" in
  counting) limit=1000000 ;;
  off) limit=0 ;;
  *) echo "QUOTAS is counting or off" >&2; exit 1 ;;
esac
quota_settings=""
for key in maxFailuresPerNameAndAddress maxFailuresPerAddress maxAccountsPerAddressPerHour \
           maxLogInsPerAddressPerMinute maxUploadsPerPlayerPerHour maxGuessesPerPlayerPerMinute \
           maxWrongGuessesPerCreationPerHour maxNameLookUpsPerAddressPerMinute; do
  quota_settings+="$key = $limit"$'\n'
done
(umask 077; printf 'database = %s\n%s%s\n%b\n' "$database" "$quota_settings" \
  "starterPack =
gallerySolvesToReveal = 0
metricsListen = 127.0.0.1:0" "${SERVER_CONFIG:-}" > "$work/server.conf")

ports=()
for i in $(seq 1 "$servers"); do
  : > "$work/server-$i.err"   # exists before the background start opens it
  "$server" --listen 127.0.0.1:0 --config "$work/server.conf" --access-log "$work/access-$i.log" 2> "$work/server-$i.err" &
  pids+=("$!")
  for _ in $(seq 1 100); do
    port="$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server-$i.err")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/server-$i.err" >&2; exit 1; }
  ports+=("$port")
done
base="http://127.0.0.1:${ports[0]}/Kalmora"

post() { curl -s --noproxy '*' -X POST -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "$2" "$base/$1"; }

for n in $(seq 1 "$players"); do
  answer="$(post CreateUser.php "username=bench%20player%20$n&password=$password")"
  [ "$answer" = "succes" ] || { echo "cannot create the bench account $n: $answer" >&2; exit 1; }
done
tri='%5B1%2C%20%5B0.5%2C%200.5%2C%200.1%2C%200.1%2C%200.9%2C%200.2%2C%201%2C%202%2C%203%5D%5D'
for i in $(seq 1 100); do
  post UploadTri.php "username=bench%20player%201&answer=$i&data=$tri" > /dev/null
done

# Processor time of a process and its children so far, in clock ticks: utime stime cutime cstime.
ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
# The database's processor time: the postmaster, its backends now, and those already gone.
database_ticks() {
  local pg="${KALMORA_TEST_POSTGRES_PID:-}" total=0 child
  [ -n "$pg" ] || { echo 0; return; }
  total=$(ticks "$pg")
  for child in $(cat "/proc/$pg/task/$pg/children" 2>/dev/null); do
    total=$((total + $(ticks "$child" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
server_ticks() { local t=0 pid; for pid in "${pids[@]}"; do t=$((t + $(ticks "$pid"))); done; echo "$t"; }

echo "== request mix: ${duration}, ${connections} connections, ${players} player(s), ${servers} server process(es), ${database%%:*}, quotas ${QUOTAS:-counting}"
database_before=$(database_ticks)
server_before=$(server_ticks)
export KALMORA_PLAYERS="$players"
[ -z "${ONLY:-}" ] || { export KALMORA_ONLY="$ONLY"; echo "== of the mix, only: $ONLY"; }
gallery_connections="${GALLERY_CONNECTIONS:-0}"
if [ "$gallery_connections" -gt 0 ]; then
  echo "== beside it, $gallery_connections visitors browsing the web pages (results after the mix's)"
  KALMORA_SEEDED=100 wrk -t1 -c"$gallery_connections" -d"$duration" --latency -s "$here/gallery.lua" \
    "http://127.0.0.1:${ports[0]}" > "$work/gallery.txt" &
  gallery_pid=$!
fi
web_players="${WEB_PLAYERS:-0}"
web_pids=()
for n in $(seq 2 $((web_players + 1))); do
  [ "$web_players" -gt 0 ] || break
  # Each logs in through the web form as one of the bench players (the creations are player 1's).
  jar="$work/web-$n.cookies"
  form_token() { sed -n 's/.*name="token" value="\([^"]*\)".*/\1/p' | head -n 1; }
  token="$(curl -s -c "$jar" "http://127.0.0.1:${ports[0]}/login" | form_token)"
  curl -s -b "$jar" -c "$jar" -o /dev/null -X POST --data-urlencode "token=$token" --data-urlencode "next=/me" \
    --data-urlencode "username=bench player $n" --data-urlencode "password=$password" "http://127.0.0.1:${ports[0]}/login"
  cookie="$(awk '$6 == "kalmora" { print $6 "=" $7 }' "$jar")"
  token="$(curl -s -b "$jar" "http://127.0.0.1:${ports[0]}/guess/1" | form_token)"
  [ -n "$cookie" ] && [ -n "$token" ] || { echo "web player $n cannot log in" >&2; exit 1; }
  KALMORA_SEEDED=100 KALMORA_WEB_COOKIE="$cookie" KALMORA_WEB_TOKEN="$token" \
    wrk -t1 -c1 -d"$duration" --latency -s "$here/webplay.lua" "http://127.0.0.1:${ports[0]}" > "$work/web-$n.txt" &
  web_pids+=("$!")
done
[ "$web_players" -gt 0 ] && echo "== beside it, $web_players players guessing in the browser (results after the mix's)"
if [ "$servers" -eq 1 ]; then
  KALMORA_SEEDED=100 wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$here/mix.lua" "http://127.0.0.1:${ports[0]}" \
    | tee "$work/wrk-1.txt"
else
  # Half of the connections to each process, run side by side.
  half=$((connections / 2))
  KALMORA_SEEDED=100 wrk -t1 -c"$half" -d"$duration" --latency -s "$here/mix.lua" "http://127.0.0.1:${ports[0]}" > "$work/wrk-1.txt" &
  w1=$!
  KALMORA_SEEDED=100 wrk -t1 -c"$half" -d"$duration" --latency -s "$here/mix.lua" "http://127.0.0.1:${ports[1]}" > "$work/wrk-2.txt" &
  w2=$!
  wait "$w1" "$w2"
  cat "$work/wrk-1.txt" "$work/wrk-2.txt"
fi

database_after=$(database_ticks)
server_after=$(server_ticks)
requests=$(grep -h "requests in" "$work"/wrk-*.txt 2>/dev/null | awk '{ n += $1 } END { print n + 0 }')
hz=$(getconf CLK_TCK)
if [ "$requests" -gt 0 ]; then
  echo "== processor time per request of the mix: server $(( (server_after - server_before) * 1000000 / hz / requests )) us" \
       "$([ -n "${KALMORA_TEST_POSTGRES_PID:-}" ] && echo ", PostgreSQL $(( (database_after - database_before) * 1000000 / hz / requests )) us")"
fi
# Where the time goes, by endpoint, from the first server's own latency histograms (bucket bounds).
metrics_port="$(sed -n 's/.*metrics on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server-1.err")"
if [ -n "$metrics_port" ]; then
  echo "== server 1, by endpoint: answers, p50 and p99 at most (ms)"
  curl -s "http://127.0.0.1:$metrics_port/metrics" | awk '
    /^kalmora_request_duration_seconds_bucket/ {
      match($0, /endpoint="[^"]*"/); e = substr($0, RSTART + 10, RLENGTH - 11)
      match($0, /le="[^"]*"/); le = substr($0, RSTART + 4, RLENGTH - 5)
      n[e]++; bound[e, n[e]] = le; count[e, n[e]] = $2; total[e] = $2 }
    END {
      for (e in total) if (total[e] > 0) {
        p50 = ""; p99 = ""
        for (i = 1; i <= n[e]; i++) {
          if (p50 == "" && count[e, i] >= total[e] * 0.5) p50 = bound[e, i]
          if (p99 == "" && count[e, i] >= total[e] * 0.99) p99 = bound[e, i]
        }
        printf "   %-24s %8d  %6s  %6s\n", e, total[e], (p50 == "+Inf" ? p50 : p50 * 1000), (p99 == "+Inf" ? p99 : p99 * 1000)
      }
    }' | sort
fi
for i in "${!pids[@]}"; do
  echo "== server $((i + 1)) memory: $(grep -E '^VmHWM' "/proc/${pids[$i]}/status" | awk '{ print $2 / 1024 " MB peak" }')," \
       "$(grep -E '^VmRSS' "/proc/${pids[$i]}/status" | awk '{ print $2 / 1024 " MB now" }')"
done

if [ "$gallery_connections" -gt 0 ]; then
  wait "$gallery_pid"
  echo "== the web pages, beside the mix"
  cat "$work/gallery.txt"
fi

if [ "${#web_pids[@]}" -gt 0 ]; then
  wait "${web_pids[@]}"
  echo "== the players in the browser, beside the mix: $(grep -h 'requests in' "$work"/web-*.txt | awk '{ n += $1 } END { print n }') requests," \
       "$(grep -h 'Non-2xx' "$work"/web-*.txt | awk '{ n += $NF } END { print n + 0 }') not 200"
fi

[ "${LOGINS:-1}" = 0 ] && exit 0
echo "== log-ins alone (Argon2id at the production cost): 10s, 8 connections"
KALMORA_BENCH_PASSWORD="$password" wrk -t1 -c8 -d10s --latency -s "$here/login.lua" "http://127.0.0.1:${ports[0]}"
