#!/usr/bin/env bash
# Records the raw output of the pinned Claude Code while it shows the screens a new user
# meets first (folder trust, API key, bypass-permissions warning, then the prompt), one byte
# stream per screen, each from the program's start. The page tests replay them through the
# terminal page. Offline on purpose: a throw-away HOME that has finished onboarding and a
# key that is never checked, so the program gets as far as it can without Anthropic.
#   capture.sh [OUTDIR]   (default: tests/web/fixtures/claude)
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:-$HERE/../web/fixtures/claude}"
CLAUDE="$HERE/node_modules/@anthropic-ai/claude-code/bin/claude.exe"
[ -x "$CLAUDE" ] || { echo "capture: $CLAUDE missing; run scripts/setup.sh" >&2; exit 1; }
command -v tmux >/dev/null || { echo "capture: needs tmux" >&2; exit 1; }

WORK="$(mktemp -d)"
SOCK="tsr-capture-$$"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/project" "$OUT"
echo '{"hasCompletedOnboarding":true,"theme":"dark"}' > "$WORK/home/.claude.json"
LOG="$WORK/stream.bin"
: > "$LOG"

# 80 x 24: small enough that the page's terminal in the tests is at least as large.
tmux -L "$SOCK" new-session -d -s cap -x 80 -y 24 -c "$WORK/project" \
  "sleep 1; exec env -i HOME='$WORK/home' PATH=/usr/bin:/bin TERM=xterm-256color \
   IS_SANDBOX=1 ANTHROPIC_API_KEY=sk-ant-offline-capture DISABLE_AUTOUPDATER=1 \
   CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 '$CLAUDE' --dangerously-skip-permissions"
tmux -L "$SOCK" pipe-pane -o -t cap "cat >> '$LOG'"

screen() { tmux -L "$SOCK" capture-pane -p -t cap; }
wait_for() {
  for _ in $(seq 1 300); do
    if screen | grep -qF -- "$1"; then sleep 1; return 0; fi
    sleep 0.1
  done
  echo "capture: \"$1\" never appeared; the screen was:" >&2
  screen >&2
  exit 1
}
keys() { tmux -L "$SOCK" send-keys -t cap "$@"; }
# The screens show the working folder; the recordings carry a neutral one of the same length
# instead of this run's temporary folder.
PLACEHOLDER="/path/to/the/sample/project"
snap() {
  LC_ALL=C sed "s|$WORK/project|$PLACEHOLDER|g" "$LOG" > "$OUT/$1.bin"
  echo "capture: $1.bin ($(stat -c %s "$OUT/$1.bin") bytes)"
}

wait_for "Yes, I trust this folder"
snap trust-no-selected
keys Down
wait_for "❯ Yes, I trust this folder"
snap trust-yes-selected
keys Enter
wait_for "Do you want to use this API key?"
snap api-key
keys Up
wait_for "❯ Yes"
keys Enter
wait_for "Bypass Permissions mode"
snap bypass-permissions
keys Down Enter
wait_for "shift+tab to cycle"
keys -l "No rush, just look around"
wait_for "No rush, just look around"
snap prompt-typed
