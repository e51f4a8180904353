#!/usr/bin/env bash
# Builds the Debian package (velq-ziduviz_<version>_amd64.deb) from the build tree and prints
# its path.
#   scripts/package.sh [out-dir]     (default: the build folder)
#   VELQ_PACKAGE_NO_SETUP=1          package the build as it stands (the test command does)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELQ_BUILD_DIR:-$here/build}
out=${1:-$build}
[ -n "${VELQ_PACKAGE_NO_SETUP:-}" ] || "$here/scripts/setup.sh" "$build" >&2
mkdir -p "$out"
out=$(cd "$out" && pwd)
log=$out/cpack.log
(cd "$build" && cpack -G DEB -B "$out" >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(ls "$out"/velq-ziduviz_"$version"_*.deb)
echo "$deb"
