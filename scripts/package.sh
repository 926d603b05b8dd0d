#!/usr/bin/env bash
# Builds the Debian package of Tessarine: sets up what is missing (scripts/setup.sh), builds
# the installed programs and icons into build/ (or $TSR_BUILD_DIR) and runs CPack there. The
# package lands in build/packages/tessarine_<version>_<arch>.deb; its path is the last line
# printed. Install it with: sudo apt install ./build/packages/tessarine_*.deb
# The package's maintainer is TSR_PACKAGE_MAINTAINER="Name <user@host.domain>" when set,
# else what the build folder was configured with (see packaging/CMakeLists.txt).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
args=()
[ -f "$BUILD/CMakeCache.txt" ] || args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -z "${TSR_PACKAGE_MAINTAINER:-}" ] || args+=("-DTSR_PACKAGE_MAINTAINER=$TSR_PACKAGE_MAINTAINER")
# Configured every time, so tools the set-up has just installed (help2man for the manual pages,
# rsvg-convert for the icons) are found in a build folder made before them.
cmake -S "$ROOT" -B "$BUILD" "${args[@]}"
cmake --build "$BUILD" -j "$(nproc)" --target tessarine tessarine-keeper tessarine-hook tsr_icons tsr_manpages tsr_changelog
rm -f "$BUILD"/packages/tessarine_*.deb
(cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake -B "$BUILD/packages" >&2)
deb="$(ls "$BUILD"/packages/tessarine_*.deb)"
dpkg-deb --info "$deb" >&2
echo "$deb"
