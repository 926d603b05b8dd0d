#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration, GUI under Xvfb, pages in Chromium).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
cd "$BUILD"
# One test at a time: several tests bind the first free port from the same range and
# time their children, which parallel runs would make flaky.
exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure "$@"
