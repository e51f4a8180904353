#!/usr/bin/env bash
# single.sh APP: a second launch ends at once with status 0 and the first shows its hub.
. "$(dirname "$0")/common.sh"
app=$1
fw_start "$app" single || exit 1
log=$fw_log pid=$fw_pid
sleep 0.5
start=$(date +%s%N)
timeout 10 "$app" single --some argument >"$fw_home/second.log" 2>&1
status=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" -eq 0 ] || { echo "second launch ended with $status" >&2; cat "$fw_home/second.log" >&2; exit 1; }
[ ! -s "$fw_home/second.log" ] || { echo "second launch printed:" >&2; cat "$fw_home/second.log" >&2; exit 1; }
fw_wait_line "$log" '^second launch 3' 5 || exit 1
fw_wait_line "$log" '^hub visible 1' 5 || exit 1
kill -0 "$pid" || { echo "first instance ended" >&2; exit 1; }
echo "PASSED (second launch took $ms ms)"
