#!/usr/bin/env bash
# wayland.sh APP: a Wayland session. Without an X11 display the application ends with one
# sentence on standard error and status 101; under a headless weston with XWayland it takes
# GDK's X11 backend and its hub window opens on the XWayland display.
set -u
app=$1
. "$(dirname "$0")/../framework/common.sh"
home=$fw_home
. "$(dirname "$0")/checks.sh"

runtime=$home/runtime
mkdir -m 700 "$runtime"
socket=velq-wayland-$$

env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=$socket "$app" >"$home/nodisplay.out" 2>"$home/nodisplay.err"
status=$?
want="Velquor Ziduviz could not start: it needs an X11 display and DISPLAY is not set (in a Wayland session it runs under XWayland)."
[ "$status" -eq 101 ] || fail "without DISPLAY the status is $status, not 101"
[ "$(cat "$home/nodisplay.err")" = "$want" ] || { fail "without DISPLAY standard error is not the one sentence:"; cat "$home/nodisplay.err" >&2; }

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --xwayland --socket="$socket" \
  --width=1600 --height=1000 --idle-time=0 >"$home/weston.log" 2>&1 &
fw_pids+=("$!")
xdisplay=""
for _ in $(seq 200); do
  xdisplay=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$home/weston.log" | head -1)
  [ -n "$xdisplay" ] && break
  sleep 0.1
done
[ -n "$xdisplay" ] || { echo "weston started no XWayland:" >&2; cat "$home/weston.log" >&2; exit 1; }

DISPLAY=$xdisplay XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket "$app" >"$home/app.log" 2>&1 &
pid=$!
fw_pids+=("$pid")
hub=""
for _ in $(seq 300); do
  hub=$(DISPLAY=$xdisplay xdotool search --all --pid "$pid" --name '^Velquor Ziduviz$' 2>/dev/null |
    while read -r w; do
      DISPLAY=$xdisplay xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
    done | head -1)
  [ -n "$hub" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$hub" ] || fail "no hub window on the XWayland display $xdisplay"

if [ "$failures" -ne 0 ]; then cat "$home/app.log" "$home/weston.log" >&2; exit 1; fi
echo PASSED
