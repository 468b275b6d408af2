#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program and its tests with MinGW-w64 and
# runs the tests under 32-bit Wine through CTest. Needs no display.
#
# Where the kernel cannot run 32-bit Linux programs (a kernel built or booted
# without 32-bit support), the 32-bit Wine loader cannot start on it
# directly: Wine's programs then run on QEMU's user-mode emulation of a
# 32-bit x86 CPU (scripts/wine32/), their system calls on this kernel.
#
# KESTRINO_CTEST_ROUNDS runs the tests that many times in a row in one Wine
# prefix (the soak, scripts/soak_tests.sh), going on after a failing round.
#
#   scripts/test_windows.sh                 every Windows test
#   scripts/test_windows.sh -R windows      CTest's arguments: only the
#                                           Windows-only test program
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" != 0 ]; then
    echo "the i386 architecture is missing (as root: dpkg --add-architecture i386)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  apt-get update -qq
fi
scripts/install_packages.sh wine wine32
rounds="${KESTRINO_CTEST_ROUNDS:-1}"

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  scripts/build_windows.sh
  exec scripts/wine32/run_tests.sh build/windows "${rounds}" "$@"
fi

echo "This kernel cannot run 32-bit programs: Wine's 32-bit programs run on QEMU's"
echo "user-mode emulation of a 32-bit x86 CPU, with this kernel's system calls."
# Fetched first, so that a missing emulator is told before minutes of build.
qemu="$(scripts/wine32/fetch_qemu_i386.sh build/tools/qemu)"
scripts/build_windows.sh
exec scripts/wine32/with_qemu_i386.sh "${qemu}" scripts/wine32/run_tests.sh build/windows "${rounds}" "$@"
