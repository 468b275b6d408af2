#!/usr/bin/env bash
# The soak: runs the native suite many times in a row and the Windows suite
# a few times, optionally with every core kept busy, and names each test
# that failed even once. A test that fails one run in twenty fails CI one
# submission in twenty; this finds it before CI does. Run it before
# submitting a change to files in flight, the walk or the fake platform.
#
#   scripts/soak_tests.sh [--native N] [--windows M] [--busy]
#
#   --native N    native rounds (default 20; 0 leaves the native suite out)
#   --windows M   Windows rounds, in one Wine prefix (default 3; 0
#                 leaves the Windows suite out)
#   --busy        one busy loop per core for the whole soak, as a loaded CI
#                 machine would be
#
# Logs go to build/soak/. Exits with 0 when every round of every suite
# passed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

native=20
windows=3
busy=no
usage() {
  echo "usage: scripts/soak_tests.sh [--native N] [--windows M] [--busy]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --native) [ $# -gt 1 ] || usage; native="$2"; shift ;;
    --windows) [ $# -gt 1 ] || usage; windows="$2"; shift ;;
    --busy) busy=yes ;;
    *) usage ;;
  esac
  shift
done
case "${native}${windows}" in *[!0-9]*) usage ;; esac

logs=build/soak
mkdir -p "${logs}"
loops=()
stop_loops() {
  [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true
}
trap stop_loops EXIT
if [ "${busy}" = yes ]; then
  for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    loops+=($!)
  done
  echo "soak: ${#loops[@]} busy loops"
fi

# The names that failed in a log, once per round: GoogleTest's failed tests,
# and CTest's failed programs (a crash, a guard's end) as "program (why)".
failures_in() {
  python3 - "$1" <<'EOF'
import re, sys
rounds, current = {}, 1
in_ctest_list = False
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"=== round (\d+) of", line)
    if m:
        current = int(m.group(1))
        continue
    m = re.search(r"\[  FAILED  \] ([A-Za-z_][\w/.]*)", line)
    if m:
        rounds.setdefault(m.group(1), set()).add(current)
    if "The following tests FAILED:" in line:
        in_ctest_list = True
        continue
    if in_ctest_list:
        m = re.match(r"\s+\d+ - (\S+) \((.*)\)", line)
        if m:
            rounds.setdefault(f"{m.group(1)} ({m.group(2)})", set()).add(current)
        else:
            in_ctest_list = False
for name, seen in sorted(rounds.items()):
    print(f"{name}: failed in {len(seen)} round(s)")
EOF
}

status=0
report=()
run_suite() {
  local name="$1" rounds="$2" script="$3"
  [ "${rounds}" -gt 0 ] || return 0
  local log="${logs}/${name}.log"
  echo "soak: ${name}, ${rounds} round(s); log in ${log}"
  if KESTRINO_CTEST_ROUNDS="${rounds}" "${script}" >"${log}" 2>&1; then
    report+=("${name}: ${rounds} round(s), every test passed")
    return 0
  fi
  status=1
  local failed
  failed="$(failures_in "${log}")"
  [ -n "${failed}" ] || failed="(no test named: the suite did not run; see ${log})"
  report+=("${name}: ${rounds} round(s), failures:" "${failed}")
}

run_suite native "${native}" scripts/test_native.sh
run_suite windows "${windows}" scripts/test_windows.sh
stop_loops
loops=()

echo "=== soak"
printf '%s\n' "${report[@]}"
exit "${status}"
