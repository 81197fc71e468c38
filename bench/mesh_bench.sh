#!/usr/bin/env bash
# --mesh on real art: the 1,000 emoji sprites of bench/emoji_set.sh packed with
# `--trim --packer maxrects` as rectangles and with --mesh at several tolerances. For each: the
# pixels an engine blends drawing every frame (its trimmed rectangle, or its mesh: pixels whose
# centre lies inside a triangle), how many of them are transparent, and the vertices per sprite
# (bench/mesh_cover.cpp); then the whole run's time with --mesh against the rectangle run
# (farm-bench, A/B in turn, medians).
#
#   bench/mesh_bench.sh            # markdown on standard output, progress on standard error
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${VORPAK_BENCH_DATA:-$root/build-bench-data}
extra=""
command -v npm >/dev/null || extra+=" npm"
VORPAK_EXTRA_PACKAGES="$extra ${VORPAK_EXTRA_PACKAGES:-}" VORPAK_BUILD_TARGETS="vorpak vorpak_mesh_cover" \
  "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON -DVORPAK_TESTS=OFF
vorpak=$root/build-bench/vorpak
cover=$root/build-bench/bench/vorpak_mesh_cover
dir=$("$root/bench/emoji_set.sh" "$data")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
common=(--trim --packer maxrects --format json-hash)

cpu=$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($cpu), load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "vorpak $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), GEOS $(pkg-config --modversion geos)"
echo
echo "$(find "$dir" -maxdepth 1 -name '*.png' | wc -l) sprites of $dir, \`${common[*]}\`"
echo
echo "| run | vertices per sprite | triangles per sprite | pixels drawn | transparent drawn | transparent vs rectangles |"
echo "|---|--:|--:|--:|--:|--:|"
rect_transparent=0
for run in rectangles 0 0.5 1 2 3 4; do
  out=$scratch/$run
  mkdir -p "$out"
  if [ "$run" = rectangles ]; then opts=(); else opts=(--mesh --mesh-tolerance "$run"); fi
  (cd "$out" && "$vorpak" "${common[@]}" "${opts[@]}" --name m "$dir" >/dev/null)
  read -r _ frames _ meshed _ vertices _ triangles _ drawn _ transparent _ visible < <("$cover" "$dir" "$out"/m*.json)
  echo "$run: $frames frames, $meshed meshed, $transparent transparent of $drawn drawn" >&2
  if [ "$run" = rectangles ]; then
    rect_transparent=$transparent
    label="trimmed rectangles"
    echo "| $label | 4 | 2 | $drawn | $transparent | 1 |"
  else
    label="--mesh --mesh-tolerance $run"
    [ "$run" = 2 ] && label+=" (the default)"
    awk -v l="$label" -v f="$frames" -v v="$vertices" -v t="$triangles" -v d="$drawn" -v x="$transparent" -v r="$rect_transparent" \
      'BEGIN { printf "| %s | %.1f | %.1f | %d | %d | %.3f |\n", l, v / f, t / f, d, x, x / r }'
  fi
done
echo
echo "Visible pixels (alpha above 0): $visible."
echo
echo "Whole run, --mesh (default tolerance) against the rectangle run (A/B, 5 pairs):"
echo
echo '```'
mkdir -p "$scratch/time"
cd "$scratch/time"
farm-bench -n 5 --timeout 300 --vs "$vorpak ${common[*]} --name b $dir" -- \
  "$vorpak" "${common[@]}" --mesh --name a "$dir" 2>&1
echo '```'
