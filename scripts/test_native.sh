#!/usr/bin/env bash
# Builds the native program and its tests and runs them through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
# strace shows the test of the journal's order the system calls of a run;
# Samba and the FUSE client smbnetfs give the share test a real SMB share.
scripts/install_packages.sh strace samba smbnetfs fuse3
scripts/build_native.sh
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
