#!/usr/bin/env bash
# Sets up, builds and starts Tessarine; arguments are passed to the program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
exec "$BUILD/app/tessarine" "$@"
