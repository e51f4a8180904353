#!/usr/bin/env bash
# later.sh APP: a first start whose settings cannot be saved still comes up. Then a later
# start with settings.json in place (the bar on the right edge, signed out): the file is kept as
# it is, start at login is not turned on again, the hub is shown and the bar sits on the right
# edge of the work area. A start while signed in creates the hub hidden.
set -u
app=$1
# A throw-away home and the exit path that ends exactly the processes started here.
. "$(dirname "$0")/../framework/common.sh"
home=$fw_home
. "$(dirname "$0")/checks.sh"

# start_app LOG: starts the application and waits for its bar window; sets pid and bar.
start_app() {
  "$app" >"$1" 2>&1 &
  pid=$!
  fw_pids+=("$pid")
  bar=""
  for _ in $(seq 200); do
    bar=$(xdotool search --all --pid "$pid" --name '^Velquor Ziduviz bar$' 2>/dev/null | head -1)
    [ -n "$bar" ] && return 0
    sleep 0.1
  done
  echo "the application did not come up" >&2
  cat "$1" >&2
  exit 1
}

# find_hub: the application's hub window (not its 22x22 tray icon window); sets hub.
find_hub() {
  hub=$(xdotool search --all --pid "$pid" --name '^Velquor Ziduviz$' 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 22x22' || echo "$w"; done | head -1)
}

# A file where the data folder must be: the first start cannot write settings.json, and comes
# up all the same with its hub shown (which says so and tries again later).
mkdir -p "$home/broken"
: >"$home/broken/com.velquor.dictation"
XDG_CONFIG_HOME=$home/broken start_app "$home/broken.log"
find_hub
for _ in $(seq 100); do
  [ -n "$hub" ] && xwininfo -id "$hub" | grep -q 'Map State: IsViewable' && break
  sleep 0.1
  find_hub
done
[ -n "$hub" ] && xwininfo -id "$hub" | grep -q 'Map State: IsViewable' ||
  fail "a first start that cannot save its settings shows no hub"
[ -f "$home/broken/com.velquor.dictation" ] && [ ! -s "$home/broken/com.velquor.dictation" ] ||
  fail "the file in the data folder's place was changed"
kill "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done

settings=$XDG_CONFIG_HOME/com.velquor.dictation/settings.json
mkdir -p "$(dirname "$settings")"
printf '{"edge":"right","device":"0123456789abcdef0123456789abcdef"}' >"$settings"

start_app "$home/app.log"
sleep 1.5

read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
eval "$(xdotool getwindowgeometry --shell "$bar")"
[ "$X" -eq $(( wx + ww - 360 )) ] || fail "the bar is not on the right edge (x $X)"
[ "$Y" -eq $(( wy + (wh - 320) / 2 )) ] || fail "the bar is not centred (y $Y)"
find_hub
xwininfo -id "$hub" | grep -q 'Map State: IsViewable' || fail "the hub is not shown while signed out"
[ "$(cat "$settings")" = '{"edge":"right","device":"0123456789abcdef0123456789abcdef"}' ] ||
  fail "settings.json was rewritten"
[ ! -e "$XDG_CONFIG_HOME/autostart/com.velquor.dictation.desktop" ] ||
  fail "start at login was turned on again"

kill "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done

# Signed in: an account for the current cloud origin with a refresh token (a plain one reads).
export VELQ_ZIDUVIZ_APP=http://127.0.0.1:9
printf '{"origin":"http://127.0.0.1:9","clientId":"c1","refreshToken":"r1"}' \
  >"$XDG_CONFIG_HOME/com.velquor.dictation/account.json"
start_app "$home/signed-in.log"
sleep 1.5
find_hub
if [ -z "$hub" ]; then
  fail "no hub window while signed in"
elif xwininfo -id "$hub" | grep -q 'Map State: IsViewable'; then
  fail "the hub is shown while signed in"
fi
xwininfo -id "$bar" | grep -q 'Map State: IsViewable' || fail "the bar is not shown while signed in"

if [ "$failures" -ne 0 ]; then cat "$home/app.log" "$home/signed-in.log" >&2; exit 1; fi
echo PASSED
