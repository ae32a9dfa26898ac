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

# The unit, screen, server and fault tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a second folder; its tests carry the label "sanitize".
sanitize_dir=${KALMORA_SANITIZE_BUILD_DIR:-build-sanitize}
cmake -S . -B "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALMORA_WERROR=ON -DKALMORA_SANITIZE=ON
cmake --build "$sanitize_dir" -j"$(nproc)"
ctest --test-dir "$sanitize_dir" -L sanitize --output-on-failure -j"$(nproc)" --timeout 900
