#!/usr/bin/env bash
# Sets up if needed, then runs every test: the unit tests, the page tests under node's runner,
# and the end-to-end tests under a private test desktop that is ended by pid afterwards.
#   scripts/test.sh            everything
#   VELQ_TEST_FILTER=regex     only the CTest tests whose names match
# The fuzz targets run in a build folder of their own (<build>-fuzz, clang), a few seconds each.
# The sanitizer tests (label sanitize) run in an ASan/UBSan build of their own (<build>-asan)
# instead of the normal one.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELQ_BUILD_DIR:-$here/build}

"$here/scripts/setup.sh" "$build" || { echo "setup failed" >&2; exit 1; }

. "$here/scripts/test_desktop.sh"
trap desk_down EXIT INT TERM
desk_up || exit 1

status=0
filter=()
[ -n "${VELQ_TEST_FILTER:-}" ] && filter=(-R "$VELQ_TEST_FILTER")
# Unit tests side by side; end-to-end tests one at a time, since they share one desktop.
# The shell-command tests time login shells against their limits: they run on their own after
# the others, one at a time, so a busy machine cannot push them past those limits.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" -LE '^(e2e|wayland-.*)$' -E '^RunTest\.' "${filter[@]}") || status=1
if [ -z "${VELQ_TEST_FILTER:-}" ]; then
  (cd "$build" && ctest --output-on-failure -R '^RunTest\.') || status=1
fi
(cd "$build" && ctest --output-on-failure -L e2e -LE sanitize "${filter[@]}") || status=1

# Built only when the filter leaves some of the sanitizer tests.
asan_build=${VELQ_ASAN_BUILD_DIR:-$build-asan}
sanitize_count=$(cd "$build" && ctest -N -L sanitize "${filter[@]}" | sed -n 's/^Total Tests: //p')
if [ "${sanitize_count:-0}" -gt 0 ]; then
  { [ -f "$asan_build/build.ninja" ] ||
      cmake -S "$here" -B "$asan_build" -G Ninja ${VELQ_CMAKE_ARGS:-} -DCMAKE_BUILD_TYPE=Debug \
        -DVELQ_SANITIZE=ON >/dev/null; } &&
    { cmake --build "$asan_build" --target velq-ziduviz velq-framework-test-app \
        >"$asan_build/build.log" || { tail -40 "$asan_build/build.log" >&2; false; }; } &&
    (cd "$asan_build" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       ctest --output-on-failure -L sanitize "${filter[@]}") || status=1
fi

fuzz_build=${VELQ_FUZZ_BUILD_DIR:-$build-fuzz}
if command -v clang++-14 >/dev/null; then
  { [ -f "$fuzz_build/build.ninja" ] ||
      cmake -S "$here" -B "$fuzz_build" -G Ninja ${VELQ_CMAKE_ARGS:-} -DCMAKE_C_COMPILER=clang-14 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DVELQ_FUZZ=ON >/dev/null; } &&
    cmake --build "$fuzz_build" --target velq_fuzzers >/dev/null &&
    (cd "$fuzz_build" && ctest --output-on-failure -j"$(nproc)" -L fuzz "${filter[@]}") || status=1
else
  echo "clang++-14 is missing: the fuzz targets did not run" >&2
  status=1
fi

# The end-to-end tests that touch the window manager (label wm) again on each other desktop
# people run, each a test desktop of its own. VELQ_TEST_WMS picks some of them.
wm_count=$(cd "$build" && ctest -N -L wm -LE sanitize "${filter[@]}" | sed -n 's/^Total Tests: //p')
if [ "${wm_count:-0}" -gt 0 ]; then
  managers="mutter-dynamic gnome-shell xfwm4-composite i3 dwm two-monitors openbox-plain"
  for manager in ${VELQ_TEST_WMS:-$managers}; do
    desk_down
    echo "== the window-manager tests under $manager"
    if desk_up "$manager"; then
      (cd "$build" && ctest --output-on-failure -L wm -LE sanitize "${filter[@]}") || status=1
    else
      echo "test desktop under $manager did not come up" >&2
      status=1
    fi
  done
  desk_down
fi

# The end-to-end tests of each Wayland session (label wayland-FAMILY), each under a headless
# compositor of its own that scripts/wayland/FAMILY.sh starts (wl_up, exporting what the tests
# need) and ends by pid (wl_down).
for family in gnome kde sway; do
  wl_count=$(cd "$build" && ctest -N -L "^wayland-$family\$" "${filter[@]}" | sed -n 's/^Total Tests: //p')
  [ "${wl_count:-0}" -gt 0 ] && [ -f "$here/scripts/wayland/$family.sh" ] || continue
  desk_down
  echo "== the tests of the $family Wayland session"
  (
    . "$here/scripts/wayland/$family.sh"
    # A family may run its tests through wl_run (as another user, say).
    declare -F wl_run >/dev/null || wl_run() { "$@"; }
    trap wl_down EXIT
    if wl_up; then
      cd "$build" && wl_run ctest --output-on-failure -L "^wayland-$family\$" "${filter[@]}"
    else
      echo "the $family Wayland session did not come up" >&2
      false
    fi
  ) || status=1
done

if [ -f "$here/web/package.json" ] && [ -z "${VELQ_TEST_FILTER:-}" ]; then
  (cd "$here/web" && npm test --silent) || status=1
fi
exit $status
