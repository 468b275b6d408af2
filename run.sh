#!/usr/bin/env bash
# The run command: builds kestrino (installing cmake, g++ and nlohmann-json when missing) and
# runs it. Without arguments it shows the tool on a generated sample file:
# "D3->D700", then "D700->D3" on the same file. With arguments it runs
# kestrino on them, for example: ./run.sh '/photos/*.nef' D700
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"${here}/scripts/install_packages.sh" cmake make g++ nlohmann-json3-dev
cmake -S "${here}" -B "${here}/build/release" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRINO_BUILD_TESTS=OFF >/dev/null
cmake --build "${here}/build/release" -j"$(nproc)" >/dev/null
if [ $# -gt 0 ]; then
  exec "${here}/build/release/kestrino" "$@"
fi
demo="${here}/build/demo"
mkdir -p "${demo}"
cd "${demo}"
"${here}/build/release/kestrino_make_sample_nef" sample.nef
echo "\$ kestrino sample.nef"
"${here}/build/release/kestrino" sample.nef
echo "\$ kestrino sample.nef"
"${here}/build/release/kestrino" sample.nef
