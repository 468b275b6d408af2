#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program and its tests with MinGW-w64 and
# runs the tests under Wine through CTest. Needs no display.
#
# Where the kernel cannot run 32-bit Linux programs (a kernel built or booted
# without 32-bit support), the 32-bit Wine loader cannot start at all: the
# 32-bit build is then only built, and the same sources are built a second
# time for 64-bit Windows and tested under the 64-bit loader, wine64.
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
scripts/install_packages.sh g++-mingw-w64-i686 wine wine32 cmake make googletest

# Builds one configuration and runs its tests in a Wine prefix of its own.
#   build_and_test BUILD_DIR TOOLCHAIN_FILE WINEARCH LOADER yes|no
build_and_test() {
  local build="$1" toolchain="$2" arch="$3" loader="$4" run_tests="$5"
  cmake -S . -B "${build}" -DCMAKE_TOOLCHAIN_FILE="${toolchain}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "${build}" -j2
  [ "${run_tests}" = yes ] || return 0

  # Wine's first start creates the prefix and talks a lot about it; that
  # happens here, out of the test results.
  export WINEDEBUG=-all WINEARCH="${arch}" WINEPREFIX="${root}/${build}/wineprefix"
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    if ! WINEDLLOVERRIDES="mscoree,mshtml=" "${loader}" wineboot.exe -i \
      >"${root}/${build}/wineboot.log" 2>&1; then
      echo "Wine could not create its prefix:" >&2
      tail -n 20 "${root}/${build}/wineboot.log" >&2
      exit 1
    fi
  fi
  ctest --test-dir "${build}" --output-on-failure --no-tests=error
}

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  build_and_test build/windows cmake/mingw-i686.cmake win32 wine yes
else
  echo "This kernel cannot run the 32-bit Wine loader: build/windows is built but not run;"
  echo "its sources are tested as a 64-bit Windows build under wine64 instead."
  scripts/install_packages.sh g++-mingw-w64-x86-64 wine64
  build_and_test build/windows cmake/mingw-i686.cmake win32 wine no
  build_and_test build/windows/x86_64 cmake/mingw-x86_64.cmake win64 /usr/lib/wine/wine64 yes
fi
