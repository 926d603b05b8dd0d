#!/usr/bin/env bash
# Idle cost: the share of one core and the wake-ups per second of the program and its web
# processes (not the sessions' programs) while every session prints nothing, with 1 and 10
# tabs, the cursor shown (the front tab's blinks) and hidden, and 10 tabs with one waiting
# for an answer; beside a bare web view program showing the same terminal page with no
# blink (1 and 10 views). CPU from utime+stime in /proc/<pid>/stat, wake-ups from the
# voluntary and involuntary context switches of every thread in /proc/<pid>/task. Each case
# runs RUNS times, the cases alternated; prints the median and range of each and its ratio
# to the anchor. The window ends before the cursor's blink stops for want of input.
# Usage: bench/idle/idle.sh   (after ./scripts/build.sh; build the target bench_idleview)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TSR_BUILD_DIR:-$ROOT/build}"
DISPLAY_NO=${TSR_BENCH_DISPLAY:-93}
SETTLE=${TSR_BENCH_SETTLE:-10}   # seconds from the start to the window
WINDOW=${TSR_BENCH_WINDOW:-18}   # seconds measured; SETTLE + WINDOW stays under the blink's 30 s
RUNS=${TSR_BENCH_RUNS:-3}
HZ=$(getconf CLK_TCK)
WORK=$(mktemp -d)
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/run" TMPDIR="$WORK/tmp"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset APPDATA USERPROFILE
. "$ROOT/bench/app/desktop.sh"

# The sessions' program: a prompt, then silence. A folder holding ".hide" hides the cursor
# (as full-screen programs do); one holding ".wait" shows a question waiting for an answer.
cat > "$WORK/session.sh" <<'EOF'
if [ -e .wait ]; then printf 'Do you want to proceed?\r\n\342\235\257 1. Yes\r\n  2. No\r\n'
elif [ -e .hide ]; then printf '\033[?25lidle session\r\n'
else printf 'idle session\r\n> '
fi
exec sleep 100000
EOF
export TSR_COMMAND="/bin/sh \"$WORK/session.sh\""

# The program's process and every descendant that is the program or one of its web processes.
measured_pids() {
  local pids=("$1") all=() p comm
  while [ ${#pids[@]} -gt 0 ]; do
    p=${pids[0]}; pids=("${pids[@]:1}")
    comm=$(cat "/proc/$p/comm" 2>/dev/null || true)
    case "$comm" in tessarine|bench_idleview|QtWebEngineProc*) all+=("$p") ;; esac
    for c in $(pgrep -P "$p" || true); do pids+=("$c"); done
  done
  echo "${all[@]}"
}

# "pid ticks" for each of the given processes, then "pid/tid - switches" for each of their
# threads: wake-ups are summed over the threads seen in both samples, so a thread that ends
# in between (the engine's pools shrink after start) does not take its past switches along.
sample() {
  local p t ticks
  for p in "$@"; do
    ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null) || continue
    echo "$p $ticks"
    for t in /proc/"$p"/task/*; do
      echo "$p/${t##*/} - $(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null || echo 0)"
    done
  done
}

# One run: NAME COMMAND... -> "NAME cpu% wakeups/s" appended to the results.
measure() {
  local name=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$SETTLE"
  local pids
  pids=$(measured_pids "$pid")
  # shellcheck disable=SC2086
  sample $pids > "$WORK/a"
  sleep "$WINDOW"
  # shellcheck disable=SC2086
  sample $pids > "$WORK/b"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 1
  awk -v name="$name" -v hz="$HZ" -v w="$WINDOW" 'NR == FNR { if ($2 == "-") s[$1] = $3; else t[$1] = $2; next }
    $2 == "-" && ($1 in s) { ds += $3 - s[$1]; next }
    $2 != "-" && ($1 in t) { dt += $2 - t[$1] }
    END { printf "%s %.3f %.1f\n", name, dt / hz / w * 100, ds / w }' "$WORK/a" "$WORK/b" >> "$WORK/results"
}

tabs_args() { # N [hide|wait-second]
  local n=$1 how=${2:-} i
  for i in $(seq "$n"); do
    mkdir -p "$WORK/$how$n/p$i"
    [ "$how" = hide ] && touch "$WORK/$how$n/p$i/.hide"
    [ "$how" = wait ] && [ "$i" = 2 ] && touch "$WORK/$how$n/p$i/.wait"
    printf '%s\n%s\n' "$WORK/$how$n/p$i" "Tab $i"
  done
}
mapfile -t ONE < <(tabs_args 1)
mapfile -t TEN < <(tabs_args 10)
mapfile -t ONE_HIDDEN < <(tabs_args 1 hide)
mapfile -t TEN_HIDDEN < <(tabs_args 10 hide)
mapfile -t TEN_WAIT < <(tabs_args 10 wait)
APP="$BUILD/app/tessarine"
BARE="$BUILD/bench/idle/bench_idleview"

: > "$WORK/results"
# TSR_BENCH_CASES picks some of the cases (names as below, separated by blanks).
CASES=${TSR_BENCH_CASES:-bare1 tab1 tab1hidden bare10 tab10 tab10hidden tab10wait}
run_case() { case " $CASES " in *" $1 "*) measure "$@" ;; esac; }
for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS" >&2
  run_case bare1 "$BARE" 1
  run_case tab1 "$APP" "${ONE[@]}"
  run_case tab1hidden "$APP" "${ONE_HIDDEN[@]}"
  run_case bare10 "$BARE" 10
  run_case tab10 "$APP" "${TEN[@]}"
  run_case tab10hidden "$APP" "${TEN_HIDDEN[@]}"
  run_case tab10wait "$APP" "${TEN_WAIT[@]}"
done

awk '
  function sorted(list, n, a, i, j, x) { n = split(list, a, " "); for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x } for (i = 1; i <= n; i++) s[i] = a[i]; return n }
  function stats(list, n) { n = sorted(list); med = n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2; lo = s[1]; hi = s[n] }
  { cpu[$1] = cpu[$1] " " $2; wk[$1] = wk[$1] " " $3 }
  END {
    split("bare1 tab1 tab1hidden bare10 tab10 tab10hidden tab10wait", order, " ")
    label["bare1"] = "bare view, 1 view (anchor)"; label["tab1"] = "1 idle tab, cursor blinking"
    label["tab1hidden"] = "1 idle tab, cursor hidden"; label["bare10"] = "bare view, 10 views (anchor)"
    label["tab10"] = "10 idle tabs, front cursor blinking"; label["tab10hidden"] = "10 idle tabs, cursor hidden"
    label["tab10wait"] = "10 idle tabs, one waiting"
    printf "%-38s %-26s %-26s %s\n", "case", "CPU % of a core, median [range]", "wake-ups/s, median [range]", "ratio to anchor (CPU, wake-ups)"
    for (i = 1; i <= 7; i++) {
      c = order[i]
      if (!(c in cpu)) continue
      stats(cpu[c]); cm = med; cl = lo; ch = hi
      stats(wk[c]); wm = med; wl = lo; wh = hi
      if (c ~ /^bare/) { acpu = cm; awk_ = wm; ratio = "anchor" }
      else ratio = sprintf("%s x, %s x", acpu > 0 ? sprintf("%.2f", cm / acpu) : "-", awk_ > 0 ? sprintf("%.2f", wm / awk_) : "-")
      printf "%-38s %-26s %-26s %s\n", label[c], sprintf("%.2f [%.2f-%.2f]", cm, cl, ch), sprintf("%.0f [%.0f-%.0f]", wm, wl, wh), ratio
    }
    print "goal: 10 idle tabs, front cursor blinking <= 0.5 % and <= 60 wake-ups/s; 1 idle tab <= 0.3 %"
  }' "$WORK/results"
