# A private test desktop for one test run; sourced by scripts/test.sh.
#   desk_up [manager]
#               an X server on a free display, a session bus, a window manager, PulseAudio with a test
#               microphone "mic" fed from the null sink "speaker". Managers:
#                 openbox          openbox, tint2 (tray, panel strut), xcompmgr (the default desktop)
#                 mutter-dynamic   mutter with GNOME's dynamic workspaces, composited, no shell
#                 gnome-shell      GNOME Shell on X11 (its top bar, dynamic workspaces)
#                 xfwm4-composite  xfwm4 with its compositor on
#                 i3               i3 with its bar
#                 dwm              dwm with its bar (little EWMH: no desktops, no frame extents)
#                 two-monitors     openbox, tint2, xcompmgr on Xorg's dummy driver: two 1920x1080 outputs
#                 openbox-plain    openbox and tint2 without a compositing manager
#               It exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, VELQ_TEST_WM (the manager),
#               VELQ_TEST_MONITORS (1 or 2) and DESK_HOME: the home (and XDG folders) that the bus, what
#               it starts (dconf, keyrings) and the window manager use, so nothing of a run lands in the
#               machine's HOME or is read by the next run.
#   desk_down   ends exactly the processes desk_up started, by pid
# Every pid goes to $DESK_RUN/*.pid; stale pid files of an earlier run are removed first.

desk_pids=()

_desk_start() {  # name, command...
  local name=$1; shift
  "$@" >"$DESK_RUN/$name.log" 2>&1 &
  echo $! >"$DESK_RUN/$name.pid"
  desk_pids+=("$!")
}

_desk_wait() {  # tries (of 50 ms), command...
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# The desktop's own home: the environment of the bus, the window manager and their helpers.
# An array, not a function, so that a started program keeps the pid that _desk_start records.
_desk_env_set() {
  desk_env=(env HOME="$DESK_HOME" XDG_CONFIG_HOME="$DESK_HOME/.config"
    XDG_DATA_HOME="$DESK_HOME/.local/share" XDG_CACHE_HOME="$DESK_HOME/.cache"
    XDG_STATE_HOME="$DESK_HOME/.local/state")
}

_desk_wm_ready() {
  _desk_wait "${1:-1200}" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# Whether GNOME Shell answers that its overview is shown ("true"), hidden ("false"), or either ("").
_desk_shell_overview() {
  local out
  out=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive) || return 1
  case $out in
    "(<$1"*) return 0 ;;
    *) return 1 ;;
  esac
}

_desk_xorg_two_monitors() {
  cat >"$DESK_RUN/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
EOF
  mkdir -p "$DESK_RUN/xorg.conf.d"
  _desk_start xorg Xorg "$DISPLAY" -config "$DESK_RUN/xorg.conf" -configdir "$DESK_RUN/xorg.conf.d" \
    -noreset -nolisten tcp -novtswitch -sharevts -logfile "$DESK_RUN/xorg.file.log"
  _desk_wait 1200 xdpyinfo || { echo "test desktop: Xorg did not start" >&2; return 1; }
  xrandr --newmode 1920x1080 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync &&
    xrandr --addmode DUMMY0 1920x1080 && xrandr --addmode DUMMY1 1920x1080 &&
    xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary \
      --output DUMMY1 --mode 1920x1080 --pos 1920x0 ||
    { echo "test desktop: the two outputs did not come up" >&2; return 1; }
}

_desk_manager() {  # manager
  case $1 in
    openbox | two-monitors | openbox-plain)
      _desk_start openbox "${desk_env[@]}" openbox --sm-disable
      _desk_wm_ready || { echo "test desktop: openbox did not start" >&2; return 1; }
      _desk_start tint2 "${desk_env[@]}" tint2
      [ "$1" = openbox-plain ] || _desk_start xcompmgr xcompmgr
      ;;
    mutter-dynamic)
      "${desk_env[@]}" dconf write /org/gnome/mutter/dynamic-workspaces true ||
        { echo "test desktop: dconf did not take mutter's setting" >&2; return 1; }
      _desk_start mutter "${desk_env[@]}" LIBGL_ALWAYS_SOFTWARE=1 mutter --x11 --sm-disable
      _desk_wm_ready || { echo "test desktop: mutter did not start" >&2; return 1; }
      ;;
    gnome-shell)
      # The shell wants a system bus: a private one, named for the shell alone.
      local out
      out=$(dbus-daemon --session --address="unix:path=$DESK_RUN/system_bus" --fork --print-pid=1) ||
        { echo "test desktop: no system bus for the shell" >&2; return 1; }
      echo "$out" >"$DESK_RUN/system-bus.pid"
      desk_pids+=("$out")
      _desk_start gnome-shell "${desk_env[@]}" LIBGL_ALWAYS_SOFTWARE=1 XDG_CURRENT_DESKTOP=GNOME \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$DESK_RUN/system_bus" gnome-shell --x11
      _desk_wait 2400 grep -q "GNOME Shell started" "$DESK_RUN/gnome-shell.log" ||
        { echo "test desktop: GNOME Shell did not start" >&2; return 1; }
      # It starts in its overview, where no window takes the focus: leave it (a key pressed for
      # that is lost when it comes before the overview does) and wait until it is gone.
      _desk_wait 1200 _desk_shell_overview "" ||
        { echo "test desktop: GNOME Shell did not answer on the bus" >&2; return 1; }
      gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' \
        >/dev/null &&
        _desk_wait 1200 _desk_shell_overview false ||
        { echo "test desktop: GNOME Shell stayed in its overview" >&2; return 1; }
      ;;
    xfwm4-composite)
      _desk_start xfwm4 "${desk_env[@]}" xfwm4 --compositor=on --sm-client-disable
      _desk_wm_ready || { echo "test desktop: xfwm4 did not start" >&2; return 1; }
      ;;
    i3)
      cat >"$DESK_RUN/i3.config" <<'EOF'
# i3 config file (v4)
font pango:DejaVu Sans 8
bar {
  status_command sh -c 'while :; do echo test; sleep 60; done'
  tray_output none
}
EOF
      _desk_start i3 "${desk_env[@]}" i3 -c "$DESK_RUN/i3.config"
      _desk_wm_ready || { echo "test desktop: i3 did not start" >&2; return 1; }
      ;;
    dwm)
      _desk_start dwm "${desk_env[@]}" dwm
      _desk_wm_ready 400 || { echo "test desktop: dwm did not start" >&2; return 1; }
      ;;
    *)
      echo "test desktop: no such manager: $1" >&2
      return 1
      ;;
  esac
}

desk_up() {  # [manager]
  local manager=${1:-openbox}
  DESK_RUN=$(mktemp -d /tmp/velq-desk-XXXXXX)
  DESK_HOME=$DESK_RUN/home
  mkdir -p "$DESK_HOME/.config" "$DESK_HOME/.local/share" "$DESK_HOME/.cache" "$DESK_HOME/.local/state"
  export DESK_RUN DESK_HOME
  _desk_env_set
  export VELQ_TEST_WM=$manager VELQ_TEST_MONITORS=1
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  export DISPLAY=:$n
  export NO_AT_BRIDGE=1 JACK_NO_START_SERVER=1 GTK_A11Y=none
  export XDG_RUNTIME_DIR=$DESK_RUN/xdg
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if [ "$manager" = two-monitors ]; then
    VELQ_TEST_MONITORS=2
    _desk_xorg_two_monitors || return 1
  else
    _desk_start xvfb Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -dpi 96 -noreset
    _desk_wait 1200 xdpyinfo || { echo "test desktop: Xvfb did not start" >&2; return 1; }
  fi

  local out
  out=$("${desk_env[@]}" dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  echo "$out" | sed -n 2p >"$DESK_RUN/dbus.pid"
  desk_pids+=("$(cat "$DESK_RUN/dbus.pid")")

  _desk_manager "$manager" || return 1

  export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
  _desk_start pulse "${desk_env[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=speaker rate=48000 channels=2 sink_properties=device.description=Speaker" \
    -L "module-remap-source source_name=mic master=speaker.monitor source_properties=device.description=Test-Microphone"
  if _desk_wait 1200 pactl info; then
    pactl set-default-source mic >/dev/null 2>&1 || true
    pactl set-default-sink speaker >/dev/null 2>&1 || true
    # The null sink delivers only while something plays: keep a low-latency stream of silence.
    _desk_start silence sh -c 'exec pacat --playback --latency-msec=20 -d speaker --raw --format=s16le --rate=48000 --channels=2 < /dev/zero'
  else
    echo "test desktop: PulseAudio did not start; audio tests will fail" >&2
  fi
}

# Ends every process named by a pid file in folder $1: all asked to end at once, then each
# given $2 ticks of 50 ms before it is killed.
_desk_end_pids() {
  local f p
  for f in "$1"/*.pid; do
    [ -f "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null || true
  done
  for f in "$1"/*.pid; do
    [ -f "$f" ] || continue
    p=$(cat "$f")
    for _ in $(seq "$2"); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null || true
  done
}

desk_down() {
  [ -n "${DESK_RUN:-}" ] || return 0
  _desk_end_pids "$DESK_RUN" 40
  rm -rf "$DESK_RUN"
  DESK_RUN=
  desk_pids=()
}
