# Sourced by the desktop benchmarks: a display of their own (Xvfb at 1400 x 950 with openbox, as a
# user's desktop would have a window manager) on DISPLAY_NO, taken down again on exit together
# with the folder in WORK, when set.
Xvfb ":$DISPLAY_NO" -screen 0 1400x950x24 -nolisten tcp &
XVFB=$!
trap 'kill $WM $XVFB 2>/dev/null || true; [ -z "${WORK:-}" ] || rm -rf "$WORK"' EXIT
export DISPLAY=":$DISPLAY_NO"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable &
WM=$!
sleep 1
