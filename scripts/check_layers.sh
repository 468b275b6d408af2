#!/usr/bin/env bash
# The include rule of the house: the layers are driver -> walk -> flight ->
# journal -> swap -> tiff -> platform, and every include runs down (or stays
# in its layer). Fails,
# naming both files, where a file of a lower layer includes one of a higher
# one, so that no layer comes to depend on one above it unseen.
#
#   scripts/check_layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    platform) echo 0 ;;
    tiff) echo 1 ;;
    swap) echo 2 ;;
    journal) echo 3 ;;
    flight) echo 4 ;;
    walk) echo 5 ;;
    driver) echo 6 ;;
    *) echo "" ;;
  esac
}

status=0
for file in src/*/*.h src/*/*.cc; do
  layer="$(basename "$(dirname "${file}")")"
  own="$(rank "${layer}")"
  if [ -z "${own}" ]; then
    echo "check_layers: ${file} is in no layer (platform, tiff, swap, journal, flight, walk, driver)" >&2
    status=1
    continue
  fi
  while IFS= read -r included; do
    target="${included%%/*}"
    theirs="$(rank "${target}")"
    [ -n "${theirs}" ] || continue
    if [ "${theirs}" -gt "${own}" ]; then
      echo "check_layers: ${file} (${layer}) includes ${included} (${target}), a layer above it" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "${file}")
done
[ "${status}" = 0 ] && echo "check_layers: every include runs down"
exit "${status}"
