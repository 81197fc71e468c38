#!/usr/bin/env bash
# Builds the vorpak program alone (Release, in build-run/: no tests, benchmarks or fuzzers) and
# packs a directory of sprites (the bundled examples by default) into the current working
# directory. Extra arguments go to vorpak as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --program "$root/build-run" -DCMAKE_BUILD_TYPE=Release
if [ $# -eq 0 ]; then set -- "$root/examples"; fi
exec "$root/build-run/vorpak" "$@"
