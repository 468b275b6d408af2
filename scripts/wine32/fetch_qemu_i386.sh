#!/usr/bin/env bash
# Prints the path of a qemu-i386, QEMU's user-mode emulator of a 32-bit x86
# CPU, that runs 32-bit Wine; fetches one into DIR when the system's own
# package is too old.
#
#   fetch_qemu_i386.sh DIR
#
# QEMU 7.2, Debian 12's, starts Wine but breaks the making of its prefix
# (wineboot ends without C:\windows); QEMU 10 makes it and runs every test.
# Where the system's qemu-user package is older than 10, the release's
# backports hold a newer one: apt downloads it with sources, lists and cache
# of its own under DIR, checked against Debian's archive keys as any
# download, and only its static qemu-i386 is kept, as DIR/qemu-i386. The
# system's sources, lists and packages are left as they are. The download
# (about 60 MB) is made once while DIR keeps the program.
set -euo pipefail
if [ $# != 1 ]; then
  echo "usage: fetch_qemu_i386.sh DIR" >&2
  exit 2
fi
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
wanted_major=10

# The major version a qemu-i386 says it is, or 0.
major_of() {
  "$1" --version 2>/dev/null | sed -n '1s/^qemu-i386 version \([0-9]*\)\..*/\1/p' | grep . || echo 0
}

if [ -x "${dir}/qemu-i386" ] && [ "$(major_of "${dir}/qemu-i386")" -ge "${wanted_major}" ]; then
  echo "${dir}/qemu-i386"
  exit 0
fi

# The system's own, where it is new enough (Debian 13 and later).
candidate="$(apt-cache policy qemu-user 2>/dev/null | sed -n 's/^ *Candidate: \([0-9]*:\)\{0,1\}\([0-9]*\)\..*/\2/p')"
if [ -n "${candidate}" ] && [ "${candidate}" -ge "${wanted_major}" ]; then
  scripts_dir="$(cd "$(dirname "$0")/.." && pwd)"
  "${scripts_dir}/install_packages.sh" qemu-user >&2
  echo /usr/bin/qemu-i386
  exit 0
fi

# The release's backports, from the archive the system's sources name.
# shellcheck source=/dev/null
. /etc/os-release
codename="${VERSION_CODENAME:?/etc/os-release names no release}"
# shellcheck disable=SC2016 # $(REPO_URI) is apt's field, not the shell's.
archive="$(apt-get indextargets --format '$(REPO_URI)' "Codename: ${codename}" 'Label: Debian' \
  'Identifier: Packages' | head -n 1)"
if [ -z "${archive}" ]; then
  echo "fetch_qemu_i386.sh: the system's apt sources name no Debian archive for ${codename}" >&2
  exit 1
fi
apt_dir="${dir}/apt"
rm -rf "${apt_dir}"
mkdir -p "${apt_dir}/lists/partial" "${apt_dir}/archives/partial"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${archive} ${codename}-backports main" \
  >"${apt_dir}/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=${apt_dir}/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=${apt_dir}/lists" -o "Dir::Cache::Archives=${apt_dir}/archives"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o "APT::Architectures::=$(dpkg --print-architecture)" -o Acquire::Languages=none
  -o APT::Sandbox::User=root
)
echo "fetching QEMU's user-mode emulator from ${codename}-backports" >&2
if ! apt-get -qq "${apt_options[@]}" update >&2 ||
  ! (cd "${apt_dir}" && apt-get -qq "${apt_options[@]}" download qemu-user >&2); then
  echo "fetch_qemu_i386.sh: cannot download qemu-user from ${codename}-backports" >&2
  exit 1
fi
deb="$(ls "${apt_dir}"/qemu-user_*.deb)"
dpkg-deb --fsys-tarfile "${deb}" | tar -x -O ./usr/bin/qemu-i386 >"${dir}/qemu-i386.new"
chmod 755 "${dir}/qemu-i386.new"
if [ "$(major_of "${dir}/qemu-i386.new")" -lt "${wanted_major}" ]; then
  echo "fetch_qemu_i386.sh: ${codename}-backports holds no QEMU ${wanted_major} or later:" \
    "$("${dir}/qemu-i386.new" --version | head -n 1)" >&2
  exit 1
fi
mv "${dir}/qemu-i386.new" "${dir}/qemu-i386"
rm -rf "${apt_dir}"
echo "${dir}/qemu-i386"
