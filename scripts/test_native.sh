#!/usr/bin/env bash
# Builds the native program and its tests and runs them through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_packages.sh cmake make g++ googletest nlohmann-json3-dev
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$(nproc)"
ctest --test-dir build/native --output-on-failure --no-tests=error
