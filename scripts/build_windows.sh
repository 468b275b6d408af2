#!/usr/bin/env bash
# Cross-builds the 32-bit Windows tree, build/windows, with MinGW-w64:
# every target, or only the named ones.
#
#   scripts/build_windows.sh                   kestrino.exe and every test
#   scripts/build_windows.sh kestrino          only kestrino.exe
#
# One kestrino.exe for all: the Windows stage tests it, the package stage
# puts it into the zip. Optimized as RelWithDebInfo is, without the
# debugging information (a crash under emulation is read from Wine's
# report, not in a debugger). The tests' own code, the bulk of what is
# compiled, and GoogleTest with -O1: a third less time to build, and the
# program they test as it ships. Stages that run side by side take turns on
# the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_packages.sh g++-mingw-w64-i686 cmake make googletest nlohmann-json3-dev

mkdir -p build/windows
exec 9>build/windows.lock
flock 9

cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DKESTRINO_TEST_COMPILE_OPTIONS=-O1 >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "${target}")
done
cmake --build build/windows -j"$(nproc)" "${targets[@]}"
