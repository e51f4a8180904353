#!/usr/bin/env bash
# app.sh APP: the real application on the test desktop. The first start creates its windows
# with their attributes, the bar sits on its edge of the work area, the hub hides on close and
# comes back from the tray and from a second launch, "Quit" ends it with status 0, and GTK logs
# no Gdk-CRITICAL.
set -u
app=$1
# A throw-away home and the exit path that ends exactly the processes started here.
. "$(dirname "$0")/../framework/common.sh"
home=$fw_home
. "$(dirname "$0")/checks.sh"
window_of() { xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null | while read -r w; do
    geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [ "$geometry" != "${2:-}" ] || continue
    echo "$w"; done | head -1; }
mapped() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
unmapped() { ! mapped "$1"; }
prop() { xprop -id "$1" "$2" 2>/dev/null; }

"$app" >"$home/app.log" 2>&1 &
pid=$!
fw_pids+=("$pid")
until_true 20 sh -c "xdotool search --all --pid $pid --name '^Velquor Ziduviz bar\$'" || {
  echo "the application did not come up" >&2; cat "$home/app.log" >&2; exit 1; }
sleep 1.5

find_windows() {
  hub=$(window_of "Velquor Ziduviz" 22x22)
  bar=$(window_of "Velquor Ziduviz bar")
  buddy=$(window_of "Velq buddy")
  outline=$(window_of "Velq outline")
  # The tray icon: the status icon's window once the tray host has embedded it.
  tray=$(xdotool search --all --pid "$pid" --name '^Velquor Ziduviz$' 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 22x22' && echo "$w"; done | head -1)
  [ -n "$hub" ] && [ -n "$bar" ] && [ -n "$buddy" ] && [ -n "$outline" ] && [ -n "$tray" ]
}
for _ in $(seq 100); do find_windows && break; sleep 0.1; done
for name in hub bar buddy outline tray; do
  [ -n "${!name}" ] || { fail "no $name window"; }
done
[ "$failures" -eq 0 ] || { cat "$home/app.log" >&2; exit 1; }

# First start: settings with a device id, start at login, the hub shown.
check "settings.json with a device id" grep -Eq '"device": "[0-9a-f]{32}"' \
  "$XDG_CONFIG_HOME/com.velquor.dictation/settings.json"
check "start at login" test -f "$XDG_CONFIG_HOME/autostart/com.velquor.dictation.desktop"
check "the hub is shown" mapped "$hub"
check "the hub is 1280 x 820" sh -c "xwininfo -id $hub | grep -q 'Width: 1280' && xwininfo -id $hub | grep -q 'Height: 820'"
check "the hub has no decorations" sh -c "xprop -id $hub _MOTIF_WM_HINTS | grep -Eq '= 0x2, 0x0, 0x0'"
check "the hub has a taskbar entry" sh -c "! xprop -id $hub _NET_WM_STATE | grep -q SKIP_TASKBAR"

# The overlays: above, no taskbar or pager entry, on every desktop, never focused, undecorated.
for name in bar buddy outline; do
  w=${!name}
  check "$name has no decorations" sh -c "xprop -id $w _MOTIF_WM_HINTS | grep -Eq '= 0x2, 0x0, 0x0'"
done
for name in bar buddy; do
  w=${!name}
  check "$name is shown" mapped "$w"
  check "$name takes no focus" sh -c "xprop -id $w WM_HINTS | grep -q 'input or input focus: False'"
  state=$(prop "$w" _NET_WM_STATE)
  for flag in ABOVE SKIP_TASKBAR SKIP_PAGER; do
    case "$state" in *"_NET_WM_STATE_$flag"*) ;; *) fail "$name lacks _NET_WM_STATE_$flag ($state)";; esac
  done
  check "$name is on every desktop" sh -c "xprop -id $w _NET_WM_DESKTOP | grep -q 4294967295"
done
check "the outline is hidden" unmapped "$outline"

# The bar on the left edge of the work area, vertically centred, 360 x 320.
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
eval "$(xdotool getwindowgeometry --shell "$bar")"
check "the bar is 360 x 320 (got ${WIDTH}x${HEIGHT})" test "$WIDTH" -eq 360 -a "$HEIGHT" -eq 320
check "the bar is on the left edge (x $X, work area x $wx)" test "$X" -eq "$wx"
want_y=$(( wy + (wh - 320) / 2 ))
check "the bar is centred (y $Y, want $want_y)" test "$Y" -eq "$want_y"

# Closing the hub hides it; the application goes on.
xdotool windowactivate --sync "$hub" >/dev/null 2>&1
xdotool key alt+F4
check "the hub hides on close" until_true 5 unmapped "$hub"
check "the application still runs" kill -0 "$pid"

# A left click on the tray icon brings it back.
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
check "the tray brings the hub back" until_true 5 mapped "$hub"

# A second launch ends at once and shows the hub of the running one.
xdotool windowactivate --sync "$hub" >/dev/null 2>&1
xdotool key alt+F4
until_true 5 unmapped "$hub"
"$app" >"$home/second.log" 2>&1
check "a second launch ends with status 0" test $? -eq 0
check "a second launch shows the hub" until_true 5 mapped "$hub"
check "still one instance" test "$(pgrep -c -f "^$app\$")" -eq 1

# "Quit" from the tray menu ends the application with status 0.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 0.7
xdotool key Up Return
until_true 10 sh -c "! kill -0 $pid"
if kill -0 "$pid" 2>/dev/null; then
  fail "still running after Quit"
else
  wait "$pid"; status=$?
  check "Quit ends with status 0 (got $status)" test "$status" -eq 0
fi

# GTK's complaints about our calls, over the whole run once it has ended.
for log in app second; do
  check "no Gdk-CRITICAL in the $log start's standard error" \
    sh -c "! grep -q 'Gdk-CRITICAL' '$home/$log.log'"
done

if [ "$failures" -ne 0 ]; then cat "$home/app.log" >&2; exit 1; fi
echo PASSED
