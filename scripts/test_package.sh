#!/usr/bin/env bash
# Builds the release packages (scripts/package.sh) and checks them as a user
# meets them, as root:
#
#   the manual page:  mandoc -T lint and groff -ww report nothing;
#   the .deb:         name and version from project(), its files, a Depends
#                     naming the package of every shared library the program
#                     needs, lintian without errors; then installed with
#                     apt-get, run from PATH on a generated sample (D3->D700
#                     and back, exit status 0, the file's bytes back as they
#                     were), found by man -w, and purged;
#   the zip:          exactly kestrino.exe, README.txt and LICENSE.txt at its
#                     top, CR LF text, an exe importing system DLLs only.
#
# The machine is left as it was found: the package, and whatever apt-get
# installed along with it, is purged again however the checks end. A
# kestrino package that was installed before is left alone, and the stage
# fails instead of replacing it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
trap 'echo "FAILED: line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

if [ "$(id -u)" != 0 ]; then
  fail "installing the package needs root"
fi
case "$(dpkg-query -W -f='${Status}' kestrino 2>/dev/null || true)" in
  "" | *" not-installed") ;;
  *) fail "dpkg knows a kestrino package already; purge it first (apt-get purge kestrino)" ;;
esac
scripts/install_packages.sh apt dpkg binutils lintian man-db mandoc groff-base unzip

version="$(sed -n 's/^project(kestrino VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)"
[ -n "${version}" ] || fail "no version in CMakeLists.txt's project()"
deb_name="kestrino_${version}_$(dpkg --print-architecture).deb"
zip_name="kestrino-${version}-win32.zip"
work="$(mktemp -d)"
installing=no
extra=()
cleanup() {
  if [ "${installing}" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 kestrino "${extra[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "${work}"
}
trap cleanup EXIT

echo "--- manual page"
lint="$(mandoc -T lint kestrino.1 2>&1)" || true
[ -z "${lint}" ] || fail "mandoc -T lint kestrino.1: ${lint}"
lint="$(groff -ww -z -man kestrino.1 2>&1)" || true
[ -z "${lint}" ] || fail "groff -ww -z -man kestrino.1: ${lint}"

echo "--- building the packages"
scripts/package.sh
built="$(cd build/packages && ls -A | sort | tr '\n' ' ')"
[ "${built}" = "$(printf '%s\n' "${deb_name}" "${zip_name}" | sort | tr '\n' ' ')" ] ||
  fail "build/packages holds '${built}', not ${deb_name} and ${zip_name}"
deb="./build/packages/${deb_name}"
zip="build/packages/${zip_name}"

echo "--- ${deb_name}"
[ "$(dpkg-deb -f "${deb}" Package)" = kestrino ] || fail "package name"
[ "$(dpkg-deb -f "${deb}" Version)" = "${version}" ] || fail "package version"
[ -n "$(dpkg-deb -f "${deb}" Description)" ] || fail "no description"
dpkg-deb -x "${deb}" "${work}/deb"
for file in usr/bin/kestrino usr/share/man/man1/kestrino.1.gz usr/share/doc/kestrino/copyright; do
  [ -f "${work}/deb/${file}" ] || fail "${deb_name} lacks /${file}"
done
cmp -s "${work}/deb/usr/share/doc/kestrino/copyright" LICENSE || fail "copyright is not LICENSE"
cmp -s <(gzip -dc "${work}/deb/usr/share/man/man1/kestrino.1.gz") kestrino.1 ||
  fail "the packaged manual page is not kestrino.1"
depends="$(dpkg-deb -f "${deb}" Depends)"
for library in $(objdump -p "${work}/deb/usr/bin/kestrino" | sed -n 's/^ *NEEDED *//p'); do
  # The file the loader finds, by the name dpkg knows it by (/usr merged or not).
  path="$(ldd "${work}/deb/usr/bin/kestrino" | awk -v name="${library}" '$1 == name { print $3 }')"
  owner=""
  for candidate in "${path}" "/usr${path}" "${path#/usr}"; do
    [ -n "${owner}" ] || owner="$( (dpkg -S "${candidate}" 2>/dev/null || true) | sed -n '1s/[:,].*//p')"
  done
  [ -n "${owner}" ] || fail "no package holds ${library}"
  tr ',|' '\n\n' <<<"${depends}" | sed 's/^ *//; s/ .*//' | grep -qxF "${owner}" ||
    fail "Depends '${depends}' lacks ${owner}, which holds ${library}"
done
echo "Depends: ${depends}"
lintian --fail-on error "${deb}" 2>/dev/null || fail "lintian reports errors"

echo "--- installing ${deb_name}"
# Whatever apt-get would install besides kestrino is purged again with it.
while read -r package; do
  [ "${package}" = kestrino ] || extra+=("${package}")
done < <(apt-get -s install --no-install-recommends "${deb}" 2>/dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p')
installing=yes
# Minimal images tell dpkg to leave manual pages out; this one is checked.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
  -o Dpkg::Options::=--path-include=/usr/share/man/man1/kestrino.1.gz "${deb}" >/dev/null

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
[ "$(command -v kestrino)" = /usr/bin/kestrino ] || fail "kestrino is not /usr/bin/kestrino"
# The runs' journals go to a state folder of the stage's own, never into the
# real home.
export XDG_STATE_HOME="${work}/state"
mkdir "${work}/run"
build/native/kestrino_make_sample_nef "${work}/run/sample.nef"
cp -p "${work}/run/sample.nef" "${work}/original.nef"
# Runs kestrino in the sample's directory; REQUIRES exit status 0 and the
# output EXPECTED with one line end.
#   run EXPECTED ARGUMENT...
run() {
  local expected="$1" status=0
  shift
  (cd "${work}/run" && kestrino "$@") >"${work}/output" || status=$?
  [ "${status}" = 0 ] || fail "kestrino $*: exit status ${status}"
  cmp -s "${work}/output" <(printf '%s\n' "${expected}") ||
    fail "kestrino $*: printed '$(cat -A "${work}/output")'"
  echo "kestrino $*: ${expected}"
}
run "kestrino ${version}" --version
(cd "${work}/run" && kestrino --help) >"${work}/output" || fail "kestrino --help failed"
[ "$(head -n 1 "${work}/output")" = "Kestrino filename [D3 | D700]" ] &&
  grep -q -- "--jobs N" "${work}/output" &&
  [ "$(tail -n 1 "${work}/output")" = "See the manual page: man kestrino" ] ||
  fail "kestrino --help: printed '$(cat -A "${work}/output")'"
echo "kestrino --help: the usage line, the options and the manual page"
run "sample.nef D3->D700" sample.nef
cmp -s "${work}/run/sample.nef" "${work}/original.nef" && fail "the model was not changed"
run "sample.nef D700->D3" sample.nef D3
cmp "${work}/run/sample.nef" "${work}/original.nef" || fail "D3->D700->D3 did not give back the file"
journals="$(find "${XDG_STATE_HOME}/kestrino" -name 'kestrino-*.jsonl' 2>/dev/null | wc -l)"
[ "${journals}" = 2 ] || fail "the two runs left ${journals} journals in the state folder, not 2"
echo "the two runs' journals: in the state folder"
[ "$(man -w kestrino)" = /usr/share/man/man1/kestrino.1.gz ] || fail "man -w kestrino: $(man -w kestrino 2>&1)"
warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -Tutf8 -Z kestrino 2>&1 >/dev/null)" || true
[ -z "${warnings}" ] || fail "man kestrino: ${warnings}"
echo "man -w kestrino: $(man -w kestrino)"

echo "--- removing kestrino"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 kestrino "${extra[@]}" >/dev/null
installing=no
if dpkg-query -W -f='${Status}' kestrino 2>/dev/null | grep -q ' installed$' ||
  [ -e /usr/bin/kestrino ]; then
  fail "kestrino is still installed"
fi

echo "--- ${zip_name}"
listed="$(unzip -Z1 "${zip}" | sort | tr '\n' ' ')"
[ "${listed}" = "LICENSE.txt README.txt kestrino.exe " ] ||
  fail "${zip_name} holds '${listed}', not LICENSE.txt README.txt kestrino.exe"
unzip -q "${zip}" -d "${work}/zip"
for text in README LICENSE; do
  source="${text}"
  [ "${text}" = README ] && source=README.md
  cmp -s <(sed 's/$/\r/' "${source}") "${work}/zip/${text}.txt" ||
    fail "${text}.txt is not ${source} with CR LF line ends"
done
objdump -f "${work}/zip/kestrino.exe" | grep -q 'file format pei-i386' ||
  fail "kestrino.exe is not a 32-bit Windows program"
# The application manifest: a resource of type 24 (RT_MANIFEST), declaring
# UTF-8 as the code page and long-path awareness.
# objdump indents the resource types' entries by three blanks.
objdump -p "${work}/zip/kestrino.exe" | grep -qE '^[0-9a-f]+   Entry: ID: 0x000018,' ||
  fail "kestrino.exe embeds no application manifest (resource type 24)"
for setting in '>UTF-8</activeCodePage>' '>true</longPathAware>'; do
  grep -qF "${setting}" "${work}/zip/kestrino.exe" || fail "kestrino.exe's manifest lacks ${setting}"
done
# The DLLs every Windows installation has; MinGW's own (libstdc++-6.dll,
# libgcc_s_dw2-1.dll, libwinpthread-1.dll) are not among them.
system_dlls=" advapi32.dll kernel32.dll msvcrt.dll ntdll.dll shell32.dll user32.dll ws2_32.dll "
imports="$(objdump -p "${work}/zip/kestrino.exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')"
[ -n "${imports}" ] || fail "kestrino.exe imports nothing: objdump could not read it"
for dll in ${imports}; do
  [[ "${system_dlls}" == *" ${dll} "* ]] || fail "kestrino.exe needs ${dll}, not a system DLL"
done
echo "kestrino.exe imports: $(echo ${imports})"
echo "package checks passed: ${deb_name}, ${zip_name}"
