#!/usr/bin/env bash
# tray_item.sh APP WATCHER: the tray as a StatusNotifierItem. With a watcher (the stand-in, on
# the test desktop's session bus) the application registers an item with its icon, tool tip and
# the menu "Open Velquor Ziduviz" / "Quit" over D-Bus, and shows no XEmbed icon; a primary click
# and "open" bring the hub back; when the watcher leaves the XEmbed icon takes over, and a new
# watcher gets the item again; calls with wrong arguments or unknown menu ids fail and change
# nothing; a late answer from a watcher that has left keeps the XEmbed icon; "Quit" ends the
# application with status 0. Started while a watcher never answers, it shows its hub and then
# the XEmbed icon; under a watcher with no host the XEmbed icon stays until a host registers.
set -u
app=$1 watcher=$2
. "$(dirname "$0")/../framework/common.sh"
home=$fw_home
. "$(dirname "$0")/checks.sh"
mapped() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
unmapped() { ! mapped "$1"; }
# The XEmbed icon: the status icon's window once tint2 has embedded it.
xembed_icon() { xdotool search --all --pid "$pid" --name '^Velquor Ziduviz$' 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 22x22' && echo "$w"; done | head -1; }
has_xembed_icon() { [ -n "$(xembed_icon)" ]; }
no_xembed_icon() { [ -z "$(xembed_icon)" ]; }

# start_watcher N [--hold]: the stand-in watcher, fed from fifo N; its lines go to watcher-N.log.
start_watcher() {
  mkfifo "$home/in-$1"
  "$watcher" ${2:+"$2"} <"$home/in-$1" >"$home/watcher-$1.log" 2>&1 &
  fw_pids+=("$!")
  exec {watcher_in}>"$home/in-$1"
  watcher_log=$home/watcher-$1.log
  fw_wait_line "$watcher_log" '^watching' 10
}
# tell COMMAND: one command to the watcher, and its answer.
tell() {
  local before
  before=$(grep -c '^done\|^error' "$watcher_log")
  echo "$1" >&"$watcher_in"
  until_true 10 sh -c "[ \$(grep -c '^done\|^error' '$watcher_log') -gt $before ]"
  grep -q "^done $1\$" "$watcher_log" || { fail "$1: $(tail -1 "$watcher_log")"; return 1; }
}
close_hub() {
  xdotool windowactivate --sync "$hub" >/dev/null 2>&1
  xdotool key alt+F4
  until_true 5 unmapped "$hub"
}

start_watcher 1 || exit 1
"$app" >"$home/app.log" 2>&1 &
pid=$!
fw_pids+=("$pid")
fw_wait_line "$watcher_log" '^menu 2 ' 30 || { cat "$home/app.log" >&2; exit 1; }
item=$(grep '^item ' "$watcher_log")
for want in "Id=velq" "Title=Velquor Ziduviz" "ToolTip=Velquor Ziduviz" "ItemIsMenu=false" \
            "Status=Active" "IconPixmap=128x128,32x32"; do
  case "$item " in *" $want "*) ;; *) fail "the item lacks $want: $item";; esac
done
check "menu item open" grep -qx 'menu 1 Open Velquor Ziduviz' "$watcher_log"
check "menu item quit" grep -qx 'menu 2 Quit' "$watcher_log"

# find_hub: sets hub to the application's mapped hub window, waiting up to 20 s.
find_hub() {
  hub=""
  for _ in $(seq 200); do
    hub=$(xdotool search --all --pid "$pid" --name '^Velquor Ziduviz$' 2>/dev/null | while read -r w; do
      xwininfo -id "$w" | grep -q 'Width: 1280' && echo "$w"; done | head -1)
    [ -n "$hub" ] && mapped "$hub" && return 0
    sleep 0.1
  done
  return 1
}
find_hub || { fail "no hub window"; cat "$home/app.log" >&2; exit 1; }
sleep 1
check "no XEmbed icon beside the item" no_xembed_icon

close_hub
tell activate && check "a primary click brings the hub back" until_true 5 mapped "$hub"
close_hub
tell "click Open Velquor Ziduviz" && check "open brings the hub back" until_true 5 mapped "$hub"

tell leave
check "the XEmbed icon takes over when the watcher leaves" until_true 10 has_xembed_icon
start_watcher 2 || exit 1
check "a new watcher gets the item" fw_wait_line "$watcher_log" '^menu 2 Quit' 10
check "the XEmbed icon goes with it" until_true 10 no_xembed_icon
tell probe
check "still running after the wrong calls" kill -0 "$pid"

# A watcher that takes the registration, gives up its name, and only then answers.
tell leave
check "the XEmbed icon is back" until_true 10 has_xembed_icon
start_watcher 3 --hold || exit 1
fw_wait_line "$watcher_log" '^held ' 10
tell release && tell answer
sleep 1.5
check "a late answer from a watcher that has left keeps the XEmbed icon" has_xembed_icon
start_watcher 4 || exit 1
check "the next watcher gets the item" fw_wait_line "$watcher_log" '^menu 2 Quit' 10
check "and the XEmbed icon goes" until_true 10 no_xembed_icon

tell "click Quit"
until_true 10 sh -c "! kill -0 $pid"
if kill -0 "$pid" 2>/dev/null; then
  fail "still running after Quit"
else
  wait "$pid"; status=$?
  check "Quit ends with status 0 (got $status)" test "$status" -eq 0
fi

# Started while a watcher holds every registration unanswered: start-up goes on, and once the
# registration has timed out the XEmbed icon shows. The watcher before it gives up its name first.
tell leave
start_watcher 5 --hold || exit 1
"$app" >"$home/app-2.log" 2>&1 &
pid=$!
fw_pids+=("$pid")
check "a watcher that never answers does not hold start-up" find_hub
check "nor keep the tray from showing" until_true 15 has_xembed_icon

# A watcher with no host (no panel shows its items): the item registers, and the XEmbed icon
# stays until a host comes.
tell leave
start_watcher 6 --no-host || exit 1
check "a watcher with no host gets the item" fw_wait_line "$watcher_log" '^menu 2 Quit' 15
sleep 1.5
check "the XEmbed icon stays while no host shows the item" has_xembed_icon
tell host
check "a host that comes takes over from the XEmbed icon" until_true 10 no_xembed_icon

if [ "$failures" -ne 0 ]; then cat "$home/app.log" "$home/app-2.log" >&2; for f in "$home"/watcher-*.log; do cat "$f" >&2; done; exit 1; fi
echo PASSED
