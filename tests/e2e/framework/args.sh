#!/usr/bin/env bash
# args.sh APP: arguments of a launch mean nothing to GTK either (a --display of its own would end
# the start-up, a --gtk-module would load code).
. "$(dirname "$0")/common.sh"
fw_log=$fw_home/app.log
"$1" idle --display=:987 --gtk-module=velq-no-such-module --sync >"$fw_log" 2>&1 &
fw_pids+=($!)
fw_wait_line "$fw_log" '^ready' 20 || exit 1
if grep -qi "module" "$fw_log"; then
  echo "GTK read the arguments:" >&2
  cat "$fw_log" >&2
  exit 1
fi
echo PASSED
