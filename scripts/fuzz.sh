#!/usr/bin/env bash
# Runs the fuzz targets longer than the tests do (they run each for a few seconds).
#
#   scripts/fuzz.sh [SECONDS] [NAME...]
#
# SECONDS per target (default 600); NAMEs from fuzz/fuzzers.cmake (default all of them).
# Builds first (scripts/build.sh; the targets need clang with libFuzzer, which
# scripts/setup.sh installs). New inputs are kept in build/fuzz/corpus/NAME, so every run
# goes on from where the last one stopped; a crash leaves its input as
# build/fuzz/crash-NAME-* and the run stops with a non-zero status. Replay an input with
#   build/fuzz/targets/fuzz_NAME build/fuzz/crash-NAME-...
# FUZZ_JOBS=N runs N processes per target (default 1: the machine may be shared); extra
# libFuzzer flags can be given in FUZZ_FLAGS.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
SECONDS_EACH="${1:-600}"
shift || true
if ! [[ "$SECONDS_EACH" =~ ^[0-9]+$ ]]; then
  echo "fuzz: SECONDS must be a whole number, not '$SECONDS_EACH'" >&2
  exit 2
fi

"$ROOT/scripts/build.sh"

mapfile -t ALL < <(sed -n 's/^set(TSR_FUZZERS \(.*\))$/\1/p' "$ROOT/fuzz/fuzzers.cmake" | tr ' ' '\n')
NAMES=("$@")
((${#NAMES[@]})) || NAMES=("${ALL[@]}")

# Several processes only on request: libFuzzer then runs them in the background with a log
# file each (fuzz-N.log in the build folder).
PARALLEL=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
  PARALLEL=(-jobs="$FUZZ_JOBS" -workers="$FUZZ_JOBS")
  cd "$BUILD/fuzz"
fi

status=0
for name in "${NAMES[@]}"; do
  bin="$BUILD/fuzz/targets/fuzz_$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin is missing (unknown name, or clang without libFuzzer at configure time)" >&2
    exit 1
  fi
  found="$BUILD/fuzz/corpus/$name"
  mkdir -p "$found"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  # shellcheck disable=SC2086
  if ! "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      "${PARALLEL[@]}" -print_final_stats=1 \
      -artifact_prefix="$BUILD/fuzz/crash-$name-" ${FUZZ_FLAGS:-} \
      "$found" "$ROOT/fuzz/corpus/$name"; then
    echo "fuzz: $name found a problem; see $BUILD/fuzz/crash-$name-*" >&2
    status=1
  fi
done
exit $status
