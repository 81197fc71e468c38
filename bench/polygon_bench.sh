#!/usr/bin/env bash
# Polygon packing benchmark: --packer polygon beside the trimmed rectangles of --packer maxrects
# on real sprite art, 1,000 of the 64-pixel PNGs of the npm package emoji-datasource-twitter
# (bench/emoji_set.sh makes the folder once).
#
#   bench/polygon_bench.sh
#
# For each size rule (pot, the packers' own, and any): the total page area of
# `--trim --packer maxrects --format json-hash` and of `--trim --packer polygon --format
# json-hash`, their ratio, the polygon run's average vertices per sprite, and the whole runs'
# wall seconds, timed by farm-bench as fresh processes in turn (polygon against rectangles, the
# median of RUNS pairs, and the ratio taken pair by pair).
#
# Environment: RUNS (default 5), VORPAK_BENCH_DATA (default build-bench-data/ in the checkout),
# VORPAK_BENCH_BUILD (a configured build folder whose vorpak is used instead of a Release build
# in build-bench/). The markdown table goes to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
data=${VORPAK_BENCH_DATA:-$root/build-bench-data}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive count" >&2; exit 2; }
command -v farm-bench >/dev/null || { echo "farm-bench is needed for the timings" >&2; exit 2; }

if [ -n "${VORPAK_BENCH_BUILD:-}" ]; then
  cmake --build "$VORPAK_BENCH_BUILD" --target vorpak >&2
  vorpak=$(cd "$VORPAK_BENCH_BUILD" && pwd)/vorpak
else
  extra="python3"
  command -v npm >/dev/null || extra+=" npm"
  VORPAK_EXTRA_PACKAGES="$extra ${VORPAK_EXTRA_PACKAGES:-}" \
    "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVORPAK_TESTS=OFF >&2
  vorpak=$root/build-bench/vorpak
fi

art=$("$root/bench/emoji_set.sh" "$data")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Total page area and average vertices per frame of the JSON hashes a run wrote in $1.
measure() {
  python3 - "$1" <<'EOF'
import glob, json, sys
area = frames = vertices = 0
for path in glob.glob(sys.argv[1] + "/*.json"):
    data = json.load(open(path))
    area += data["meta"]["size"]["w"] * data["meta"]["size"]["h"]
    for frame in data["frames"].values():
        frames += 1
        vertices += len(frame.get("vertices", []))
print(area, "%.1f" % (vertices / frames))
EOF
}

echo "| --size | rectangles: page area | polygon: page area | polygon / rectangles | vertices per sprite | rectangles: wall s | polygon: wall s | wall ratio |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|"
for rule in pot any; do
  rect=(--trim --packer maxrects --size "$rule" --format json-hash)
  poly=(--trim --packer polygon --size "$rule" --format json-hash)
  mkdir -p "$scratch/rect-$rule" "$scratch/poly-$rule"
  (cd "$scratch/rect-$rule" && "$vorpak" "${rect[@]}" "$art" >/dev/null)
  (cd "$scratch/poly-$rule" && "$vorpak" "${poly[@]}" "$art" >/dev/null)
  read -r rectArea _ < <(measure "$scratch/rect-$rule")
  read -r polyArea polyVertices < <(measure "$scratch/poly-$rule")
  timing=$(cd "$scratch/poly-$rule" &&
    farm-bench -n "$runs" --timeout 600 --vs "$vorpak ${rect[*]} $art" -- "$vorpak" "${poly[@]}" "$art" 2>&1)
  echo "$timing" >&2
  median() { echo "$timing" | awk -v row="$1" '$0 ~ "^" row " " { print $(NF - 1) }'; }
  echo "| $rule | $rectArea | $polyArea | $(python3 -c "print('%.3f' % ($polyArea / $rectArea))") |" \
    "$polyVertices | $(median 'B wall s') | $(median 'A wall s') | $(median 'A/B wall') |"
done
