#!/usr/bin/env bash
# Builds vorpak in Release and packs a directory of sprites (the bundled examples by
# default) into the current working directory. Extra arguments go to vorpak as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
if [ $# -eq 0 ]; then set -- "$root/examples"; fi
exec "$root/build/vorpak" "$@"
