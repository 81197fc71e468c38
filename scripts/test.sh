#!/usr/bin/env bash
# Builds vorpak and its tests and runs every test through CTest: first the Release build, then
# the same suites under AddressSanitizer and UndefinedBehaviorSanitizer (at -O1 with frame
# pointers), then each fuzz target for a short, bounded time (FUZZ_SECONDS, default 20) after
# replaying its regression inputs.
#
# The engine checks (CTest label "browser") share one headless Chromium per CTest run. The
# sanitizer pass runs them with VORPAK_BROWSER=off: vorpak's side of each under the sanitizers,
# the checks in Chromium, whose cost is the browser's, in the Release pass only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# The fuzz targets need clang's libFuzzer.
export VORPAK_EXTRA_PACKAGES="clang libclang-rt-14-dev"

passed=0
# Runs ctest (stopping the script if any test fails) and adds its count to the summary.
run_ctest() {
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)))
  rm -f "$log"
}

# The benchmarks are built (so that they keep compiling), not run.
"$root/scripts/setup.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON
# CTest keeps each test's time in the build folder and starts the longest first next time.
run_ctest ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

if [ "${VORPAK_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$root/scripts/setup.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVORPAK_SANITIZE=ON
  # Leaks count too: the program gives back everything it allocates.
  VORPAK_BROWSER=off ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"
fi

if [ "${VORPAK_SKIP_FUZZ:-0}" != 1 ]; then
  FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$root/fuzz/run.sh"
  passed=$((passed + 3))  # the three fuzz targets, each a run without findings
fi
echo "vorpak: $passed passed, 0 failed"
