#!/usr/bin/env bash
# Builds vorpak and its tests and runs every test through CTest: first the Release build,
# then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

if [ "${VORPAK_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$root/scripts/setup.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVORPAK_SANITIZE=ON
  # SDL keeps a few allocations for the life of the process; only our own leaks count.
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"
fi
