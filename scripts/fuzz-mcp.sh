#!/usr/bin/env bash
# Fuzzes what the session MCP server reads from a socket (the HTTP request head, chunked bodies
# and the JSON-RPC handler) for longer than the test suite does: 10 minutes unless a number of
# seconds is given. Needs clang with libFuzzer (Debian: apt-get install clang) and a configured
# build/ (scripts/build.sh). The corpus grows in build/tests/mcp/fuzz_corpus across runs; a crash
# leaves its input as crash-* in the current folder, to be replayed with
#   build/tests/mcp/fuzz_mcprequest crash-<hash>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
SECONDS_TO_RUN="${1:-600}"
cmake --build "$BUILD" --target fuzz_mcprequest
mkdir -p "$BUILD/tests/mcp/fuzz_corpus"
# One job: the machine's cores are shared. -timeout catches an input that makes a call hang.
exec "$BUILD/tests/mcp/fuzz_mcprequest" -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 \
  "$BUILD/tests/mcp/fuzz_corpus" "$ROOT/tests/mcp/fuzz/corpus"
