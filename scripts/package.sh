#!/usr/bin/env bash
# Builds the release packages, both with CPack, into build/packages/:
#
#   kestrino_<version>_<arch>.deb   the native program, manual page and documents
#   kestrino-<version>-win32.zip    kestrino.exe (32-bit, static), README.txt, LICENSE.txt
#
# The version is project()'s in CMakeLists.txt. CPack works in build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install_packages.sh gzip file dpkg-dev

# The packages' dates (the change log's) are the last commit's, so that the
# same commit gives the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

out=build/packages
rm -rf build/package "${out}"
mkdir -p "${out}" build/package

# The .deb holds the program that the native stage tests (scripts/
# build_native.sh: Debian's hardening flags), the .zip the one that runs in
# the Windows stage's tests (scripts/build_windows.sh); where those stages
# ran first, nothing is built again. CPack packs what the trees install,
# into folders of its own.
scripts/build_native.sh kestrino kestrino_documents kestrino_make_sample_nef
cpack --config build/native/CPackConfig.cmake -G DEB -B build/package/deb >/dev/null
scripts/build_windows.sh kestrino
cpack --config build/windows/CPackConfig.cmake -G ZIP -B build/package/win32 >/dev/null

mv build/package/deb/kestrino_*.deb build/package/win32/kestrino-*.zip "${out}/"
ls -l "${root}/${out}"
