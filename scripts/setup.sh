#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing, then
# configures and builds into the folder given as $1 with the CMake arguments that follow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ cmake make pkg-config libsdl1.2-dev libsdl-image1.2-dev zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libdeflate-dev libzopfli-dev libimagequant-dev libwebp-dev libstb-dev libxxhash-dev
          libkainjow-mustache-dev libastcenc-dev libsquish-dev android-libetc1-dev
          astcenc libnvtt-bin etc1tool ${VORPAK_EXTRA_PACKAGES:-})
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
cmake -S "$root" -B "$build" "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
