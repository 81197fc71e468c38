#!/usr/bin/env bash
# Whole-process benchmark: a real vorpak run against the floor (decoding the inputs plus one
# compression of the same atlas, done by vorpak_floor in a process of its own), both timed from
# outside by /usr/bin/time -v, as a user would see them.
#
#   bench/whole_run.sh [SIZE...]        # default sizes: 1000 10000 100000
#
# A SIZE is a count of generated sprites, or COUNTxS for COUNT sprites S times as wide and as
# tall (10000x2: one 8192² page).
#
# Environment: RUNS (timed repetitions, default 5), WARMUP (untimed pairs first, default 1),
# VORPAK_BENCH_DATA (sprite cache, default build-bench-data/ in the checkout), VS_OPTIONS (a
# second run with these options added after each plain run, e.g. "--optimize": the table then
# gives its median and its median ratio to the plain run of the same round).
# Builds Release into build-bench/, writes missing sprite sets with bench/make_sprites.py, then
# per size runs vorpak and the floor in turn (run, floor, run, floor, ...) so that a change in
# the machine's speed hits both alike, and prints a markdown table of medians. Progress and the
# single measurements go to standard error.
#
# Sets of 100,000 images and more are packed into pages, as such sets are:
# --packer maxrects --size pot --max-size 8192 --format json-multi (LARGE_ARGS overrides); the
# floor then compresses every page, one after the other. Beside run/floor the table gives run
# over the one serial part (every page's compress2 alone) and run over the whole floor's work
# spread over the cores ((decode + compress) / cores): what a pipelined run can reach. Each pair
# also times the media start-up alone (vorpak_startup_floor), the floor of any run's start, and
# the run over compress2 plus that start-up is given below the table.
set -euo pipefail
export LC_NUMERIC=C  # the shell clock and awk read decimal points
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
warmup=${WARMUP:-1}
data=${VORPAK_BENCH_DATA:-$root/build-bench-data}
if [ $# -eq 0 ]; then set -- 1000 10000 100000; fi
for size in "$@"; do
  [[ $size =~ ^[1-9][0-9]*(x[1-9][0-9]*)?$ ]] || { echo "not a positive count (or COUNTxS): $size" >&2; exit 2; }
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive count" >&2; exit 2; }
read -r -a vs_options <<<"${VS_OPTIONS:-}"
[[ $warmup =~ ^[0-9]+$ ]] || { echo "WARMUP must be a count" >&2; exit 2; }

VORPAK_EXTRA_PACKAGES="time python3 ${VORPAK_EXTRA_PACKAGES:-}" \
  "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON -DVORPAK_TESTS=OFF
vorpak=$root/build-bench/vorpak
floor=$root/build-bench/bench/vorpak_floor
startup_floor=$root/build-bench/bench/vorpak_startup_floor

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
results=$scratch/results.tsv
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Runs one command under /usr/bin/time -v in directory $1; its stdout goes to $2, the time
# report to $2.time, its wall time in seconds to $2.wall. The wall time is the shell's clock
# (microseconds) around /usr/bin/time, whose own figure has centiseconds only, a tenth of a
# 1,000-image run; it includes starting /usr/bin/time, under a millisecond. Fails the script
# when the command fails.
timed() {
  local dir=$1 out=$2 start end
  shift 2
  cd "$dir"
  start=$EPOCHREALTIME
  if ! /usr/bin/time -v -o "$out.time" "$@" >"$out" 2>"$out.err"; then
    echo "failed: $* (in $dir)" >&2
    cat "$out.err" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  cd - >/dev/null
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }' >"$out.wall"
}

# The wall seconds timed() measured for the command whose time report is $1; peak in KiB.
wall_seconds() { cat "${1%.time}.wall"; }
peak_kib() { sed -n 's/^\s*Maximum resident set size (kbytes): *//p' "$1"; }
# User + system seconds: what the process itself used, less disturbed by other work than wall time.
cpu_seconds() {
  awk -F': *' '/^[ \t]*(User|System) time \(seconds\)/ { s += $2 } END { print s + 0 }' "$1"
}
field() { sed -n "s/^$2: *\([0-9.]*\).*/\1/p" "$1"; }

large_args=${LARGE_ARGS:---packer maxrects --size pot --max-size 8192 --format json-multi}
for size in "$@"; do
  count=${size%%x*} scale=1
  [ "$count" = "$size" ] || scale=${size#*x}
  set_dir=$(python3 "$root/bench/make_sprites.py" --out "$data" --scale "$scale" "$count" | tail -n 1)
  work=$scratch/work$size
  mkdir -p "$work"
  args=()
  [ "$count" -lt 100000 ] || read -r -a args <<<"$large_args"
  atlas=$work/$(basename "$set_dir")_atlas.png
  for ((i = 1 - warmup; i <= runs; ++i)); do
    timed "$work" "$scratch/run.out" "$vorpak" "${args[@]}" "$set_dir"
    # The pages in order: _atlas.png alone, or _atlas_0.png, _atlas_1.png, ...
    pages=("$atlas")
    [ -f "$atlas" ] || mapfile -t pages < <(ls "${atlas%.png}"_*.png | sort -V)
    timed "$work" "$scratch/floor.out" "$floor" "$set_dir" "${pages[@]}"
    timed "$work" "$scratch/start.out" "$startup_floor"
    count=$(sed -n 's/.*Number: \([0-9]*\).*/\1/p' "$scratch/run.out")
    side=$(sed -n 's/.*WIDTH \([0-9]*\),.*/\1/p' "$scratch/run.out" | head -n 1)
    # The floor must have decoded the same files and compressed the same bytes as the run.
    if [ "$(field "$scratch/floor.out" images)" != "$count" ] ||
      ! grep -q '^compressed: .* same as the atlas' "$scratch/floor.out"; then
      echo "the floor did not match the run:" >&2
      cat "$scratch/run.out" "$scratch/floor.out" >&2
      exit 1
    fi
    # Every run must write the same atlas, or the runs would not be measuring one thing.
    if [ -f "$scratch/first_atlas.png" ]; then
      cmp -s "${pages[0]}" "$scratch/first_atlas.png" || { echo "the atlas changed between runs" >&2; exit 1; }
    else
      cp "${pages[0]}" "$scratch/first_atlas.png"
    fi
    run_wall=$(wall_seconds "$scratch/run.out.time")
    floor_wall=$(wall_seconds "$scratch/floor.out.time")
    vs_wall=0 vs_kib=0
    if [ ${#vs_options[@]} -gt 0 ]; then  # after the floor, which reads the plain run's pages
      timed "$work" "$scratch/vs.out" "$vorpak" "${args[@]}" "${vs_options[@]}" "$set_dir"
      vs_wall=$(wall_seconds "$scratch/vs.out.time")
      vs_kib=$(peak_kib "$scratch/vs.out.time")
      echo "$size $i: with ${vs_options[*]} $vs_wall s $vs_kib KiB" >&2
    fi
    printf '%s %s: run %s s %s KiB, floor %s s %s KiB (decode %s, compress %s, inflate %s)%s\n' \
      "$size" "$i" "$run_wall" "$(peak_kib "$scratch/run.out.time")" \
      "$floor_wall" "$(peak_kib "$scratch/floor.out.time")" "$(field "$scratch/floor.out" decode_s)" \
      "$(field "$scratch/floor.out" compress_s)" "$(field "$scratch/floor.out" inflate_s)" \
      "$([ "$i" -ge 1 ] || echo ' [warm-up]')" >&2
    [ "$i" -ge 1 ] || continue
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$side" "$run_wall" \
      "$(peak_kib "$scratch/run.out.time")" "$floor_wall" "$(peak_kib "$scratch/floor.out.time")" \
      "$(field "$scratch/floor.out" decode_s)" "$(field "$scratch/floor.out" compress_s)" \
      "$(field "$scratch/floor.out" inflate_s)" "$(cpu_seconds "$scratch/run.out.time")" \
      "$(cpu_seconds "$scratch/floor.out.time")" "$(field "$scratch/floor.out" inflate_cpu_s)" \
      "${#pages[@]}" "$vs_wall" "$vs_kib" "$(wall_seconds "$scratch/start.out.time")" >>"$results"
  done
  rm -f "$scratch/first_atlas.png" "$work"/*
done

cpu=$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($cpu), load average before $load_before," \
  "after $(cut -d' ' -f1-3 /proc/loadavg); RUNS=$runs, WARMUP=$warmup"
echo
python3 - "$results" "$(nproc)" "${VS_OPTIONS:-}" <<'EOF'
import statistics, sys
cores = int(sys.argv[2])
vs = sys.argv[3]
med = statistics.median
sets = {}
for line in open(sys.argv[1]):
    f = line.split("\t")
    sets.setdefault(f[0], []).append(dict(
        side=int(f[1]), run=float(f[2]), run_kib=int(f[3]), floor=float(f[4]), floor_kib=int(f[5]),
        decode=float(f[6]), compress=float(f[7]), inflate=float(f[8]), run_cpu=float(f[9]),
        floor_cpu=float(f[10]), inflate_cpu=float(f[11]), pages=int(f[12]), vs=float(f[13]),
        vs_kib=int(f[14]), start=float(f[15])))
def label(size):
    count, _, scale = size.partition("x")
    return format(int(count), ",") + (" (x%s)" % scale if scale else "")
def order(item):
    count, _, scale = item[0].partition("x")
    return (int(count), int(scale or 1))
# Ratios are the median of the run/floor ratios of each interleaved pair.
print("| images | pages | first side | run median s | floor median s | ratio run/floor "
      "| run ÷ compress2 | run ÷ ((decode + compress2) / %d cores) | run peak MiB | floor peak MiB |" % cores)
print("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
for size, rs in sorted(sets.items(), key=order):
    print("| %s | %d | %d | %.2f | %.2f | %.3f | %.3f | %.3f | %.1f | %.1f |" % (
        label(size), rs[0]["pages"], rs[0]["side"], med(r["run"] for r in rs),
        med(r["floor"] for r in rs), med(r["run"] / r["floor"] for r in rs),
        med(r["run"] / r["compress"] for r in rs),
        med(r["run"] * cores / (r["decode"] + r["compress"]) for r in rs),
        med(r["run_kib"] for r in rs) / 1024, med(r["floor_kib"] for r in rs) / 1024))
print()
print("Start-up counted in the floor: the media start-up alone (vorpak_startup_floor, a fresh process")
print("linking SDL and SDL_image and starting them as vorpak does), and the run over compress2 plus it:")
print()
print("| images | start-up ms | run ÷ (compress2 + start-up) |")
print("|--:|--:|--:|")
for size, rs in sorted(sets.items(), key=order):
    print("| %s | %.1f | %.3f |" % (label(size), 1000 * med(r["start"] for r in rs),
                                   med(r["run"] / (r["compress"] + r["start"]) for r in rs)))
print()
print("The floor less its inflate (reading the atlas back, the yardstick's own cost), in wall and in")
print("processor (user + system) seconds, and the floor's own stage times (wall):")
print()
print("| images | floor less inflate s | ratio run/that | run cpu s | floor cpu less inflate s | cpu ratio "
      "| decode s | compress s | inflate s |")
print("|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
for size, rs in sorted(sets.items(), key=order):
    lean = [r["floor"] - r["inflate"] for r in rs]
    lean_cpu = [r["floor_cpu"] - r["inflate_cpu"] for r in rs]
    print("| %s | %.2f | %.3f | %.2f | %.2f | %.3f | %.3f | %.3f | %.3f |" % (
        label(size), med(lean), med(r["run"] / l for r, l in zip(rs, lean)),
        med(r["run_cpu"] for r in rs), med(lean_cpu), med(r["run_cpu"] / l for r, l in zip(rs, lean_cpu)),
        med(r["decode"] for r in rs), med(r["compress"] for r in rs), med(r["inflate"] for r in rs)))
if vs:
    print()
    print("With `%s` after each plain run (its ratio to the plain run of the same round, median):" % vs)
    print()
    print("| images | plain median s | with %s median s | ratio | plain peak MiB | with %s peak MiB |" % (vs, vs))
    print("|--:|--:|--:|--:|--:|--:|")
    for size, rs in sorted(sets.items(), key=order):
        print("| %s | %.3f | %.3f | %.3f | %.1f | %.1f |" % (
            label(size), med(r["run"] for r in rs), med(r["vs"] for r in rs),
            med(r["vs"] / r["run"] for r in rs), med(r["run_kib"] for r in rs) / 1024,
            med(r["vs_kib"] for r in rs) / 1024))
EOF
