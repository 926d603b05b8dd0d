#!/usr/bin/env bash
# Memory per tab: the proportional set size (PSS) of the program and all its web processes
# with 1 and with 10 session tabs, beside a bare web view program with as many views (tabs,
# one shown at a time), on a display of its own with openbox. Sessions run the scripted
# stand-in for Claude. Usage: bench/app/memory.sh   (after ./scripts/build.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
DISPLAY_NO=${TSR_BENCH_DISPLAY:-94}
SETTLE=${TSR_BENCH_SETTLE:-20}
WORK=$(mktemp -d)
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"
. "$ROOT/bench/app/desktop.sh"
export TSR_COMMAND="$BUILD/tests/fakeclaude/fakeclaude"

# PSS in kB of a process and every descendant that is the program or one of its web processes.
pss_tree() {
  local pids=("$1") all=() p
  while [ ${#pids[@]} -gt 0 ]; do
    p=${pids[0]}; pids=("${pids[@]:1}"); all+=("$p")
    for c in $(pgrep -P "$p" || true); do pids+=("$c"); done
  done
  local sum=0 kb comm
  for p in "${all[@]}"; do
    comm=$(cat "/proc/$p/comm" 2>/dev/null || true)
    case "$comm" in tessarine|bench_bareview|QtWebEngineProc*) ;; *) continue ;; esac
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    sum=$((sum + ${kb:-0}))
  done
  echo "$sum"
}

measure() { # command...
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$SETTLE"
  pss_tree "$pid"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 1
}

tabs_args() {
  local n=$1 i
  for i in $(seq "$n"); do mkdir -p "$WORK/p$i"; printf '%s\n%s\n' "$WORK/p$i" "Tab $i"; done
}

mapfile -t ONE < <(tabs_args 1)
mapfile -t TEN < <(tabs_args 10)
t1=$(measure "$BUILD/app/tessarine" "${ONE[@]}")
t10=$(measure "$BUILD/app/tessarine" "${TEN[@]}")
b1=$(measure "$BUILD/bench/app/bench_bareview" 1)
b10=$(measure "$BUILD/bench/app/bench_bareview" 10)
awk -v t1="$t1" -v t10="$t10" -v b1="$b1" -v b10="$b10" 'BEGIN {
  printf "tessarine  1 tab %.0f MB, 10 tabs %.0f MB, per extra tab %.1f MB\n", t1/1024, t10/1024, (t10-t1)/9/1024
  printf "bare view  1 view %.0f MB, 10 views %.0f MB, per extra view %.1f MB\n", b1/1024, b10/1024, (b10-b1)/9/1024
  printf "ratio per extra tab: %.2f x the bare view (goal: <= 12 MB per tab, 10 tabs <= 320 MB)\n", (t10-t1)/(b10-b1)
}'
