#!/usr/bin/env bash
# Runs the tests of a 32-bit Windows build tree under 32-bit Wine, in a Wine
# prefix of the tree's own, as many test programs at a time as there are
# cores.
#
#   run_tests.sh BUILD_DIR ROUNDS [CTEST_ARGUMENT...]
#
# ROUNDS runs the tests that many times in a row in the same prefix (the
# soak, scripts/soak_tests.sh), going on after a failing round. Exits with
# 0 when every round passed.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: run_tests.sh BUILD_DIR ROUNDS [CTEST_ARGUMENT...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
rounds="$2"
shift 2

# The prefix, and with it Windows' temporary directory where the tests make
# their files, is in the build tree, on the same local disk.
export WINEDEBUG=-all WINEARCH=win32 WINEPREFIX="${build}/wineprefix"
# Wine keeps Windows names on the Linux file system in the character set of
# the locale; UTF-8 holds every name the tests make.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "${WINEPREFIX}"

# The server stays a minute after the last Wine program ends, and with it
# the prefix's system processes (services, explorer, plugplay, ...), which
# wineboot starts here, its output in a log, whether or not the prefix is
# new; the tests follow each other with no such gap. Otherwise the first
# test program to start would start them, and they would hold its CTest
# output pipe open until the server ended: CTest would wait for that test
# until the end. The server is ended on the way out, and on its own a
# minute after a run that was killed; a run started within that minute ends
# the one left behind first, since a second server will not start.
end_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
end_server
wineserver -p60
trap end_server EXIT
# Wine's first start creates the prefix and talks a lot about it; that too
# happens here, out of the test results.
[ -f "${WINEPREFIX}/system.reg" ] || echo "windows: making Wine's prefix"
started=${SECONDS}
if ! WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot.exe -i >"${build}/wineboot.log" 2>&1; then
  echo "Wine could not start in its prefix:" >&2
  tail -n 20 "${build}/wineboot.log" >&2
  exit 1
fi
echo "windows: Wine started in its prefix in $((SECONDS - started)) s"

status=0
for ((round = 1; round <= rounds; ++round)); do
  [ "${rounds}" = 1 ] || echo "=== round ${round} of ${rounds}"
  ctest --test-dir "${build}" --output-on-failure --no-tests=error -j"$(nproc)" "$@" || status=1
done
exit "${status}"
