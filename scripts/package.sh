#!/usr/bin/env bash
# Builds the Debian package of Tessarine: sets up what is missing (scripts/setup.sh), builds
# the installed programs and icons into build/ (or $TSR_BUILD_DIR) and runs CPack there. The
# package lands in build/packages/tessarine_<version>_<arch>.deb; its path is the last line
# printed. Install it with: sudo apt install ./build/packages/tessarine_*.deb
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
if [ ! -f "$BUILD/CMakeCache.txt" ] || [ ! -f "$BUILD/Makefile" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -j "$(nproc)" --target tessarine tessarine-keeper tsr_icons
rm -f "$BUILD"/packages/tessarine_*.deb
(cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake -B "$BUILD/packages" >&2)
deb="$(ls "$BUILD"/packages/tessarine_*.deb)"
dpkg-deb --info "$deb" >&2
echo "$deb"
