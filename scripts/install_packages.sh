#!/usr/bin/env bash
# Installs the named Debian packages that are missing. Needs root for an
# install; does nothing when everything is there already.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "${package}" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("${package}")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi
[ -n "${KESTRINO_SKIP_APT_UPDATE:-}" ] || apt-get update -qq
# Test stages run side by side: one waits while the other installs.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
  "${missing[@]}" >/dev/null
