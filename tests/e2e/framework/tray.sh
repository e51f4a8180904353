#!/usr/bin/env bash
# tray.sh APP: a left click on the tray icon reports its release without a menu; a right click
# opens the menu, whose "Quit" ends the application with status 0.
. "$(dirname "$0")/common.sh"
app=$1
fw_start "$app" tray || exit 1
log=$fw_log pid=$fw_pid
icon=""
for _ in $(seq 100); do
  icon=$(xdotool search --name '^Velquor Ziduviz test tray$' 2>/dev/null | head -1)
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || { echo "no tray icon window" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$icon")"
cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2))
xdotool mousemove "$cx" "$cy" click 1
fw_wait_line "$log" '^left release' 5 || exit 1
# Had the left click opened the menu, these keys would choose its last item, "Quit".
sleep 0.5
xdotool key Up Return
sleep 0.5
kill -0 "$pid" 2>/dev/null || { echo "a left click opened the menu" >&2; cat "$log" >&2; exit 1; }
xdotool mousemove "$cx" "$cy" click 3
sleep 0.7
xdotool key Up Return
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "still running after Quit" >&2; cat "$log" >&2; exit 1; fi
wait "$pid"; status=$?
grep -q '^menu quit' "$log" || { echo "Quit was not chosen" >&2; cat "$log" >&2; exit 1; }
grep -q '^exit event' "$log" || { echo "no exit event" >&2; exit 1; }
[ "$status" -eq 0 ] || { echo "exit status $status" >&2; exit 1; }
echo PASSED
