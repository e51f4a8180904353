#!/usr/bin/env bash
# noicon.sh APP: without a readable icon, setup fails with "Velquor Ziduviz has no icon." on
# standard error and the process ends with status 101 before any window.
. "$(dirname "$0")/common.sh"
timeout -k 5 30 "$1" noicon >"$fw_home/out.log" 2>"$fw_home/err.log" &
fw_pids+=($!)
wait $!; status=$?
[ "$status" -eq 101 ] || { echo "status $status, want 101" >&2; exit 1; }
[ "$(cat "$fw_home/err.log")" = "Velquor Ziduviz has no icon." ] ||
  { echo "standard error:" >&2; cat "$fw_home/err.log" >&2; exit 1; }
grep -q 'exit event' "$fw_home/out.log" && { echo "an exit event after a failed setup" >&2; exit 1; }
echo PASSED
