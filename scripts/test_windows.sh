#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program and its tests with MinGW-w64 and
# runs the tests under 32-bit Wine through CTest. Needs no display.
#
# Where the kernel cannot run 32-bit Linux programs (a kernel built or booted
# without 32-bit support), the 32-bit Wine loader cannot start on the host:
# the tests then run in a small emulated machine (scripts/wine32_guest/)
# whose kernel, Debian's own, can. It is made in build/windows/guest from
# Debian packages; its console is kept there in console.log.
#
# KESTRINO_GUEST_TIMEOUT (seconds, default 1800) bounds the emulated run.
# KESTRINO_CTEST_ROUNDS runs the tests that many times in a row, in one
# guest (the soak, scripts/soak_tests.sh), going on after a failing round.
#
#   scripts/test_windows.sh                 every Windows test
#   scripts/test_windows.sh -R windows      CTest's arguments: only the
#                                           Windows-only test program
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" != 0 ]; then
    echo "the i386 architecture is missing (as root: dpkg --add-architecture i386)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  apt-get update -qq
fi
scripts/install_packages.sh wine wine32

# Builds build/windows (scripts/build_windows.sh) and, with "yes", runs its
# tests under this machine's 32-bit Wine in a prefix of its own.
#   build_and_test yes|no
build_and_test() {
  local build=build/windows arch=win32 loader=wine run_tests="$1"
  scripts/build_windows.sh
  [ "${run_tests}" = yes ] || return 0

  # Wine's first start creates the prefix and talks a lot about it; that
  # happens here, out of the test results.
  export WINEDEBUG=-all WINEARCH="${arch}" WINEPREFIX="${root}/${build}/wineprefix"
  # Wine keeps Windows names on the Linux file system in the character set of
  # the locale; UTF-8 holds every name the tests make.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    if ! WINEDLLOVERRIDES="mscoree,mshtml=" "${loader}" wineboot.exe -i \
      >"${root}/${build}/wineboot.log" 2>&1; then
      echo "Wine could not create its prefix:" >&2
      tail -n 20 "${root}/${build}/wineboot.log" >&2
      exit 1
    fi
  fi
  local round status=0
  for ((round = 1; round <= rounds; ++round)); do
    [ "${rounds}" = 1 ] || echo "=== round ${round} of ${rounds}"
    ctest --test-dir "${build}" --output-on-failure --no-tests=error "${ctest_args[@]}" || status=1
  done
  return "${status}"
}
rounds="${KESTRINO_CTEST_ROUNDS:-1}"

# Extra arguments go to CTest, on the host or in the guest (which reads them,
# one a line, from the build tree it shares).
ctest_args=("$@")

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  build_and_test yes
else
  echo "This kernel cannot run 32-bit programs: the 32-bit tests run under Wine"
  echo "in an emulated machine (QEMU, software emulation) with Debian's own kernel."
  scripts/install_packages.sh qemu-system-x86 busybox-static e2fsprogs cpio kmod
  mkdir -p build/windows
  if [ ${#ctest_args[@]} -gt 0 ]; then
    printf '%s\n' "${ctest_args[@]}" >build/windows/ctest_args
  else
    : >build/windows/ctest_args
  fi
  echo "${rounds}" >build/windows/ctest_rounds
  rm -f build/windows/build_done build/windows/build_failed
  # The guest is assembled, boots and makes Wine's prefix (a minute, mostly
  # on one CPU) while the programs build; its job waits for build_done (or
  # build_failed) in the build tree before it runs the tests.
  # The bound: the whole stage takes about 8 minutes on 2 idle cores and
  # took 20 on a heavily shared one before the tests ran side by side;
  # 30 minutes fails a guest that hangs while the whole test command stays
  # inside CI's time.
  (scripts/wine32_guest/make_guest.sh build/windows/guest &&
    exec scripts/wine32_guest/run_guest.sh build/windows scripts/wine32_guest/ctest_job.sh \
      "${KESTRINO_GUEST_TIMEOUT:-$((1800 * rounds))}") &
  guest=$!
  started=${SECONDS}
  if build_and_test no; then
    echo "windows: the programs built in $((SECONDS - started)) s"
    touch build/windows/build_done
  else
    touch build/windows/build_failed
    wait "${guest}" || true
    exit 1
  fi
  wait "${guest}"
fi
