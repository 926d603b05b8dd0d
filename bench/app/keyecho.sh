#!/usr/bin/env bash
# Keystroke-to-echo benchmark on a display of its own (see desktop.sh):
# prints the percentiles of Tessarine and of a bare web view echoing in xterm.js, key to
# byte at the session's program, and the ratios. Usage: bench/app/keyecho.sh [KEYS]
# (after ./scripts/build.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
DISPLAY_NO=${TSR_BENCH_DISPLAY:-95}
. "$ROOT/bench/app/desktop.sh"
"$BUILD/bench/app/bench_keyecho" "$BUILD/app/tessarine" "$BUILD/bench/app/bench_bareecho" \
  "$BUILD/bench/app/bench_echochild" "${1:-200}"
