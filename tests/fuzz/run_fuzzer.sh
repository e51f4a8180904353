#!/usr/bin/env bash
# run_fuzzer.sh FUZZER SEEDS REGRESSIONS ARTIFACTS SECONDS
# Replays every kept crash input under REGRESSIONS, then fuzzes for SECONDS from the inputs under
# SEEDS. New inputs go to a scratch folder, so the seeds are only read; a crash leaves its input
# under ARTIFACTS and fails the test.
set -u
fuzzer=$1 seeds=$2 regressions=$3 artifacts=$4 seconds=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

shopt -s nullglob
kept=("$regressions"/*)
if [ ${#kept[@]} -gt 0 ]; then
  "$fuzzer" "${kept[@]}" >"$scratch/replay.log" 2>&1 || {
    cat "$scratch/replay.log" >&2
    echo "FAILED: a kept crash input fails again" >&2
    exit 1
  }
fi

"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$scratch" "$seeds" >"$scratch/fuzz.log" 2>&1
status=$?
tail -n 40 "$scratch/fuzz.log"
if [ $status -ne 0 ]; then
  echo "FAILED: the fuzzer found a crash; its input is in $artifacts/. Fix the fault, then keep the input under $regressions/." >&2
  exit 1
fi
