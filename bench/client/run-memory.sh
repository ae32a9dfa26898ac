#!/usr/bin/env bash
# The client's resident memory, idle and at its peak while fitting a 4000x3000 picture:
# the real client in Xvfb, driven as a player would (see client_memory.py).
#   bench/client/run-memory.sh [build folder]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

for f in "$build/Kalmora_artefacts/RelWithDebInfo/Kalmora" "$build/server/kalmora-server" "$build/tests/e2e/x-close-window"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done

exec python3 bench/client/client_memory.py \
  --client "$build/Kalmora_artefacts/RelWithDebInfo/Kalmora" \
  --server "$build/server/kalmora-server" \
  --close-tool "$build/tests/e2e/x-close-window" \
  --resources resources \
  --artefacts "$build/bench/client/screenshots"
