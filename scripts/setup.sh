#!/usr/bin/env bash
# Installs the Debian packages a build needs, only those that are missing, then configures and
# builds into the folder given as $1 with the CMake arguments that follow.
#
#   scripts/setup.sh [--program] BUILD_DIR [cmake arguments...]
#
# --program: the packages the program needs and the `vorpak` target only (no tests, benchmarks
# or fuzzers, and none of their packages), so that a first run waits for the program alone.
# VORPAK_EXTRA_PACKAGES adds packages (the test command's clang); VORPAK_BUILD_TARGETS names the
# targets to build (default: all of the configured ones).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

program_only=0
if [ "${1:-}" = --program ]; then
  program_only=1
  shift
fi

packages=(g++ cmake make pkg-config libsdl1.2-dev libsdl-image1.2-dev zlib1g-dev nlohmann-json3-dev
          libdeflate-dev libimagequant-dev libwebp-dev libavif-dev libstb-dev libxxhash-dev libkainjow-mustache-dev
          libastcenc-dev libsquish-dev android-libetc1-dev libgeos-dev)
# The tests and benchmarks (zopfli: the size benchmark's yardstick; godot3-server: the headless
# Godot 3 that loads the shipped Godot template's output).
((program_only)) || packages+=(libgtest-dev libgmock-dev libbenchmark-dev libzopfli-dev godot3-server
                               ${VORPAK_EXTRA_PACKAGES:-})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi

build=$1
shift
# ccache, when present, makes rebuilds in several checkouts cheap; the build does not need it.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
targets=()
if ((program_only)); then
  set -- -DVORPAK_TESTS=OFF -DVORPAK_BENCH=OFF -DVORPAK_FUZZ=OFF "$@"
  targets=(--target vorpak vorpak_docs)
elif [ -n "${VORPAK_BUILD_TARGETS:-}" ]; then
  read -r -a names <<<"$VORPAK_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake -S "$root" -B "$build" "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}" >&2
