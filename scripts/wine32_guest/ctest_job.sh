#!/bin/sh
# The job that test_windows.sh hands to run_guest.sh: runs the 32-bit Windows
# build's tests under 32-bit Wine inside the guest. Its working directory is
# the build tree (the share); its output is the guest's console.
set -eu
build="$(pwd)"
# Each step says how long after the guest's start it began, so that the
# log shows where the stage's time goes.
since_boot() { cut -d. -f1 /proc/uptime; }

# The Wine prefix, and with it Windows' temporary directory where the tests
# make their files, lives on the scratch disk: ext4 keeps the creation,
# access and modification times that the tests check, where tmpfs and 9p do
# not behave like a local disk.
export WINEDEBUG=-all WINEARCH=win32 WINEPREFIX=/scratch/wineprefix
# Wine keeps Windows names on the Linux file system in the character set of
# the locale; without one (the guest's environment names none) only ASCII
# names can be made there. UTF-8 holds every name the tests make.
export LC_ALL=C.UTF-8
# Wine's first start creates the prefix and talks a lot about it; that
# happens here, out of the test results, and its log is kept in the share.
#
# A persistent server keeps the prefix's system processes (services,
# explorer, plugplay, ...) that wineboot starts running until the end.
# Otherwise the first test program to start would start them again, and
# they would hold its CTest output pipe open until the last Wine program of
# the run ended: CTest would see that test end only then, and start no other
# in its place meanwhile.
echo "guest: creating the Wine prefix ($(since_boot) s after boot)"
mkdir -p "${WINEPREFIX}"
wineserver -p
if ! WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot.exe -i >"${build}/guest/wineboot.log" 2>&1; then
  echo "guest: Wine could not create its prefix:"
  tail -n 20 "${build}/guest/wineboot.log"
  exit 1
fi

# The programs are built on the host meanwhile (see test_windows.sh). The
# share's folder is listed each time: a name looked up and not found may be
# remembered as missing under this share's caching, a listing is not.
echo "guest: waiting for the build ($(since_boot) s after boot)"
while :; do
  made="$(ls "${build}")"
  case "${made}" in
    *build_done*) break ;;
    *build_failed*)
      echo "guest: the build failed"
      exit 1
      ;;
  esac
  sleep 1
done

# Two at a time, one on each emulated CPU: the end-to-end and Windows-only
# programs first, then the six parts of the unit tests. Each test program works in temporary directories
# of its own.
# CTest's extra arguments, one a line, as test_windows.sh left them.
if [ -s "${build}/ctest_args" ]; then
  old_ifs="${IFS}"
  IFS='
'
  # shellcheck disable=SC2046
  set -- $(cat "${build}/ctest_args")
  IFS="${old_ifs}"
fi
# As many rounds as test_windows.sh left (the soak), going on after a
# failing one.
rounds=1
[ -s "${build}/ctest_rounds" ] && rounds="$(cat "${build}/ctest_rounds")"
echo "guest: running the tests ($(since_boot) s after boot)"
status=0
round=1
while [ "${round}" -le "${rounds}" ]; do
  [ "${rounds}" = 1 ] || echo "=== round ${round} of ${rounds}"
  ctest --test-dir "${build}" --output-on-failure --no-tests=error -j2 "$@" || status=1
  round=$((round + 1))
done
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
exit "${status}"
