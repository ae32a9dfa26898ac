#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kalmora needs.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config ccache git
  # JUCE sources and what Debian's JUCE links against
  juce-modules-source
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev libjpeg-dev libpng-dev zlib1g-dev
  fonts-dejavu-core
  # picture decoding of downloaded images
  libturbojpeg0-dev libgif-dev
  # game server
  libboost-dev libsqlite3-dev libsodium-dev libicu-dev libpq-dev sqlite3
  libcli11-dev
  # the metrics' registry and text format (the core library; the server serves them itself)
  prometheus-cpp-dev
  # the portable export of the server's data (JSON lines)
  nlohmann-json3-dev
  postgresql
  # Tri pictures (PNG and SVG)
  libcairo2-dev
  # Debian packages and their checks
  dpkg-dev fakeroot lintian systemd desktop-file-utils appstream man-db file
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev libfuzzer-14-dev
  xvfb xdotool x11-utils x11-apps imagemagick curl python3 wrk
  # the load balancer in front of two server processes, and the browser for the web pages, in the tests
  nginx chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
