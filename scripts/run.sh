#!/usr/bin/env bash
# Sets up if needed, then starts the application on the current display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELQ_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" "$build"
exec "$build/src/velq-ziduviz" "$@"
