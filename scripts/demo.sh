#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the display on the built-in simulated controller: in a window where
# there is a display, otherwise headless with a PNG snapshot every few seconds.
set -euo pipefail
BUILD=${1:-build}
BIN="$BUILD/bin/grindhmi"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  set +e
  "$BIN" --demo
  rc=$?
  set -e
  # 2: the window could not be opened; fall back to running headless.
  [ $rc -ne 2 ] && exit $rc
  echo "demo: no window could be opened; running headless instead"
fi

SNAP="$(cd "$BUILD" && pwd)/demo.png"
echo "demo: no display; running headless. The screen is written to"
echo "  $SNAP"
echo "every 3 seconds. Type key lines (press 5, down F1, up F1, press F6) and 'press Esc' or Ctrl-C to end."
# This shell's PID becomes grindhmi's through exec, so the loop can signal it.
me=$$
( while sleep 3; do kill -USR1 "$me" 2>/dev/null || exit 0; done ) &
exec "$BIN" --demo --headless --snapshot="$SNAP"
