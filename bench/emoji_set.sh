#!/usr/bin/env bash
# Prints the folder of the benchmarks' real sprite art, making it once: 1,000 of the 64-pixel
# PNGs of the npm package emoji-datasource-twitter 16.0.0 (fetched with `npm pack` into DATA/npm),
# the first 1,000 by name, in DATA/emoji1000.
#
#   bench/emoji_set.sh DATA
set -euo pipefail
# Absolute, as the copy below runs from inside the unpacked package.
data=$(mkdir -p "$1" && cd "$1" && pwd)
dir=$data/emoji1000 npmdir=$data/npm
if [ ! -f "$dir/.complete" ]; then
  mkdir -p "$npmdir"
  tarball=$(ls "$npmdir"/emoji-datasource-twitter-*.tgz 2>/dev/null | head -n 1 || true)
  if [ -z "$tarball" ]; then
    (cd "$npmdir" && npm pack --silent emoji-datasource-twitter@16.0.0 >/dev/null)
    tarball=$(ls "$npmdir"/emoji-datasource-twitter-*.tgz | head -n 1)
  fi
  rm -rf "$dir" "$npmdir/unpack"
  mkdir -p "$dir" "$npmdir/unpack"
  tar -xzf "$tarball" -C "$npmdir/unpack" package/img/twitter/64
  (cd "$npmdir/unpack/package/img/twitter/64" && ls | LC_ALL=C sort | head -n 1000 | xargs cp -t "$dir")
  rm -rf "$npmdir/unpack"
  touch "$dir/.complete"
fi
echo "$dir"
