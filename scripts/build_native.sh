#!/usr/bin/env bash
# Builds the native tree, build/native, with g++: every target, or only the
# named ones.
#
#   scripts/build_native.sh                    the program and every test
#   scripts/build_native.sh kestrino ...       only these targets
#
# One program for all: the native stage tests it, the package stage packs it
# into the .deb, the bench measures it. So it is built as Debian builds its
# own packages (its hardening flags: stack protector, fortified calls, full
# RELRO, bind now), optimized, with the line tables a crash's backtrace
# names lines from and no more debugging information. Stages that run side
# by side take turns on the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_packages.sh cmake make g++ dpkg-dev googletest nlohmann-json3-dev

# The build tree lies in a folder only its owner may enter, as a clone under
# /root does: a test that runs the program as another user must arrange for
# that user to reach it.
mkdir -p build/native
chmod 0700 build/native
exec 9>build/native.lock
flock 9

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The .deb's change log is dated when the tree is configured: with the last
# commit's time, so that the same commit gives the same package whichever
# stage configured the tree.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "${target}")
done
cmake --build build/native -j"$(nproc)" "${targets[@]}"
