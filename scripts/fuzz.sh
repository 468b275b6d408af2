#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehavior-
# Sanitizer, writes their seed corpora with the project's TIFF builder and
# runs each target for a bounded time. Any crash, leak, sanitizer report,
# timeout or memory overrun fails the run.
#
#   scripts/fuzz.sh                      every target, 60 s of a core each
#   KESTRINO_FUZZ_SECONDS=3600 scripts/fuzz.sh process_file
#
# Targets: tiff_read, process_file, journal_read. Corpora, logs and crash artifacts stay
# under build/fuzz; a later run goes on from the corpus the last one left.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KESTRINO_FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tiff_read process_file journal_read)

scripts/install_packages.sh cmake make clang libclang-rt-14-dev nlohmann-json3-dev
build=build/fuzz
# With the line tables a crash's stack trace names lines from, and no more
# debugging information: the same code, built sooner.
cmake -S . -B "${build}" -DKESTRINO_FUZZ=ON -DKESTRINO_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "${build}" -j2 >/dev/null

rm -rf "${build}/seeds"
mkdir -p "${build}/seeds/tiff_read" "${build}/seeds/process_file" "${build}/seeds/journal_read"
"${build}/fuzz/kestrino_make_seeds" "${build}/seeds/tiff_read" "${build}/seeds/process_file"
"${build}/fuzz/kestrino_make_journal_seeds" "${build}/seeds/journal_read"
# Journals of the earlier format, which has no checksums: a run of two
# changes, one name not UTF-8, and an undo that names the journal it took
# back.
header='{"kestrino_journal":1,"version":"1.0","started":"2026-01-02T03:04:05.000006Z","cwd":"/home/p","command":["kestrino","*.nef","D700"]'
change='{"path":"/home/p/a.nef","size":9122,"fingerprint":"83339722cdb57d47","offset":483,"before":"330000","after":"373030"}'
printf '%s}\n%s\n%s\n' "${header}" "${change}" \
  '{"path":"/home/p/\ufffd.nef","path_hex":"2f686f6d652f702fff2e6e6566","size":2147483648,"fingerprint":"0000000000000000","offset":7,"before":"373030","after":"330000"}' \
  >"${build}/seeds/journal_read/run.jsonl"
printf '%s,"undoes":"/home/p/.local/state/kestrino/kestrino-20260102-030405-000006-00.jsonl"}\n%s\n' \
  "${header}" "${change}" >"${build}/seeds/journal_read/undo.jsonl"

# ASan's quarantine would otherwise keep up to 256 MiB of freed memory alive,
# and its allocator keeps freed pages: both count against the RSS limit,
# whatever the code under test does. A 1 MiB quarantine still catches a use
# right after a free. Inputs stay within 16 KiB (the seeds are under 9 KiB),
# so a corpus that grew in earlier runs does not raise the fuzzer's own
# buffers either.
# libFuzzer's own tables and corpus take some 25 MiB, and more as the corpus
# grows: the journal reader's, over text, grew by 7,600 inputs in 20 s and
# passed 64 MiB. The process may hold 128 MiB; any one allocation above
# 16 MiB, which no input of 16 KiB calls for, fails the run as before.
asan="quarantine_size_mb=1:malloc_context_size=8:allocator_release_to_os_interval_ms=500"
export ASAN_OPTIONS="${asan}:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# Each target gets the fuzzing it always did, the given seconds of a core,
# and all of them run side by side. Where there are fewer cores than
# targets, each runs that much longer on its share of them (three on two
# cores: 90 s each, two-thirds of a core each), rather than the last one
# running alone beside an idle core. libFuzzer's time limit is the clock's.
fuzz_one() {
  local target="$1" binary="${build}/fuzz/kestrino_$1_fuzzer"
  local corpus="${build}/corpus/$1" artifacts="${build}/artifacts/$1" log="${build}/$1.log"
  local dict=fuzz/kestrino.dict status=0
  [ "${target}" != journal_read ] || dict=fuzz/journal.dict
  mkdir -p "${corpus}" "${artifacts}"
  "${binary}" "${corpus}" "${build}/seeds/${target}" \
    -max_total_time="${seconds}" -rss_limit_mb=128 -malloc_limit_mb=16 -timeout=1 -max_len=16384 \
    -dict="${dict}" -artifact_prefix="${artifacts}/" \
    -print_final_stats=1 >"${log}" 2>&1 || status=$?
  echo "${status}" >"${log}.status"
}

for target in "${targets[@]}"; do
  if [ ! -x "${build}/fuzz/kestrino_${target}_fuzzer" ]; then
    echo "unknown fuzz target: ${target}" >&2
    exit 2
  fi
done
cores="$(nproc)"
if [ "${#targets[@]}" -gt "${cores}" ]; then
  # Rounded up, so that no target gets less.
  seconds=$(((seconds * ${#targets[@]} + cores - 1) / cores))
fi
together=""
[ "${#targets[@]}" = 1 ] || together="${#targets[@]} side by side on ${cores} cores; "
for target in "${targets[@]}"; do
  echo "--- fuzzing ${target} for ${seconds} s (${together}log: ${build}/${target}.log)"
  rm -f "${build}/${target}.log.status"
  fuzz_one "${target}" &
done
wait

failed=()
for target in "${targets[@]}"; do
  log="${build}/${target}.log"
  artifacts="${build}/artifacts/${target}"
  status="$(cat "${log}.status" 2>/dev/null || echo "no status")"
  echo "--- ${target}"
  grep -E '^(stat::|Done )' "${log}" || true
  if [ "${status}" != 0 ] || grep -qE 'ERROR: |SUMMARY: |runtime error:' "${log}"; then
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
