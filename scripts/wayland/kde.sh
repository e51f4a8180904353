# The KDE Plasma Wayland session of the test command: kwin_wayland --virtual with XWayland on a
# private session bus, HOME and XDG folders. Sourced by scripts/test.sh (wl_up, wl_down).
# kwin_wayland runs from a copy of its binary: the installed one carries a file capability that
# a sandbox's bounding set may lack. The tests find the session through the exported variables;
# KDE_TEST_GRANTS is the folder of the desktop entries that give a program fake input and
# screenshots; KDE_TEST_PLASMA is set where Plasma's shell runs. The build folder is $build
# (scripts/test.sh's), else ./build.

# scripts/test.sh has sourced the test desktop's helpers (_desk_start, _desk_wait); a run by hand
# sources them here.
declare -F _desk_start >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/../test_desktop.sh"

wl_up() {
  WL_RUN=$(mktemp -d /tmp/velq-kde-XXXXXX)
  # The helpers keep their logs and pid files in DESK_RUN.
  DESK_RUN=$WL_RUN
  export WL_RUN DESK_RUN
  export HOME=$WL_RUN/home XDG_CONFIG_HOME=$WL_RUN/home/.config XDG_DATA_HOME=$WL_RUN/home/.local/share
  export XDG_CACHE_HOME=$WL_RUN/home/.cache XDG_STATE_HOME=$WL_RUN/home/.local/state
  export XDG_RUNTIME_DIR=$WL_RUN/xdg
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
    "$XDG_RUNTIME_DIR" "$WL_RUN/bin"
  chmod 700 "$XDG_RUNTIME_DIR"
  export KDE_TEST_GRANTS=$XDG_DATA_HOME/applications
  export NO_AT_BRIDGE=1 GTK_A11Y=none XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
  export KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK

  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  echo "$out" | sed -n 2p >"$WL_RUN/dbus.pid"

  # KWin reads a desktop entry written while it runs only a moment later: the tests' programs
  # (the app's back ends write one for themselves too) have theirs before it starts.
  local program
  for program in "${build:-$PWD/build}"/tests/e2e/wayland/kde/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nNoDisplay=true\n%s\n%s\n' \
      "${program##*/}" "$program" "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" \
      "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" \
      >"$KDE_TEST_GRANTS/velq-test-${program##*/}.desktop"
  done
  cp "$(command -v kwin_wayland)" "$WL_RUN/bin/kwin_wayland" || return 1
  local socket=velq-kde-$$
  # kwin starts the trailing program once XWayland is up, with DISPLAY set: it notes the display.
  printf '#!/bin/sh\necho "$DISPLAY" >"%s/display.new" && mv "%s/display.new" "%s/display"\n' \
    "$WL_RUN" "$WL_RUN" "$WL_RUN" >"$WL_RUN/bin/note-display"
  chmod +x "$WL_RUN/bin/note-display"
  _desk_start kwin "$WL_RUN/bin/kwin_wayland" --virtual \
    --no-lockscreen --socket "$socket" --width 1920 --height 1080 --xwayland \
    "$WL_RUN/bin/note-display"
  export WAYLAND_DISPLAY=$socket
  _desk_wait 1200 test -s "$WL_RUN/display" || { echo "kde session: kwin_wayland did not start" >&2; return 1; }
  export DISPLAY=$(cat "$WL_RUN/display")
  _desk_wait 600 xdpyinfo || { echo "kde session: XWayland did not answer" >&2; return 1; }
  _desk_wait 600 dbus-send --session --print-reply --dest=org.kde.KWin /KWin org.freedesktop.DBus.Peer.Ping ||
    { echo "kde session: KWin is not on the bus" >&2; return 1; }
  _wl_plasma_up
}

# Plasma's shell, which paints the wallpaper, on a plain black one (the screenshot cases look for
# the dark desktop around a window). It needs the activity manager, started here with the
# session's variables: the one the bus would start lacks them and aborts.
_wl_plasma_up() {
  local kamd
  kamd=$(ls /usr/lib/*/libexec/kactivitymanagerd 2>/dev/null | head -n 1)
  command -v plasmashell >/dev/null && [ -n "$kamd" ] ||
    { echo "kde session: no plasmashell; the wallpaper cases are skipped" >&2; return 0; }
  _desk_start kamd env QT_QPA_PLATFORM=wayland "$kamd"
  _desk_wait 600 dbus-send --session --print-reply --dest=org.kde.ActivityManager /ActivityManager \
    org.freedesktop.DBus.Peer.Ping || { echo "kde session: no activity manager" >&2; return 1; }
  _desk_start plasmashell env QT_QPA_PLATFORM=wayland plasmashell --no-respawn
  local black='var all = desktops();
for (var i = 0; i < all.length; ++i) {
  all[i].wallpaperPlugin = "org.kde.color";
  all[i].currentConfigGroup = ["Wallpaper", "org.kde.color", "General"];
  all[i].writeConfig("Color", "#000000");
}
print(all.length);'
  _desk_wait 1200 _wl_plasma_script "$black" ||
    { echo "kde session: plasmashell shows no desktop" >&2; return 1; }
  export KDE_TEST_PLASMA=1
}

# Runs a shell script; true once it printed a count of desktops above 0.
_wl_plasma_script() {
  dbus-send --session --print-reply --dest=org.kde.plasmashell /PlasmaShell \
    org.kde.PlasmaShell.evaluateScript string:"$1" 2>/dev/null | grep -q 'string "[1-9]'
}

wl_down() {
  [ -n "${WL_RUN:-}" ] || return 0
  _desk_end_pids "$WL_RUN" 60
  rm -rf "$WL_RUN"
  WL_RUN=
  DESK_RUN=
}
