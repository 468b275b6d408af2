#!/usr/bin/env bash
# Builds the native program and its tests and runs them through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
# strace shows the test of the journal's order the system calls of a run;
# Samba and the FUSE client smbnetfs give the share test a real SMB share.
scripts/install_packages.sh cmake make g++ googletest nlohmann-json3-dev strace samba smbnetfs fuse3
# The build tree lies in a folder only its owner may enter, as a clone under
# /root does: a test that runs the program as another user must arrange for
# that user to reach it.
mkdir -p build/native
chmod 0700 build/native
# Optimized as RelWithDebInfo is, with the line tables that a crash's
# backtrace names lines from: the same code, built in two thirds of the time
# of full debugging information.
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build/native -j"$(nproc)"
# KESTRINO_CTEST_ROUNDS runs the suite that many times in a row (the soak,
# scripts/soak_tests.sh), going on after a failing round; the stage fails
# when any round failed.
rounds="${KESTRINO_CTEST_ROUNDS:-1}"
status=0
for ((round = 1; round <= rounds; ++round)); do
  [ "${rounds}" = 1 ] || echo "=== round ${round} of ${rounds}"
  ctest --test-dir build/native --output-on-failure --no-tests=error -j"$(nproc)" || status=1
done
exit "${status}"
