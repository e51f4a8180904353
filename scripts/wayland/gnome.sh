# GNOME Shell headless on Wayland with XWayland, for the tests labelled wayland-gnome; sourced by
# scripts/test.sh after scripts/test_desktop.sh (its _desk_* helpers).
#   wl_up    a private runtime folder, HOME, session bus and stand-in system bus; our Shell
#            extension installed and enabled in that HOME; gnome-shell --headless --wayland on
#            its own display name, out of its overview. Exports what the tests need.
#   wl_down  ends exactly what wl_up started, by pid.

wl_up() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  DESK_RUN=$(mktemp -d /tmp/velq-gnome-wl-XXXXXX)
  DESK_HOME=$DESK_RUN/home
  mkdir -p "$DESK_HOME/.config" "$DESK_HOME/.local/share" "$DESK_HOME/.cache" "$DESK_HOME/.local/state"
  export DESK_RUN DESK_HOME
  _desk_env_set
  export XDG_RUNTIME_DIR=$DESK_RUN/xdg
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export HOME=$DESK_HOME XDG_CONFIG_HOME=$DESK_HOME/.config XDG_DATA_HOME=$DESK_HOME/.local/share \
    XDG_CACHE_HOME=$DESK_HOME/.cache XDG_STATE_HOME=$DESK_HOME/.local/state
  export NO_AT_BRIDGE=1 GTK_A11Y=none XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  echo "$out" | sed -n 2p >"$DESK_RUN/dbus.pid"
  # The shell wants a system bus: a private one, named for the shell alone.
  out=$(dbus-daemon --session --address="unix:path=$DESK_RUN/system_bus" --fork --print-pid=1) ||
    { echo "gnome wayland: no system bus for the shell" >&2; return 1; }
  echo "$out" >"$DESK_RUN/system-bus.pid"
  # The extension, installed for the tests' own programs (the callers it lets in) and enabled
  # before the shell starts.
  local b=${build:-$here/build} major
  major=$(gnome-shell --version | sed -n 's/[^0-9]*\([0-9]*\).*/\1/p')
  "$b/tests/e2e/wayland/gnome/velq_gnome_install_extension" "$XDG_DATA_HOME/gnome-shell/extensions" \
    "${major:-43}" "$b/tests/e2e/wayland/gnome/gnome_wayland_e2e_test" "$b/src/velq-ziduviz" ||
    { echo "gnome wayland: the extension was not installed" >&2; return 1; }
  gsettings set org.gnome.shell enabled-extensions "['ziduviz@velquor.com']"
  gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" 2>/dev/null || true
  local n=0
  while [ -e "$XDG_RUNTIME_DIR/wayland-velq-$n" ]; do n=$((n + 1)); done
  _desk_start gnome-shell env LIBGL_ALWAYS_SOFTWARE=1 \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$DESK_RUN/system_bus" \
    gnome-shell --headless --wayland --virtual-monitor 1920x1080 --wayland-display "wayland-velq-$n"
  _desk_wait 2400 grep -q "GNOME Shell started" "$DESK_RUN/gnome-shell.log" ||
    { echo "gnome wayland: GNOME Shell did not start" >&2; cat "$DESK_RUN/gnome-shell.log" >&2; return 1; }
  export WAYLAND_DISPLAY=wayland-velq-$n
  _desk_wait 1200 _desk_shell_overview "" ||
    { echo "gnome wayland: GNOME Shell did not answer on the bus" >&2; return 1; }
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null &&
    _desk_wait 1200 _desk_shell_overview false ||
    { echo "gnome wayland: GNOME Shell stayed in its overview" >&2; return 1; }
  # XWayland starts with the shell; its display is the first one the shell took.
  local d
  d=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$DESK_RUN/gnome-shell.log" | head -1)
  [ -n "$d" ] || { echo "gnome wayland: no XWayland display" >&2; return 1; }
  export DISPLAY=$d
  local auth
  auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
  [ -n "$auth" ] && export XAUTHORITY=$auth
  _desk_wait 1200 gdbus introspect --session --dest com.velquor.dictation.Shell \
    --object-path /com/velquor/dictation/Shell ||
    { echo "gnome wayland: our extension did not load" >&2; grep -i ziduviz "$DESK_RUN/gnome-shell.log" >&2; return 1; }
}

wl_down() {
  [ -n "${DESK_RUN:-}" ] || return 0
  _desk_end_pids "$DESK_RUN" 60
  rm -rf "$DESK_RUN"
  DESK_RUN=
}
