#!/usr/bin/env bash
# Start-up benchmark on a display of its own (Xvfb with openbox, as a user's desktop would have
# a window manager): prints each run, the medians and the ratios against a bare web view.
# Usage: bench/app/startup.sh [RUNS]   (after ./scripts/build.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
DISPLAY_NO=${TSR_BENCH_DISPLAY:-93}
. "$ROOT/bench/app/desktop.sh"
"$BUILD/bench/app/bench_startup" "$BUILD/app/tessarine" "$BUILD/bench/app/bench_bareview" \
  "$BUILD/tests/fakeclaude/fakeclaude" "${1:-7}"
