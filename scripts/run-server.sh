#!/usr/bin/env bash
# Starts the game server from a build folder with the given flags (defaults: 127.0.0.1:8080,
# SQLite under $XDG_DATA_HOME/kalmora-server). Builds it first if it is missing.
# Usage: scripts/run-server.sh [--build-dir DIR] [kalmora-server flags...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [ "${1:-}" = "--build-dir" ]; then build="$2"; shift 2; fi
server="$build/server/kalmora-server"
if [ ! -x "$server" ]; then
  cmake -S "$root" -B "$build" > /dev/null
  cmake --build "$build" --target kalmora-server -j2
fi
exec "$server" "$@"
