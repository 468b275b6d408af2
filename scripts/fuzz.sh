#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehavior-
# Sanitizer, writes their seed corpora with the project's TIFF builder and
# runs each target for a bounded time. Any crash, leak, sanitizer report,
# timeout or memory overrun fails the run.
#
#   scripts/fuzz.sh                      every target, 60 s each
#   KESTRINO_FUZZ_SECONDS=3600 scripts/fuzz.sh process_file
#
# Targets: tiff_read, process_file. Corpora, logs and crash artifacts stay
# under build/fuzz; a later run goes on from the corpus the last one left.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KESTRINO_FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tiff_read process_file)

scripts/install_packages.sh cmake make clang libclang-rt-14-dev nlohmann-json3-dev
build=build/fuzz
cmake -S . -B "${build}" -DKESTRINO_FUZZ=ON -DKESTRINO_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "${build}" -j2 >/dev/null

rm -rf "${build}/seeds"
mkdir -p "${build}/seeds/tiff_read" "${build}/seeds/process_file"
"${build}/fuzz/kestrino_make_seeds" "${build}/seeds/tiff_read" "${build}/seeds/process_file"

# ASan's quarantine would otherwise keep up to 256 MiB of freed memory alive,
# and its allocator keeps freed pages: both count against the RSS limit,
# whatever the code under test does. libFuzzer's own tables take some 25 MiB
# of the 64; a 1 MiB quarantine still catches a use right after a free.
# Inputs stay within 16 KiB (the seeds are under 9 KiB), so a corpus that
# grew in earlier runs does not raise the fuzzer's own buffers either.
asan="quarantine_size_mb=1:malloc_context_size=8:allocator_release_to_os_interval_ms=500"
export ASAN_OPTIONS="${asan}:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

failed=()
for target in "${targets[@]}"; do
  binary="${build}/fuzz/kestrino_${target}_fuzzer"
  if [ ! -x "${binary}" ]; then
    echo "unknown fuzz target: ${target}" >&2
    exit 2
  fi
  corpus="${build}/corpus/${target}"
  artifacts="${build}/artifacts/${target}"
  log="${build}/${target}.log"
  mkdir -p "${corpus}" "${artifacts}"
  echo "--- fuzzing ${target} for ${seconds} s (log: ${log})"
  status=0
  "${binary}" "${corpus}" "${build}/seeds/${target}" \
    -max_total_time="${seconds}" -rss_limit_mb=64 -timeout=1 -max_len=16384 \
    -dict=fuzz/kestrino.dict -artifact_prefix="${artifacts}/" \
    -print_final_stats=1 >"${log}" 2>&1 || status=$?
  grep -E '^(stat::|Done )' "${log}" || true
  if [ "${status}" -ne 0 ] || grep -qE 'ERROR: |SUMMARY: |runtime error:' "${log}"; then
    echo "FAILED: ${target} (exit ${status}); the end of ${log}:" >&2
    tail -n 60 "${log}" >&2
    ls -l "${artifacts}" >&2 || true
    failed+=("${target}")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
