# Shared by the framework's end-to-end scripts: a throw-away home for one application run, and
# an exit path that ends exactly the processes this script started.
set -u
fw_home=$(mktemp -d /tmp/velq-fw-XXXXXX)
export HOME=$fw_home XDG_CONFIG_HOME=$fw_home/config XDG_DATA_HOME=$fw_home/data \
  XDG_CACHE_HOME=$fw_home/cache
# Sanitizer builds: leaks that system libraries keep until exit are not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fw_pids=()
fw_cleanup() {
  local p
  for p in "${fw_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${fw_pids[@]}"; do
    for _ in $(seq 40); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null || true
  done
  rm -rf "$fw_home"
}
trap fw_cleanup EXIT
# fw_wait_line FILE REGEX SECONDS: waits until FILE has a line matching REGEX.
fw_wait_line() {
  local i
  for i in $(seq $(( $3 * 20 ))); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}
# fw_start APP SCENARIO: starts the application in the background and waits for its "ready";
# sets fw_pid and fw_log.
fw_start() {
  fw_log=$fw_home/app.log
  "$1" "$2" >"$fw_log" 2>&1 &
  fw_pid=$!
  fw_pids+=("$fw_pid")
  fw_wait_line "$fw_log" '^ready' 20
}
