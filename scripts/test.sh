#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${KALMORA_BUILD_DIR:-build}
# A new warning in our own code fails the run (never in JUCE's or Debian's).
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALMORA_WERROR=ON
cmake --build "$build_dir" -j"$(nproc)"

# ctest prints the summary that CI reads; each test has its own time-out.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 900
