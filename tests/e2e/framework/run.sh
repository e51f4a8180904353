#!/usr/bin/env bash
# run.sh APP SCENARIO: one self-checking scenario of the test application.
. "$(dirname "$0")/common.sh"
timeout -k 5 280 "$@" &
fw_pids+=($!)
wait $!
