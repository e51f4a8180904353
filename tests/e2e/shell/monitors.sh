#!/usr/bin/env bash
# monitors.sh APP: on a desktop of two monitors side by side, the bar starts on the monitor under
# the pointer (the right one); once that monitor is switched off with xrandr the bar moves onto
# the one left, inside its work area. Skipped (77) unless VELQ_TEST_MONITORS=2.
set -u
app=$1
[ "${VELQ_TEST_MONITORS:-1}" = 2 ] || { echo "needs two monitors"; exit 77; }
. "$(dirname "$0")/../framework/common.sh"
home=$fw_home
. "$(dirname "$0")/checks.sh"

# The right monitor's output and mode, to switch it on again at the end.
read -r right mode < <(xrandr | awk '/ connected/ { name = $1 } name && /\*/ { print name, $1; name = "" }' | sed -n 2p)
[ -n "${right:-}" ] || { echo "FAILED: no second output" >&2; exit 1; }
restore() { xrandr --output "$right" --mode "$mode" --right-of "$(xrandr | awk '/ connected/ {print $1; exit}')" 2>/dev/null; fw_cleanup; }
trap restore EXIT

xdotool mousemove 2880 540
"$app" >"$home/app.log" 2>&1 &
pid=$!
fw_pids+=("$pid")
bar_window() { xdotool search --all --pid "$pid" --name '^Velquor Ziduviz bar$' 2>/dev/null | head -1; }
until_true 20 test -n "$(bar_window)" || { echo "the application did not come up" >&2; cat "$home/app.log" >&2; exit 1; }
bar=$(bar_window)
check "the bar starts on the right monitor" until_true 10 sh -c "[ \$(xdotool getwindowgeometry --shell $bar | sed -n 's/^X=//p') -ge 1920 ]"

xrandr --output "$right" --off
check "the bar moves onto the monitor left" until_true 10 sh -c "x=\$(xdotool getwindowgeometry --shell $bar | sed -n 's/^X=//p'); [ \$x -ge 0 ] && [ \$x -lt 1920 ]"
eval "$(xdotool getwindowgeometry --shell "$bar")"
check "the bar is inside the monitor left (x $X, y $Y)" test "$X" -ge 0 -a $((X + WIDTH)) -le 1920 -a "$Y" -ge 0 -a $((Y + HEIGHT)) -le 1080

if [ "$failures" -ne 0 ]; then cat "$home/app.log" >&2; exit 1; fi
echo PASSED
