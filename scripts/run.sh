#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds the game, starts the local game
# server on its default database and opens the client pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${KALMORA_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target Kalmora kalmora-server -j"$(nproc)"

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: run this from a desktop session (DISPLAY is not set)." >&2
  exit 1
fi

server="$build_dir/server/kalmora-server"
client=$(find "$build_dir" -type f -name Kalmora -perm -u+x | head -n 1)

# The client's default settings point at 127.0.0.1:8080, where the server listens by default.
"$server" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if curl -s -o /dev/null -X POST http://127.0.0.1:8080/Kalmora/VersionCheck.php; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then echo "The game server did not start." >&2; exit 1; fi
  sleep 0.1
done

echo "The game server is running; its gallery is at http://127.0.0.1:8080/"
"$client"
