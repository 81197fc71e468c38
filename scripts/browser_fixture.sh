#!/usr/bin/env bash
# CTest's set-up and clean-up of the browser checks (tests/CMakeLists.txt): done once per run
# instead of once per check.
#
#   scripts/browser_fixture.sh start ENDPOINT_FILE   # setup_consumers.sh, then one shared Chromium
#   scripts/browser_fixture.sh stop ENDPOINT_FILE    # ends that Chromium
#
# start waits until the browser serves (tests/consumers/browser_server.mjs) and fails, with the
# reason, when the consumers cannot be set up or the browser cannot start. With VORPAK_BROWSER=off
# (the sanitizer pass, which leaves the browser checks out) start only sets up the consumers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
action=${1:-}
file=${2:-}
if [ -z "$file" ] || { [ "$action" != start ] && [ "$action" != stop ]; }; then
  echo "usage: scripts/browser_fixture.sh start|stop ENDPOINT_FILE" >&2
  exit 3
fi

stop_server() {
  [ -f "$file.pid" ] || return 0
  local pid
  pid=$(cat "$file.pid")
  rm -f "$file" "$file.pid"
  # Only our own server: the pid file names it, and it must still be running browser_server.mjs.
  if kill -0 "$pid" 2>/dev/null && grep -q browser_server.mjs "/proc/$pid/cmdline" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

if [ "$action" = stop ]; then
  stop_server
  exit 0
fi

"$root/scripts/setup_consumers.sh"
[ "${VORPAK_BROWSER:-}" = off ] && exit 0
stop_server  # a server left by an interrupted run
mkdir -p "$(dirname "$file")"
# Its own session and no inherited output: CTest waits for the test's output to close.
setsid node "$root/tests/consumers/browser_server.mjs" "$file" >"$file.log" 2>&1 </dev/null &
echo $! >"$file.pid"
for _ in $(seq 900); do
  [ -f "$file" ] && exit 0
  if ! kill -0 "$(cat "$file.pid")" 2>/dev/null; then
    echo "browser_fixture: the shared browser did not start:" >&2
    cat "$file.log" >&2
    rm -f "$file.pid"
    exit 1
  fi
  sleep 0.2
done
echo "browser_fixture: the shared browser gave no endpoint within 180 s:" >&2
cat "$file.log" >&2
stop_server
exit 1
