#!/usr/bin/env bash
# Keystroke-to-echo benchmark on a display of its own (Xvfb with openbox, as on a desktop):
# prints the percentiles of Tessarine and of a bare web view echoing in xterm.js, key to
# byte at the session's program, and the ratios. Usage: bench/app/keyecho.sh [KEYS]
# (after ./scripts/build.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
DISPLAY_NO=${TSR_BENCH_DISPLAY:-95}
Xvfb ":$DISPLAY_NO" -screen 0 1400x950x24 -nolisten tcp &
XVFB=$!
trap 'kill $WM $XVFB 2>/dev/null || true' EXIT
export DISPLAY=":$DISPLAY_NO"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable &
WM=$!
sleep 1
"$BUILD/bench/app/bench_keyecho" "$BUILD/app/tessarine" "$BUILD/bench/app/bench_bareecho" \
  "$BUILD/bench/app/bench_echochild" "${1:-200}"
