#!/usr/bin/env bash
# Configures (once) and builds Tessarine and its tests into build/; incremental after that.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
# Paths relative to the checkout, so every clone on this machine shares the compiler cache.
export CCACHE_BASEDIR="$ROOT"
# With debug info ccache would otherwise hash the working folder and miss in every other clone.
export CCACHE_NOHASHDIR=1
# A configure that failed half way leaves a cache without a Makefile: configure again then.
if [ ! -f "$BUILD/CMakeCache.txt" ] || [ ! -f "$BUILD/Makefile" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -j "$(nproc)"
