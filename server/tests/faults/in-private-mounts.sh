#!/usr/bin/env bash
# Runs a command in a mount namespace of its own, so a test may mount a small file system without
# touching the machine's mounts. Needs root (CI runs as root). Where no such namespace can be had
# (not root, a container without CAP_SYS_ADMIN, a chroot whose root is not a mount point), the command
# runs as it is, told why in KALMORA_NO_PRIVATE_MOUNTS: only the tests that mount skip.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec env KALMORA_NO_PRIVATE_MOUNTS="a private mount namespace needs root" "$@"
fi
if ! reason=$(unshare --mount --propagation private true 2>&1); then
  exec env KALMORA_NO_PRIVATE_MOUNTS="no private mount namespace here: ${reason:-unshare failed}" "$@"
fi
exec unshare --mount --propagation private env KALMORA_PRIVATE_MOUNTS=1 "$@"
