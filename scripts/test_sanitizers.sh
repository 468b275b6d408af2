#!/usr/bin/env bash
# Builds the program and the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (GoogleTest included, since it is built from
# source with the same flags) and runs it through CTest; then the tests of
# files worked on side by side, built with ThreadSanitizer. Any sanitizer
# report ends the process that makes it, and so fails its test.
#
# Built with clang, whose sanitizer builds take half the time of g++'s here
# and whose UndefinedBehaviorSanitizer checks more (pointer arithmetic that
# overflows or starts from null); the native stage builds with g++, so both
# compilers' warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_packages.sh cmake make clang libclang-rt-14-dev googletest nlohmann-json3-dev

# Optimized as RelWithDebInfo is, with the line tables a sanitizer's stack
# trace names lines from but no more debugging information: the same code,
# built sooner.
optimized="-O2 -g1 -DNDEBUG"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${optimized}" \
  -DCMAKE_CXX_FLAGS="${flags}" -DCMAKE_EXE_LINKER_FLAGS="${flags}" >/dev/null
cmake --build build/asan -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir build/asan --output-on-failure --no-tests=error -j"$(nproc)"

# Files side by side, under ThreadSanitizer: the tests that run several
# files at once over the fake platform, and the built program (itself built
# with the sanitizer) on real files with many jobs, stopped by signals.
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${optimized}" \
  -DCMAKE_CXX_FLAGS="${flags}" -DCMAKE_EXE_LINKER_FLAGS="${flags}" >/dev/null
cmake --build build/tsan -j"$(nproc)" --target kestrino kestrino_threaded_tests kestrino_posix_tests \
  kestrino_interrupted_runs_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
export KESTRINO_PROGRAM="$(pwd)/build/tsan/kestrino"
threaded='FilesInFlight*:*KestrinoMain*:ProcessPattern*:*StopRequest*:StopSignal*:*ModelValueType*:*Walk*:JsonReport*:DryRun*:Undo*:JournalFailure*:JournalWriter*:TimesRecheck*:SharedTimes*'
# The threaded tests' program must hold every unit test these names choose:
# a new test file with such tests belongs in it too. chosen PROGRAM prints
# the program's chosen tests as sorted Suite.Test lines.
chosen() {
  "$1" --gtest_list_tests --gtest_filter="${threaded}" |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' | sort
}
if ! diff <(chosen build/asan/tests/kestrino_unit_tests) \
  <(chosen build/tsan/tests/kestrino_threaded_tests); then
  echo "kestrino_threaded_tests lacks the unit tests above (tests/CMakeLists.txt)" >&2
  exit 1
fi
# Side by side, as CTest runs the other suites: the stopped runs take the
# longest, mostly waiting on the program they start, so they go in two
# halves (GoogleTest's shards). Each one's output is shown when all are done.
logs="build/tsan/logs"
rm -rf "${logs}"
mkdir -p "${logs}"
pids=()
run_logged() {
  local name="$1"
  shift
  "$@" >"${logs}/${name}.log" 2>&1 &
  pids+=($!)
}
run_logged threaded build/tsan/tests/kestrino_threaded_tests --gtest_filter="${threaded}"
run_logged posix build/tsan/tests/kestrino_posix_tests
for shard in 0 1; do
  run_logged "interrupted_runs_${shard}" env GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX="${shard}" \
    build/tsan/tests/kestrino_interrupted_runs_tests
done
failed=()
names=(threaded posix interrupted_runs_0 interrupted_runs_1)
for i in "${!pids[@]}"; do
  wait "${pids[${i}]}" || failed+=("${names[${i}]}")
done
for name in "${names[@]}"; do
  echo "--- ThreadSanitizer: ${name}"
  cat "${logs}/${name}.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed under ThreadSanitizer: ${failed[*]}" >&2
  exit 1
fi
