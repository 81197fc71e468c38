#!/usr/bin/env bash
# Seam figures: packs the seam check's sprites (tests/consumers/seam_sprites.mjs) under each option
# set and runs tests/consumers/seams.mjs on the result, printing a markdown table of the pixels over
# 2 levels per draw mode and scale, and the atlas's side and density.
#
#   bench/seams.sh [VORPAK]      # VORPAK: the executable (default build/vorpak)
#
# Needs node and scripts/setup_consumers.sh (Chromium, PixiJS). Every check draws with mipmaps
# down to level 3 (scale 1/8) on power-of-two pages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vorpak=${1:-$root/build/vorpak}
[ -x "$vorpak" ] || { echo "no executable $vorpak (build first)" >&2; exit 2; }
"$root/scripts/setup_consumers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/art"
node "$root/tests/consumers/seam_sprites.mjs" "$scratch/art"

# name | vorpak options | how the atlas is uploaded (seams.mjs --alpha)
sets=(
  "plain|-p 1|straight"
  "plain|-p 1|upload"
  "padding 2|-p 2|upload"
  "extrude 1|--extrude 1 -p 2|upload"
  "extrude 2|--extrude 2 -p 2|upload"
  "bleed|--bleed -p 2|straight"
  "bleed + extrude 2|--bleed --extrude 2 -p 2|straight"
  "premultiply + extrude 2|--premultiply --extrude 2 -p 2|premultiplied"
  "align 8 + extrude 2|--align 8 --extrude 2 -p 2|upload"
  "align 8 + premultiply + extrude 2|--align 8 --premultiply --extrude 2 -p 2|premultiplied"
  "align 8 + bleed + extrude 2|--align 8 --bleed --extrude 2 -p 2|straight"
  "trim|--trim -p 2|upload"
  "trim + extrude 2|--trim --extrude 2 -p 2|upload"
)
echo "| options | upload | side | density | 0.5 | 0.75 | 1.5 | 2 | mip 0.5 | mip 0.75 | mip 0.25 | mip 0.125 |"
echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
n=0
for set in "${sets[@]}"; do
  IFS='|' read -r name options alpha <<<"$set"
  n=$((n + 1))
  out=$scratch/out$n
  mkdir "$out"
  # shellcheck disable=SC2086
  report=$("$vorpak" --format json-hash --output "$out" --name sheet $options "$scratch/art")
  side=$(sed -n 's/.*WIDTH \([0-9]*\), DENSITY \([0-9.]*\)%.*/\1/p' <<<"$report")
  density=$(sed -n 's/.*WIDTH \([0-9]*\), DENSITY \([0-9.]*\)%.*/\2/p' <<<"$report")
  status=0
  node "$root/tests/consumers/seams.mjs" --data "$out/sheet.json" --sprites "$scratch/art" --alpha "$alpha" \
    --mipmaps --levels 3 --json "$out/seams.json" >"$out/seams.txt" || status=$?
  if [ "$status" -gt 1 ]; then
    cat "$out/seams.txt" >&2
    exit 1
  fi
  counts=$(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const at = (mode, s) => (r.runs.find((x) => x.mode === mode && x.scale === s) || { over: "-" }).over;
    console.log([0.5, 0.75, 1.5, 2].map((s) => at("linear", s)).concat([0.5, 0.75, 0.25, 0.125].map((s) => at("mipmaps", s))).join(" | "));
  ' "$out/seams.json")
  echo "| $name \`$options\` | $alpha | $side | $density% | $counts |"
done
