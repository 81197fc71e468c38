#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz and runs each one for a bounded time over a
# scratch copy of the seed corpus, so the committed corpus never grows. Exits non-zero when
# the build fails or any target reports a finding; crash inputs are kept in the artifact dir.
#
#   fuzz/run.sh [target...]        default: all four
#   FUZZ_SECONDS=20                time per target
#   FUZZ_BUILD=build-fuzz          a build folder; one configured already (with clang and
#                                  VORPAK_FUZZ=ON, as scripts/test.sh's sanitizer build) is used
#                                  as it is
#   FUZZ_ARTIFACTS=$FUZZ_BUILD/artifacts
#   FUZZ_JOBS=$(nproc)            targets run at once
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${FUZZ_BUILD:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
artifacts="${FUZZ_ARTIFACTS:-$build/artifacts}"
parallel="${FUZZ_JOBS:-$(nproc)}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_options fuzz_packing fuzz_image fuzz_mesh)

if [ -z "${FUZZ_BUILD:-}" ] || [ ! -f "$build/CMakeCache.txt" ]; then
  CXX="${CXX:-clang++}" cmake -S "$root" -B "$build" -DVORPAK_FUZZ=ON -DVORPAK_TESTS=OFF \
    -DVORPAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: its regression inputs, then the bounded run. Its output goes to its own log.
fuzz_target() {
  local target=$1 status=0
  local corpus="$scratch/$target"
  mkdir -p "$corpus"
  cp -R "$here/corpus/$target/." "$corpus/" 2>/dev/null || true
  local extra=()
  local asan="$ASAN_OPTIONS"
  if [ "$target" = fuzz_image ]; then
    # SDL asks calloc for wrapped-around sizes on some BMP headers and handles the NULL itself
    # (regressions/fuzz_image-bmp-huge-alloc.bmp), so ASan returns NULL instead of stopping.
    # libpng's warnings on stderr are silenced.
    extra=(-close_fd_mask=2)
    asan="$asan:allocator_may_return_null=1"
  fi
  # Every input that once failed must keep passing.
  local regressions=("$here"/regressions/"$target"-*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $target: replaying ${#regressions[@]} regression input(s)"
    ASAN_OPTIONS="$asan" "$build/fuzz/$target" "${extra[@]}" -timeout=10 "${regressions[@]}" </dev/null || {
      echo "== $target: REGRESSION"
      status=1
    }
  fi
  echo "== $target: ${seconds}s"
  # A fixed seed keeps a CI run repeatable; a hang (timeout) counts as a finding.
  ASAN_OPTIONS="$asan" "$build/fuzz/$target" "$corpus" -seed=1 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "${extra[@]}" </dev/null || {
    echo "== $target: FINDING (inputs in $artifacts)"
    status=1
  }
  return $status
}

# The targets run side by side, one a core (each fuzzer uses one), so every target still gets
# its FUZZ_SECONDS of a whole core; the logs are printed in order at the end.
status=0
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  { rc=0; fuzz_target "$target" >"$scratch/$target.log" 2>&1 || rc=$?; echo $rc >"$scratch/$target.status"; } &
done
wait
for target in "${targets[@]}"; do
  cat "$scratch/$target.log"
  [ "$(cat "$scratch/$target.status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
