#!/usr/bin/env bash
# Builds both Debian packages from a finished build folder, checks them with lintian and the
# desktop, AppStream, manual page and systemd checkers, unpacks them, and runs what they hold:
# the unpacked server with its packaged config and subject list answers the game's requests.
# Usage: check-packages.sh BUILD_DIR VERSION [HAS_ADMIN]   (HAS_ADMIN 1: kalmora-admin is built)
set -euo pipefail

build_dir=$(cd "$1" && pwd)
version=$2
has_admin=${3:-0}
arch=$(dpkg --print-architecture)

work=$(mktemp -d /tmp/kalmora-package-check.XXXXXX)
server_pid=""
cleanup()
{
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

#==============================================================================
step "cpack"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/debs" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
client_deb=$work/debs/kalmora_${version}_${arch}.deb
server_deb=$work/debs/kalmora-server_${version}_${arch}.deb
ls -l "$client_deb" "$server_deb"

step "lintian (any error or warning fails)"
lintian_args=(--fail-on error,warning --display-level '>=info')
[ "$(id -u)" -eq 0 ] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$client_deb" "$server_deb" || fail "lintian"

step "control fields"
for deb in "$client_deb" "$server_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: Version is not $version"
  # dpkg-shlibdeps ran: the C library is among the dependencies it found.
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6 (>= ' <<< "$depends" || fail "$deb: no shared-library dependencies"
  echo "$(dpkg-deb -f "$deb" Package): $depends"
done
grep -q 'libcairo2' <<< "$(dpkg-deb -f "$server_deb" Depends)" || fail "server package does not depend on Cairo"
grep -q 'libprometheus-cpp-core' <<< "$(dpkg-deb -f "$server_deb" Depends)" || fail "server package does not depend on prometheus-cpp"
dpkg-deb -e "$server_deb" "$work/server-control"
[ "$(cat "$work/server-control/conffiles")" = "/etc/kalmora-server.conf" ] || fail "conffiles"
for script in postinst prerm postrm; do
  [ -x "$work/server-control/$script" ] || fail "no $script"
  sh -n "$work/server-control/$script" || fail "$script does not parse"
done
dpkg-deb -c "$server_deb" > "$work/server-files.txt"
grep -Eq '^-rw-r----- root/root .* \./etc/kalmora-server\.conf$' "$work/server-files.txt" \
  || fail "/etc/kalmora-server.conf is not root's, mode 0640"

step "unpack"
dpkg-deb -x "$client_deb" "$work/client"
dpkg-deb -x "$server_deb" "$work/server"
client_files=(
  usr/bin/kalmora
  usr/share/applications/org.example.kalmora.desktop
  usr/share/metainfo/org.example.kalmora.metainfo.xml
  usr/share/man/man6/kalmora.6.gz
  usr/bin/kalmora-tri-from-picture
  usr/share/man/man1/kalmora-tri-from-picture.1.gz
  usr/share/doc/kalmora/copyright
  usr/share/doc/kalmora/changelog.gz
)
for size in 16 22 24 32 48 64 128 256 512; do client_files+=("usr/share/icons/hicolor/${size}x${size}/apps/kalmora.png"); done
server_files=(
  usr/bin/kalmora-server
  usr/bin/kalmora-render
  usr/share/kalmora-server/subjects.txt
  usr/share/kalmora-server/starter/manifest.tsv
  etc/kalmora-server.conf
  lib/systemd/system/kalmora-server.service
  usr/share/man/man8/kalmora-server.8.gz
  usr/share/man/man1/kalmora-render.1.gz
  usr/share/doc/kalmora-server/copyright
  usr/share/doc/kalmora-server/changelog.gz
)
if [ "$has_admin" = 1 ]; then server_files+=(usr/bin/kalmora-admin usr/share/man/man8/kalmora-admin.8.gz); fi
for f in "${client_files[@]}"; do [ -f "$work/client/$f" ] || fail "kalmora lacks /$f"; done
for f in "${server_files[@]}"; do [ -f "$work/server/$f" ] || fail "kalmora-server lacks /$f"; done
for size in 16 22 24 32 48 64 128 256 512; do
  grep -q "PNG image data, $size x $size," <<< "$(file "$work/client/usr/share/icons/hicolor/${size}x${size}/apps/kalmora.png")" \
    || fail "icon ${size}x${size} is not a PNG of that size"
done
echo "all ${#client_files[@]} + ${#server_files[@]} files in place"

step "desktop entry, AppStream metainfo, manual pages"
desktop-file-validate "$work/client/usr/share/applications/org.example.kalmora.desktop" || fail "desktop entry"
appstreamcli validate --no-net --explain "$work/client/usr/share/metainfo/org.example.kalmora.metainfo.xml" || fail "metainfo"
for page in "$work"/client/usr/share/man/man*/*.gz "$work"/server/usr/share/man/man*/*.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  echo "$(basename "$page"): $(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n 4p | sed 's/^ *//')"
done

step "systemd unit"
# verify wants the unit's program and manual page where the unit names them: point the copy
# at the unpacked program; nothing else in the unit changes.
mkdir -p "$work/unit"
sed "s|^ExecStart=/usr/bin/kalmora-server |ExecStart=$work/server/usr/bin/kalmora-server |" \
  "$work/server/lib/systemd/system/kalmora-server.service" > "$work/unit/kalmora-server.service"
grep -q "^ExecStart=$work/server/usr/bin/kalmora-server --config %d/kalmora-server.conf$" "$work/unit/kalmora-server.service" \
  || fail "unexpected ExecStart"
MANPATH="$work/server/usr/share/man" systemd-analyze verify "$work/unit/kalmora-server.service" || fail "systemd-analyze verify"
echo "systemd-analyze verify: no findings"
systemd-analyze security --offline=yes --threshold=20 "$work/unit/kalmora-server.service" > "$work/security.txt" 2>&1 \
  || { cat "$work/security.txt"; fail "exposure above 2.0"; }
tail -n 1 "$work/security.txt"

#==============================================================================
step "versions"
[ "$("$work/server/usr/bin/kalmora-server" --version)" = "kalmora-server $version" ] || fail "kalmora-server --version"
[ "$("$work/server/usr/bin/kalmora-render" --version)" = "kalmora-render $version" ] || fail "kalmora-render --version"
grep -q '^usage: kalmora-server' <<< "$("$work/server/usr/bin/kalmora-server" --help)" || fail "kalmora-server --help"
grep -q '^usage: kalmora-render' <<< "$("$work/server/usr/bin/kalmora-render" --help)" || fail "kalmora-render --help"
if [ "$has_admin" = 1 ]; then
  [ "$("$work/server/usr/bin/kalmora-admin" --version)" = "kalmora-admin $version" ] || fail "kalmora-admin --version"
  "$work/server/usr/bin/kalmora-admin" --help > /dev/null || fail "kalmora-admin --help"
fi
echo "kalmora-server and kalmora-render: $version"

step "client"
libraries=$(ldd "$work/client/usr/bin/kalmora")
if grep 'not found' <<< "$libraries"; then fail "client libraries missing"; fi
if grep -aq -- '--version' "$work/client/usr/bin/kalmora"; then
  client_version=$(env -u DISPLAY timeout 60 "$work/client/usr/bin/kalmora" --version) || fail "kalmora --version"
  grep -qF "$version" <<< "$client_version" || fail "kalmora --version printed '$client_version'"
  echo "kalmora --version: $client_version"
else
  echo "this client has no --version yet: checked that all its libraries resolve"
fi

step "kalmora-tri-from-picture from the package"
tri_from_picture="$work/client/usr/bin/kalmora-tri-from-picture"
[ "$("$tri_from_picture" --version)" = "kalmora-tri-from-picture $version" ] || fail "kalmora-tri-from-picture --version"
"$tri_from_picture" "$work/client/usr/share/icons/hicolor/64x64/apps/kalmora.png" -o "$work/icon.qdl" \
  || fail "kalmora-tri-from-picture on the icon"
grep -q '^\[1, \[' "$work/icon.qdl" || fail "kalmora-tri-from-picture wrote no Tri"
printf 'not a picture' > "$work/bad.png"
code=0
error=$("$tri_from_picture" "$work/bad.png" -o "$work/bad-picture.qdl" 2>&1) || code=$?
[ "$code" -eq 1 ] && grep -q 'is not a PNG, JPEG or GIF picture' <<< "$error" && [ ! -e "$work/bad-picture.qdl" ] \
  || fail "a bad picture gave $code '$error'"

step "the unpacked server with its packaged config and subject list"
mkdir -p "$work/data"
# Made here, not by the background job's redirection, which may come after the first read below.
: > "$work/server.log"
"$work/server/usr/bin/kalmora-server" --config "$work/server/etc/kalmora-server.conf" \
  --listen 127.0.0.1:0 --data-dir "$work/data" --access-log off 2> "$work/server.log" &
server_pid=$!
port=""
deadline=$((SECONDS + 60))
while [ -z "$port" ]; do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/server.log")
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; fail "the server stopped"; }
  [ "$SECONDS" -lt "$deadline" ] || { cat "$work/server.log"; fail "the server did not start within 60 s"; }
  [ -n "$port" ] || sleep 0.1
done
cat "$work/server.log"
base="http://127.0.0.1:$port/Kalmora"

answer=$(curl -sS --max-time 10 -X POST "$base/VersionCheck.php")
[ "$(echo "$answer" | sed -n 1p)" = "succes" ] || fail "VersionCheck.php answered '$answer'"
[ "$(echo "$answer" | sed -n 2p)" = "$version" ] || fail "VersionCheck.php names another version: '$answer'"
echo "VersionCheck.php: $(echo "$answer" | tr '\n' '|')"

subjects="$work/server/usr/share/kalmora-server/subjects.txt"
for _ in 1 2 3; do
  answer=$(curl -sS --max-time 10 -X POST "$base/GetSubject.php")
  word=${answer##*,}
  [ "${answer%%,*}" = "succes" ] && [ -n "$word" ] || fail "GetSubject.php answered '$answer'"
  # A line is the word, then any other accepted words after bars.
  awk -F'|' -v w="$word" '{ sub(/[ \t]+$/, "", $1) } $1 == w { found = 1 } END { exit !found }' "$subjects" \
    || fail "subject '$word' is not in the packaged list"
  echo "GetSubject.php: $answer (in the packaged list)"
done
[ -f "$work/data/kalmora.db" ] || fail "no database in the data folder"

# A new database starts with the packaged starter pack: every Tri its manifest names is installed.
pack="$work/server/usr/share/kalmora-server/starter"
while IFS=$'\t' read -r word tri _; do
  case "$word" in ''|'#'*) continue ;; esac
  [ -f "$pack/$tri" ] || fail "the starter pack lacks $tri"
done < "$pack/manifest.tsv"
answer=$(curl -sS --max-time 10 -X POST "$base/GetSomethingToGuess.php")
[ "$(echo "$answer" | sed -n 1p)" = "succes" ] && [ "$(echo "$answer" | sed -n 3p)" = "Kalmora" ] \
  || fail "GetSomethingToGuess.php answered '${answer:0:80}'"
echo "GetSomethingToGuess.php: creation $(echo "$answer" | sed -n 2p) of the starter pack"

step "kalmora-render from the package"
printf '[1, [0.1, 0.1, 0.9, 0.1, 0.5, 0.9, 255, 0, 0]]' > "$work/red.qdl"
"$work/server/usr/bin/kalmora-render" "$work/red.qdl" --size 320x240
grep -q 'PNG image data, 320 x 240, 8-bit/color RGB' <<< "$(file "$work/red.png")" || fail "kalmora-render PNG"
printf 'hello' > "$work/bad.qdl"
set +e
error=$("$work/server/usr/bin/kalmora-render" "$work/bad.qdl" 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] && [ "$error" = "kalmora-render: Error parsing data" ] || fail "bad data gave $code '$error'"
echo "a PNG of 320x240; bad data refused: $error"

kill -TERM "$server_pid"
deadline=$((SECONDS + 30))
while kill -0 "$server_pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the server did not stop on SIGTERM within 30 s"
  sleep 0.1
done
wait "$server_pid" || fail "the server exited with status $?"
server_pid=""

echo
echo "packages good: $(basename "$client_deb") $(basename "$server_deb")"
