#!/usr/bin/env bash
# The test command: installs what a fresh Debian machine lacks (as root),
# then builds and runs every suite. Any failure fails the whole run.
#
#   ./test.sh                    everything
#   ./test.sh native ...         only the named stages
#   ./test.sh --in-turn ...      one stage after another, each on the whole
#                                machine (its time as when run alone)
#   ./test.sh --lanes ...        in two lanes side by side (below)
#
# Stages: native, windows, sanitizers, fuzz, bench, package.
#
# Every stage keeps two cores busy most of its time. Where there are more,
# the stages run in two lanes side by side: native, sanitizers and bench
# here, with their output as it comes; windows, fuzz and package beside
# them, in a process group of their own, with their output kept in
# build/logs/beside.log and shown when this lane is done. A stage that
# fails ends its lane; a failure here also stops the other lane. On two
# cores the lanes lose: side by side the whole run took 20 min 32 s, one
# stage after another 18 min 48 s (one at a time the stages keep both
# cores four-fifths busy; beside each other the same work took more CPU).
#
# So on fewer cores they run in turn by default, but for one pair: the
# bench's smoke run mostly waits on its slow shares (some 20 s of CPU in
# 40 s) and the package stage keeps one core busy, so the package stage
# goes in the lane beside, started with the bench (--in-turn runs it after
# the bench, as listed). A failure here does not stop it but waits for it:
# it may be inside apt, which a kill would leave half done.
set -euo pipefail
cd "$(dirname "$0")"

in_turn=yes
[ "$(nproc)" -lt 4 ] || in_turn=no
package_beside_bench=yes
case "${1:-}" in
  --in-turn) in_turn=yes; package_beside_bench=no; shift ;;
  --lanes) in_turn=no; shift ;;
esac
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native windows sanitizers fuzz bench package)
for stage in "${stages[@]}"; do
  case "${stage}" in
    native | windows | sanitizers | fuzz | bench | package) ;;
    *) echo "unknown stage: ${stage}" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" = 0 ] && [ -z "${KESTRINO_SKIP_APT_UPDATE:-}" ]; then
  # The Windows stage's 32-bit Wine comes from the i386 architecture; added
  # before the one update, so that no lane updates while the other installs.
  if [[ " ${stages[*]} " == *" windows "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
fi
export KESTRINO_SKIP_APT_UPDATE=1

# Each stage's time goes into the log, so that the next slowdown is seen
# where it happens.
since() { echo "$(((SECONDS - $1) / 60)) min $(((SECONDS - $1) % 60)) s"; }

# The CPU time of every child process this script has waited for, in whole
# seconds, so that a stage's share of the cores shows whether it waits or
# works. Linux's cutime and cstime: the 14th and 15th fields of
# /proc/PID/stat after the command name.
ticks_per_second="$(getconf CLK_TCK 2>/dev/null || echo 100)"
cpu_seconds() {
  local stat
  stat="$(cat "/proc/$$/stat" 2>/dev/null)" || {
    echo 0
    return
  }
  stat="${stat##*) }"
  awk -v tick="${ticks_per_second}" '{ printf "%d", ($14 + $15) / tick }' <<<"${stat}"
}

# Runs one stage; its status is the stage's.
run_stage() {
  local stage="$1" started=${SECONDS} cpu_started status=0
  cpu_started="$(cpu_seconds)"
  echo "=== ${stage}"
  case "${stage}" in
    native) scripts/test_native.sh || status=$? ;;
    windows) scripts/test_windows.sh || status=$? ;;
    sanitizers)
      # Started as a script's background job or under nohup, the test
      # command inherits SIGINT and SIGQUIT ignored, which no test may depend
      # on: this stage runs so. Not from a terminal, where it would leave the
      # stage deaf to Ctrl-C.
      if [ -t 0 ]; then
        scripts/test_sanitizers.sh || status=$?
      else
        (trap '' INT QUIT && exec scripts/test_sanitizers.sh) || status=$?
      fi
      ;;
    fuzz) scripts/fuzz.sh || status=$? ;;
    bench) bench/run --smoke || status=$? ;;
    package) scripts/test_package.sh || status=$? ;;
  esac
  local cpu=$(($(cpu_seconds) - cpu_started))
  if [ "${status}" = 0 ]; then
    echo "=== ${stage} passed in $(since "${started}") (CPU $((cpu / 60)) min $((cpu % 60)) s)"
  else
    echo "=== ${stage} FAILED after $(since "${started}") (CPU $((cpu / 60)) min $((cpu % 60)) s)"
  fi
  return "${status}"
}

started_all=${SECONDS}
here=()
beside=()
# The stage of this lane that starts the lane beside; the first, where empty.
beside_with=""
if [ "${in_turn}:${package_beside_bench}" = yes:yes ] && [[ " ${stages[*]} " == *" bench "* ]]; then
  beside_with=bench
fi
for stage in "${stages[@]}"; do
  case "${in_turn}:${beside_with}:${stage}" in
    no::windows | no::fuzz | no::package | yes:bench:package) beside+=("${stage}") ;;
    *) here+=("${stage}") ;;
  esac
done
# With only one lane there is nothing to run beside it.
if [ ${#here[@]} = 0 ]; then
  here=("${beside[@]}")
  beside=()
fi

beside_pid=""
beside_log=build/logs/beside.log
stop_beside() {
  if [ -n "${beside_pid}" ]; then
    kill -TERM -- "-${beside_pid}" 2>/dev/null || true
    wait "${beside_pid}" 2>/dev/null || true
    beside_pid=""
  fi
}
trap stop_beside EXIT
trap 'stop_beside; trap - INT; kill -INT $$' INT
trap 'stop_beside; exit 143' TERM
start_beside() {
  mkdir -p build/logs
  # setsid: a process group of its own, which a failure or a stop here ends
  # whole (its Wine server and emulator with it).
  KESTRINO_LANE_BESIDE=1 setsid ./test.sh --in-turn "${beside[@]}" </dev/null >"${beside_log}" 2>&1 &
  beside_pid=$!
  echo "=== beside this lane: ${beside[*]} (output: ${beside_log}, shown when this lane is done)"
}
[ ${#beside[@]} = 0 ] || [ -n "${beside_with}" ] || start_beside

# Runs this lane's stages one after another, stopping at the first that
# fails, and starts the lane beside with the stage named for it.
run_here() {
  local stage
  for stage in "$@"; do
    if [ ${#beside[@]} -gt 0 ] && [ "${stage}" = "${beside_with}" ] && [ -z "${beside_pid}" ]; then
      start_beside
    fi
    run_stage "${stage}" || return 1
  done
}

status=0
run_here "${here[@]}" || status=1

if [ -n "${beside_pid}" ]; then
  if [ "${status}" = 0 ] || [ -n "${beside_with}" ]; then
    beside_status=0
    wait "${beside_pid}" || beside_status=$?
    beside_pid=""
    [ "${beside_status}" = 0 ] || status=1
  else
    stop_beside
  fi
  echo "=== the lane beside: ${beside[*]}"
  cat "${beside_log}"
fi

if [ "${status}" != 0 ]; then
  echo "=== FAILED after $(since "${started_all}")"
  exit 1
fi
echo "=== all stages passed in $(since "${started_all}"): ${stages[*]}"
# The lane beside says so only to the run that started it.
[ -n "${KESTRINO_LANE_BESIDE:-}" ] || echo "stages: ${#stages[@]} passed, 0 failed"
