#!/usr/bin/env bash
# Builds the Debian packages kalmora and kalmora-server: a release build with Debian's
# hardening flags in its own folder, packed by CPack, checked by lintian.
# Usage: scripts/package.sh [OUTPUT_DIR]   (default: out/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${KALMORA_PACKAGE_BUILD_DIR:-build-package}
out_dir=${1:-out}

# Debian's own compiler and linker flags: fortified functions, stack protector, full RELRO.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DKALMORA_BUILD_TESTS=OFF -DKALMORA_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build_dir" -j"$(nproc)"

rm -rf "$build_dir/debs"
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/debs"
mkdir -p "$out_dir"
debs=()
for deb in "$build_dir"/debs/*.deb; do
  cp "$deb" "$out_dir/"
  debs+=("$out_dir/$(basename "$deb")")
done

lintian_args=(--fail-on error,warning --display-level '>=info')
if [ "$(id -u)" -eq 0 ]; then lintian_args+=(--allow-root); fi
lintian "${lintian_args[@]}" "${debs[@]}"

echo "Built:"
ls -l "${debs[@]}"
