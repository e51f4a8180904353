# A private headless sway session for the wayland-sway tests; sourced by scripts/test.sh.
#   wl_up    sway (headless, pixman) with XWayland and a session bus, all as an unprivileged uid of
#            the run's own (sway refuses root): libnss-wrapper gives that uid a passwd entry, and
#            every folder it uses (home, runtime folder) is made for it under $WL_DIR. Exports
#            WAYLAND_DISPLAY, DISPLAY, SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME,
#            XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway for the tests.
#   wl_run   runs a command as that uid in that environment (the tests themselves).
#   wl_down  ends exactly what wl_up started, by pid.
# VELQ_SWAY_UID picks the uid when run as root (default 61730); it must have no entry in
# /etc/passwd. Run as another user, everything runs as that user.

wl_pids=()

wl_up() {
  wl_uid=${VELQ_SWAY_UID:-61730}
  # Not root: everything runs as this user, who is not refused.
  [ "$(id -u)" -ne 0 ] && wl_uid=$(id -u)
  if [ "$(id -u)" -eq 0 ] && getent passwd "$wl_uid" >/dev/null; then
    echo "uid $wl_uid is a user of this machine; set VELQ_SWAY_UID to a free one" >&2
    return 1
  fi
  WL_DIR=$(mktemp -d /tmp/velq-sway.XXXXXX) || return 1
  chmod 0755 "$WL_DIR"
  mkdir -p "$WL_DIR/home/.config" "$WL_DIR/runtime" "$WL_DIR/log"
  printf 'velq:x:%s:%s:velq:%s:/bin/sh\n' "$wl_uid" "$wl_uid" "$WL_DIR/home" >"$WL_DIR/passwd"
  printf 'velq:x:%s:\n' "$wl_uid" >"$WL_DIR/group"
  cat >"$WL_DIR/config" <<EOF
xwayland force
output * resolution 1920x1080 position 0 0
output * bg #202020 solid_color
default_border normal
focus_follows_mouse no
set \$mod Mod4
bindsym \$mod+Shift+F11 nop the-persons-own
exec env >$WL_DIR/runtime/session.env
EOF
  [ "$(id -u)" -eq 0 ] && chown -R "$wl_uid:$wl_uid" "$WL_DIR/home" "$WL_DIR/runtime" "$WL_DIR/log"
  chmod 0700 "$WL_DIR/runtime"

  export HOME="$WL_DIR/home" XDG_RUNTIME_DIR="$WL_DIR/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  export NSS_WRAPPER_PASSWD="$WL_DIR/passwd" NSS_WRAPPER_GROUP="$WL_DIR/group"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
  wl_as=(env LD_PRELOAD=libnss_wrapper.so)
  [ "$(id -u)" -eq 0 ] &&
    wl_as=(setpriv --reuid="$wl_uid" --regid="$wl_uid" --clear-groups "${wl_as[@]}")

  "${wl_as[@]}" dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$WL_DIR/log/dbus.log" 2>&1 &
  wl_pids+=("$!")
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${wl_as[@]}" sway -c "$WL_DIR/config" >"$WL_DIR/log/sway.log" 2>&1 &
  wl_pids+=("$!")

  # The config's exec line writes sway's environment once XWayland is up.
  if ! _desk_wait 400 grep -q '^DISPLAY=' "$XDG_RUNTIME_DIR/session.env"; then
    echo "sway did not start:" >&2
    tail -20 "$WL_DIR/log/sway.log" >&2
    return 1
  fi
  local name
  for name in WAYLAND_DISPLAY DISPLAY SWAYSOCK; do
    export "$name=$(sed -n "s/^$name=//p" "$XDG_RUNTIME_DIR/session.env")"
  done
  _desk_wait 400 wl_run swaymsg -t get_version || return 1
  _desk_wait 400 wl_run xprop -root -len 1 _NET_SUPPORTED || {
    echo "XWayland does not answer on $DISPLAY" >&2
    return 1
  }
}

wl_run() {
  # ctest keeps its logs in the build folder's Testing/.
  [ -f CTestTestfile.cmake ] && mkdir -p Testing/Temporary && chmod 0777 Testing Testing/Temporary
  "${wl_as[@]}" HOME="$HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" "$@"
}

wl_down() {
  local pid
  for pid in "${wl_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${wl_pids[@]}"; do wait "$pid" 2>/dev/null; done
  wl_pids=()
  [ -n "${WL_DIR:-}" ] && rm -rf "$WL_DIR"
}
