#!/usr/bin/env bash
# Builds vorpak and its tests and runs every test through CTest: first the Release build, then
# the same suites under AddressSanitizer and UndefinedBehaviorSanitizer (clang, at -O1 with frame
# pointers), then each fuzz target for a short, bounded time (FUZZ_SECONDS, default 20) after
# replaying its regression inputs. The sanitizer build also makes the fuzz targets: its core
# carries the fuzzer's coverage feedback, so the core is compiled twice in all, not three times.
#
# The engine checks (CTest label "browser") share one headless Chromium per CTest run. The
# sanitizer pass runs them with VORPAK_BROWSER=off: vorpak's side of each under the sanitizers,
# the checks in Chromium, whose cost is the browser's, in the Release pass only.
#
# At the end (or at the first failure) a table gives each phase's wall time and the CPU time
# (user + system) of the processes it waited for.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# The sanitizer build is clang's, for libFuzzer.
export VORPAK_EXTRA_PACKAGES="clang libclang-rt-14-dev lld"

# Seconds of CPU the shell's waited-for children had used when `times` last wrote cpu_file (its
# second line). `times` runs in this shell: a command substitution's copy of it has no children.
cpu_file=$(mktemp)
children_cpu_read() {
  awk 'NR == 2 { total = 0
                 for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
                 printf "%.1f", total }' "$cpu_file"
}

phase_rows=()
# Runs one phase (a command) and keeps its name, wall time and CPU time for the table.
phase() {
  local name=$1 start cpu status=0
  shift
  start=$(date +%s.%N)
  times >"$cpu_file"
  cpu=$(children_cpu_read)
  "$@" || status=$?
  times >"$cpu_file"
  phase_rows+=("$name|$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')|$(
    awk -v a="$cpu" -v b="$(children_cpu_read)" 'BEGIN { printf "%.1f", b - a }')")
  return $status
}

print_table() {
  local row name wall cpu total_wall=0 total_cpu=0
  ((${#phase_rows[@]})) || return 0
  echo
  printf '%-34s %9s %9s\n' "phase" "wall (s)" "CPU (s)"
  for row in "${phase_rows[@]}"; do
    IFS='|' read -r name wall cpu <<<"$row"
    printf '%-34s %9s %9s\n' "$name" "$wall" "$cpu"
    total_wall=$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { print a + b }')
    total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
  done
  printf '%-34s %9.1f %9.1f\n' "total" "$total_wall" "$total_cpu"
}
trap print_table EXIT
# Stopped by hand, it still shows where the time went.
trap 'exit 130' INT TERM

passed=0
# Runs ctest and adds its count to the summary; its status is ctest's, so a failed test stops
# the script. (Run through phase, this body is a condition's: set -e does not act in it, so the
# status is carried by hand.)
run_ctest() {
  local log status=0
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || status=$?
  passed=$((passed + $(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)))
  rm -f "$log"
  return "$status"
}

# The benchmarks are built (so that they keep compiling), not run: here, where they cost one
# optimised compile of their own files and no instrumentation.
phase "build: Release (g++)" "$root/scripts/setup.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON
# CTest keeps each test's time in the build folder and starts the longest first next time.
phase "ctest: Release" run_ctest ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

sanitize=0
[ "${VORPAK_SKIP_SANITIZERS:-0}" != 1 ] && sanitize=1
fuzz=0
[ "${VORPAK_SKIP_FUZZ:-0}" != 1 ] && fuzz=1
if ((sanitize || fuzz)); then
  # The fuzz targets alone need no tests.
  tests=ON
  ((sanitize)) || tests=OFF
  phase "build: sanitizers + fuzz (clang)" "$root/scripts/setup.sh" "$root/build-sanitize" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVORPAK_SANITIZE=ON -DVORPAK_FUZZ=ON \
    -DVORPAK_TESTS=$tests
fi

if ((sanitize)); then
  # Leaks count too: the program gives back everything it allocates.
  VORPAK_BROWSER=off ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    phase "ctest: sanitizers" run_ctest ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"
fi

if ((fuzz)); then
  FUZZ_BUILD="$root/build-sanitize" FUZZ_SECONDS="${FUZZ_SECONDS:-20}" phase "fuzz: 4 targets" "$root/fuzz/run.sh"
  passed=$((passed + 3))  # the three fuzz targets, each a run without findings
fi
echo "vorpak: $passed passed, 0 failed"
