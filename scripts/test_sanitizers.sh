#!/usr/bin/env bash
# Builds the program and the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (GoogleTest included, since it is built from
# source with the same flags) and runs it through CTest. Any sanitizer report
# ends the process that makes it, and so fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_packages.sh cmake make g++ googletest

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="${flags}" -DCMAKE_EXE_LINKER_FLAGS="${flags}" >/dev/null
cmake --build build/asan -j2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir build/asan --output-on-failure --no-tests=error
