#!/bin/bash
# Runs a command in an X server of its own. The server picks a free display
# number itself (-displayfd), so suites that start at the same moment never
# share one (two servers asked for the same number left one suite talking to
# the other's screen: key presses and drags landed in the wrong window).
#   run_in_xvfb.sh <command> [args...]
set -euo pipefail

scratch=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/log" &
server=$!
# The number is written, with a line end, once the server accepts clients.
ready() { [ "$(wc -l <"$scratch/display")" -ge 1 ]; }
for _ in $(seq 300); do
  ready && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! ready; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$scratch/display")"
"$@"
