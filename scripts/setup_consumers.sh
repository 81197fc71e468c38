#!/usr/bin/env bash
# Makes the consumer checks (tests/consumers) runnable: installs Debian's chromium when it is
# missing (sudo when not root) and runs `npm ci` there when node_modules is missing or was
# installed from another package-lock.json. Idempotent and silent on success; on failure it
# prints what went wrong and exits non-zero. Safe to run from parallel test processes (one lock).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
consumers="$root/tests/consumers"

exec 9>"${TMPDIR:-/tmp}/vorpak-setup-consumers.lock"
flock 9

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup_consumers: node and npm are needed (Node.js 20 or newer)" >&2
  exit 1
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "setup_consumers: Node.js $(node --version) is too old; the pinned packages need 20 or newer" >&2
  exit 1
fi

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  log=$(mktemp)
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq chromium; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup_consumers: could not install chromium" >&2
    exit 1
  fi
  rm -f "$log"
fi

# node_modules is current when it was installed from exactly this lock file.
stamp="$consumers/node_modules/.vorpak-lock.sha256"
want=$(sha256sum "$consumers/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  log=$(mktemp)
  if ! (cd "$consumers" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup_consumers: npm ci failed in $consumers" >&2
    exit 1
  fi
  rm -f "$log"
  echo "$want" >"$stamp"
fi
