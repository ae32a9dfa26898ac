#!/usr/bin/env bash
# Runs a command in a mount namespace of its own, so a test may mount a small file system without
# touching the machine's mounts. Needs root (CI runs as root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "in-private-mounts: needs root for a private mount namespace" >&2
  exit 1
fi
exec unshare --mount --propagation private env KALMORA_PRIVATE_MOUNTS=1 "$@"
