#!/usr/bin/env bash
# Whole-process cost of `vorpak --if-changed` when there is nothing to do, timed from outside by
# /usr/bin/time -v as a build script would see it.
#
#   bench/if_changed.sh [SIZE...]        # default size: 10000
#
# Environment: RUNS (timed repetitions, default 11), VORPAK_BENCH_DATA (sprite cache, default
# build-bench-data/ in the checkout), VORPAK (a vorpak binary to measure instead of building
# Release into build-bench/).
# Per size: one full run writes the outputs and the manifest, then RUNS skipped runs with nothing
# changed, and RUNS with every input's time moved (touch: each file is hashed again, none changed;
# the first of them rewrites the manifest, the others skip on the refreshed times). Every skipped
# run must print the one line and exit 0, and must leave the outputs untouched. Prints a markdown
# table of medians (wall, cpu, peak memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-11}
data=${VORPAK_BENCH_DATA:-$root/build-bench-data}
if [ $# -eq 0 ]; then set -- 10000; fi
for n in "$@" "$runs"; do [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "not a positive count: $n" >&2; exit 2; }; done

if [ -z "${VORPAK:-}" ]; then
  VORPAK_EXTRA_PACKAGES="time python3 ${VORPAK_EXTRA_PACKAGES:-}" \
    "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVORPAK_TESTS=OFF
  VORPAK=$root/build-bench/vorpak
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
results=$scratch/results.tsv

wall_seconds() {
  sed -n 's/^\s*Elapsed (wall clock) time[^:]*: *//p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }'
}
peak_kib() { sed -n 's/^\s*Maximum resident set size (kbytes): *//p' "$1"; }
cpu_seconds() { awk -F': *' '/^[ \t]*(User|System) time \(seconds\)/ { s += $2 } END { print s + 0 }' "$1"; }

# One skipped run: must say it skipped, change nothing, and exit 0.
skipped_run() {
  local kind=$1 size=$2 set_dir=$3 out=$4
  local before after
  before=$(cd "$out" && stat -c '%n %s %Y' s_* | sort)
  /usr/bin/time -v -o "$scratch/time" "$VORPAK" --if-changed --format json-hash --output "$out" --name s \
    "$set_dir" >"$scratch/stdout" 2>"$scratch/stderr" || { cat "$scratch/stderr" >&2; exit 1; }
  if [ "$(wc -l <"$scratch/stdout")" != 1 ] || ! grep -q '^Up to date: ' "$scratch/stdout"; then
    echo "$kind run did not skip:" >&2
    cat "$scratch/stdout" "$scratch/stderr" >&2
    exit 1
  fi
  after=$(cd "$out" && stat -c '%n %s %Y' s_* | sort)
  [ "$before" = "$after" ] || { echo "a skipped run changed the outputs" >&2; exit 1; }
  printf '%s\t%s\t%s\t%s\t%s\n' "$size" "$kind" "$(wall_seconds "$scratch/time")" \
    "$(cpu_seconds "$scratch/time")" "$(peak_kib "$scratch/time")" >>"$results"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for size in "$@"; do
  set_dir=$(python3 "$root/bench/make_sprites.py" --out "$data" "$size" | tail -n 1)
  out=$scratch/out$size
  mkdir -p "$out"
  "$VORPAK" --if-changed --format json-hash --output "$out" --name s "$set_dir" >/dev/null
  # The inputs were made long ago; the outputs too are left alone for a second so no time is racy.
  sleep 2.1
  for ((i = 0; i < runs; ++i)); do skipped_run unchanged "$size" "$set_dir" "$out"; done
  for ((i = 0; i < runs; ++i)); do
    find "$set_dir" -type f -exec touch {} + # new times, same content
    skipped_run touched "$size" "$set_dir" "$out"
  done
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average before $load_before, after" \
  "$(cut -d' ' -f1-3 /proc/loadavg); RUNS=$runs"
echo
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    size, kind, wall, cpu, kib = line.split("\t")
    rows.setdefault((int(size), kind), []).append((float(wall), float(cpu), int(kib)))
print("| images | inputs | skipped run median s | max s | cpu median s | peak MiB |")
print("|--:|--|--:|--:|--:|--:|")
for (size, kind), rs in sorted(rows.items()):
    print("| %s | %s | %.3f | %.3f | %.3f | %.1f |" % (
        format(size, ","), "unchanged" if kind == "unchanged" else "all touched, same content",
        statistics.median(r[0] for r in rs), max(r[0] for r in rs),
        statistics.median(r[1] for r in rs), statistics.median(r[2] for r in rs) / 1024))
PY
