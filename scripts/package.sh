#!/usr/bin/env bash
# Builds the release packages, both with CPack, into build/packages/:
#
#   kestrino_<version>_<arch>.deb   the native program, manual page and documents
#   kestrino-<version>-win32.zip    kestrino.exe (32-bit, static), README.txt, LICENSE.txt
#
# The version is project()'s in CMakeLists.txt. Build trees: build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install_packages.sh cmake make g++ gzip file dpkg-dev g++-mingw-w64-i686 nlohmann-json3-dev

# The packages' dates (the change log's) are the last commit's, so that the
# same commit gives the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

out=build/packages
rm -rf build/package "${out}"
mkdir -p "${out}"

# Debian's hardening flags (stack protector, fortified calls, full RELRO,
# bind now), as Debian builds its own packages.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/package/deb -DCMAKE_BUILD_TYPE=Release -DKESTRINO_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build/package/deb -j2 >/dev/null
(cd build/package/deb && cpack -G DEB >/dev/null)

cmake -S . -B build/package/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKESTRINO_BUILD_TESTS=OFF >/dev/null
cmake --build build/package/win32 -j2 >/dev/null
(cd build/package/win32 && cpack -G ZIP >/dev/null)

mv build/package/deb/kestrino_*.deb build/package/win32/kestrino-*.zip "${out}/"
ls -l "${root}/${out}"
