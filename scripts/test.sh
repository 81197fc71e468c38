#!/usr/bin/env bash
# Builds vorpak and its tests and runs every test through CTest: first the Release build, then
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for a short, bounded time (FUZZ_SECONDS, default 20) after replaying its regression inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# The fuzz targets need clang's libFuzzer.
export VORPAK_EXTRA_PACKAGES="clang libclang-rt-14-dev"

"$root/scripts/setup.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON  # benchmarks are built, not run
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

if [ "${VORPAK_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$root/scripts/setup.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVORPAK_SANITIZE=ON
  # Leaks count too: the program gives back everything it allocates.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"
fi

if [ "${VORPAK_SKIP_FUZZ:-0}" != 1 ]; then
  FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$root/fuzz/run.sh"
fi
