#!/usr/bin/env bash
# Regenerates the starter pack: server/data/starter/*.qdl from the clip art named in
# server/data/starter/manifest.tsv, and the contact sheet docs/starter-pack.png.
#
#   tools/make-starter-pack.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR must hold a build of kalmora-tri-from-picture and kalmora-render. See tools/README.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pack=$root/server/data/starter
manifest=$pack/manifest.tsv
subjects=$root/server/data/subjects.txt
sheet=$root/docs/starter-pack.png
clipart=/usr/share/openclipart/svg
tri_from_picture=$build/tools/tri-from-picture/kalmora-tri-from-picture
render=$build/render/kalmora-render

for program in "$tri_from_picture" "$render"; do
  [ -x "$program" ] || { echo "no $program: build the project first" >&2; exit 1; }
done

# The clip art and the tools that draw it are needed here only, not to build or test Kalmora.
packages=(openclipart-svg librsvg2-bin imagemagick fonts-dejavu-core)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A seen
figures=()
labels=()
count=0

while IFS=$'\t' read -r subject tri source rest; do
  case "$subject" in ''|'#'*) continue ;; esac
  [ -z "${rest:-}" ] || { echo "manifest: more than three fields for $subject" >&2; exit 1; }
  # A line of the list is the subject's word, then any other accepted words after bars.
  awk -F'|' -v w="$subject" '{ sub(/[ \t]+$/, "", $1) } $1 == w { found = 1 } END { exit !found }' "$subjects" \
    || { echo "manifest: $subject is not in $subjects" >&2; exit 1; }
  [ -z "${seen[$subject]:-}" ] || { echo "manifest: $subject twice" >&2; exit 1; }
  seen[$subject]=1
  [ "$tri" = "$subject.qdl" ] || { echo "manifest: the Tri of $subject must be $subject.qdl" >&2; exit 1; }
  case "$source" in /*|*..*) echo "manifest: $source must lie inside $clipart" >&2; exit 1 ;; esac
  [ -f "$clipart/$source" ] || { echo "manifest: no $clipart/$source" >&2; exit 1; }

  # The clip art on a white 640x480 picture, with a margin, as a player's download would look.
  rsvg-convert --keep-aspect-ratio --width 576 --height 432 --background-color white \
    "$clipart/$source" -o "$work/art.png"
  convert "$work/art.png" -background white -gravity center -extent 640x480 -alpha remove -alpha off \
    "$work/$subject.png"

  line=$("$tri_from_picture" "$work/$subject.png" -o "$pack/$tri")
  # "mean difference per channel: 12.34 (plain 7x7 grid: 20.51)"
  placed=$(sed -E 's/^mean difference per channel: ([0-9.]+) .*/\1/' <<< "$line")
  grid=$(sed -E 's/.*plain 7x7 grid: ([0-9.]+)\)$/\1/' <<< "$line")
  figures+=("$placed $grid $subject")
  printf '%-12s %s\n' "$subject" "$line"

  "$render" "$pack/$tri" -o "$work/$subject-tri.png"
  labels+=(-label "$subject" "$work/$subject-tri.png")
  count=$((count + 1))
done < "$manifest"

# Tri files no longer in the manifest go.
for file in "$pack"/*.qdl; do
  name=$(basename "$file" .qdl)
  [ -n "${seen[$name]:-}" ] || rm -v "$file"
done

montage -font DejaVu-Sans -pointsize 14 -background white "${labels[@]}" \
  -tile 8x -geometry 200x150+5+5 -depth 8 +dither -colors 256 "PNG8:$sheet"
echo "contact sheet: $sheet"

# Median and worst, the Tris' and the plain grid's on the same pictures.
column() { printf '%s\n' "${figures[@]}" | awk -v k="$1" '{ print k == 3 ? $1 / $2 : $k }' | sort -g; }
median() { awk '{ a[NR] = $1 } END { printf "%.2f", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
worst() { tail -n 1 | awk '{ printf "%.2f", $1 }'; }
echo "$count Tris; mean difference per channel: median $(column 1 | median), worst $(column 1 | worst);" \
     "plain 7x7 grid: median $(column 2 | median), worst $(column 2 | worst);" \
     "Tri / grid: median $(column 3 | median), worst $(column 3 | worst)"
