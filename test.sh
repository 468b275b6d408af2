#!/usr/bin/env bash
# The test command: installs what a fresh Debian machine lacks (as root),
# then builds and runs every suite. Any failure fails the whole run.
#
#   ./test.sh              everything
#   ./test.sh native ...   only the named stages
#
# Stages: native, windows, sanitizers, fuzz, bench, package.
set -euo pipefail
cd "$(dirname "$0")"

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native windows sanitizers fuzz bench package)

if [ "$(id -u)" = 0 ] && [ -z "${KESTRINO_SKIP_APT_UPDATE:-}" ]; then
  apt-get update -qq
fi
export KESTRINO_SKIP_APT_UPDATE=1

# Each stage's time goes into the log, so that the next slowdown is seen
# where it happens.
since() { echo "$(((SECONDS - $1) / 60)) min $(((SECONDS - $1) % 60)) s"; }
started_all=${SECONDS}
for stage in "${stages[@]}"; do
  echo "=== ${stage}"
  started=${SECONDS}
  case "${stage}" in
    native) scripts/test_native.sh ;;
    windows) scripts/test_windows.sh ;;
    sanitizers)
      # Started as a script's background job or under nohup, the test
      # command inherits SIGINT and SIGQUIT ignored, which no test may depend
      # on: this stage runs so. Not from a terminal, where it would leave the
      # stage deaf to Ctrl-C.
      if [ -t 0 ]; then
        scripts/test_sanitizers.sh
      else
        (trap '' INT QUIT && exec scripts/test_sanitizers.sh)
      fi
      ;;
    fuzz) scripts/fuzz.sh ;;
    bench) bench/run --smoke ;;
    package) scripts/test_package.sh ;;
    *) echo "unknown stage: ${stage}" >&2; exit 2 ;;
  esac
  echo "=== ${stage} passed in $(since "${started}")"
done
echo "=== all stages passed in $(since "${started_all}"): ${stages[*]}"
echo "stages: ${#stages[@]} passed, 0 failed"
