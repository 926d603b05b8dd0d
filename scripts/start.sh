#!/usr/bin/env bash
# Sets up, builds and starts Tessarine; arguments are passed to the program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Tessarine finds by itself that Xvfb has no graphics card and draws without OpenGL; a
  # scene graph named here would override that choice and load a software OpenGL anyway.
  echo "start: no display found; starting Tessarine under Xvfb (xvfb-run), drawing in software"
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
  exec xvfb-run -a -s "-screen 0 1400x950x24" "$BUILD/app/tessarine" "$@"
fi
exec "$BUILD/app/tessarine" "$@"
