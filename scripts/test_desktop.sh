# A private test desktop for one test run; sourced by scripts/test.sh.
#   desk_up     Xvfb on a free display, a session bus, openbox, tint2 (tray), xcompmgr, PulseAudio
#               with a test microphone "mic" fed from the null sink "speaker"
#   desk_down   ends exactly the processes desk_up started, by pid
# Every pid goes to $DESK_RUN/*.pid; stale pid files of an earlier run are removed first.

desk_pids=()

_desk_start() {  # name, command...
  local name=$1; shift
  "$@" >"$DESK_RUN/$name.log" 2>&1 &
  echo $! >"$DESK_RUN/$name.pid"
  desk_pids+=("$!")
}

_desk_wait() {  # tries, command...
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

desk_up() {
  DESK_RUN=$(mktemp -d /tmp/velq-desk-XXXXXX)
  export DESK_RUN
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  export DISPLAY=:$n
  export NO_AT_BRIDGE=1 JACK_NO_START_SERVER=1 GTK_A11Y=none
  _desk_start xvfb Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -dpi 96 -noreset
  _desk_wait 200 xdpyinfo || { echo "test desktop: Xvfb did not start" >&2; return 1; }

  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  echo "$out" | sed -n 2p >"$DESK_RUN/dbus.pid"
  desk_pids+=("$(cat "$DESK_RUN/dbus.pid")")

  _desk_start openbox openbox --sm-disable
  _desk_wait 200 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { echo "test desktop: openbox did not start" >&2; return 1; }
  _desk_start tint2 tint2
  _desk_start xcompmgr xcompmgr

  export XDG_RUNTIME_DIR=$DESK_RUN/xdg
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
  _desk_start pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=speaker rate=48000 channels=2 sink_properties=device.description=Speaker" \
    -L "module-remap-source source_name=mic master=speaker.monitor source_properties=device.description=Test-Microphone"
  if _desk_wait 200 pactl info; then
    pactl set-default-source mic >/dev/null 2>&1 || true
    pactl set-default-sink speaker >/dev/null 2>&1 || true
    # The null sink delivers only while something plays: keep a low-latency stream of silence.
    _desk_start silence sh -c 'exec pacat --playback --latency-msec=20 -d speaker --raw --format=s16le --rate=48000 --channels=2 < /dev/zero'
  else
    echo "test desktop: PulseAudio did not start; audio tests will fail" >&2
  fi
}

desk_down() {
  [ -n "${DESK_RUN:-}" ] || return 0
  local f p
  for f in "$DESK_RUN"/*.pid; do
    [ -f "$f" ] || continue
    p=$(cat "$f")
    kill "$p" 2>/dev/null || true
  done
  for f in "$DESK_RUN"/*.pid; do
    [ -f "$f" ] || continue
    p=$(cat "$f")
    for _ in $(seq 40); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null || true
    rm -f "$f"
  done
  rm -rf "$DESK_RUN"
  DESK_RUN=
}
