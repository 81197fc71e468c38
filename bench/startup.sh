#!/usr/bin/env bash
# Start-up benchmark: `vorpak --version` and a run of one small image against the start-up no
# run can skip (vorpak_startup_floor: SDL and SDL_image linked, started and stopped), each a
# whole fresh process, started in turn (floor, version, run, floor, ...) so that a change in the
# machine's speed hits all three alike.
#
#   bench/startup.sh [VORPAK]     # default: build-bench/vorpak, built here first
#
# Environment: RUNS (timed rounds, default 200), WARMUP (untimed rounds first, default 10).
# Prints the median wall milliseconds of each and each one's median difference to the floor,
# taken round by round, with the shared libraries each maps (ldd).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-200}
warmup=${WARMUP:-10}
VORPAK_EXTRA_PACKAGES="python3 ${VORPAK_EXTRA_PACKAGES:-}" \
  "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON -DVORPAK_TESTS=OFF
vorpak=${1:-$root/build-bench/vorpak}
floor=$root/build-bench/bench/vorpak_startup_floor
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/one" "$scratch/out"
cp "$root/examples/gem.png" "$scratch/one/"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "RUNS=$runs, WARMUP=$warmup; shared libraries: floor $(ldd "$floor" | wc -l), vorpak $(ldd "$vorpak" | wc -l)"
python3 - "$runs" "$warmup" "$floor" "$vorpak" "$scratch" <<'PY'
import statistics, subprocess, sys, time
runs, warmup, floor, vorpak, scratch = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:]
commands = {"floor": [floor], "--version": [vorpak, "--version"], "one image": [vorpak, scratch + "/one"]}
times = {name: [] for name in commands}
for round in range(warmup + runs):
    for name, command in commands.items():
        start = time.perf_counter()
        subprocess.run(command, cwd=scratch + "/out", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if round >= warmup:
            times[name].append(1000 * (time.perf_counter() - start))
print("| process | median ms | median ms over the floor |")
print("|---|--:|--:|")
for name, t in times.items():
    over = statistics.median(a - b for a, b in zip(t, times["floor"]))
    print("| %s | %.2f | %+.2f |" % (name, statistics.median(t), over))
PY
