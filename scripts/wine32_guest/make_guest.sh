#!/usr/bin/env bash
# Assembles a small virtual machine that runs 32-bit Linux programs, for hosts
# whose kernel refuses them: Debian's current 6.1 kernel, taken from its
# package without installing it, and an initramfs of busybox, the kernel
# modules for virtio disks and 9p shares, and scripts/wine32_guest/init.
# The guest's root file system is the host's own /usr and /etc, shared
# read-only at boot (see run_guest.sh).
#
#   make_guest.sh GUEST_DIR
#
# Writes GUEST_DIR/vmlinuz and GUEST_DIR/initramfs.cpio.gz; everything else it
# unpacks stays under GUEST_DIR too. Nothing outside GUEST_DIR is changed. The
# kernel package is downloaded once and reused while GUEST_DIR keeps it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
guest="$(cd "$1" && pwd)"

# The kernel: the package that Debian's "linux-image-amd64" currently points
# at, so that no version is written down here that the archive may drop.
kernel_package="$(apt-cache depends linux-image-amd64 |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')"
if [ -z "${kernel_package}" ]; then
  echo "make_guest.sh: apt-cache names no kernel package for linux-image-amd64" >&2
  exit 1
fi
if [ ! -f "${guest}/kernel/${kernel_package}.unpacked" ]; then
  rm -rf "${guest}/kernel"
  mkdir -p "${guest}/kernel/deb"
  # apt's unprivileged download user may not write into the build tree: the
  # download runs as the caller.
  if ! (cd "${guest}/kernel/deb" &&
    apt-get download -qq -o APT::Sandbox::User="$(id -un)" "${kernel_package}"); then
    echo "make_guest.sh: cannot download ${kernel_package}" >&2
    exit 1
  fi
  deb="$(ls "${guest}/kernel/deb/${kernel_package}"_*.deb)"
  dpkg-deb -x "${deb}" "${guest}/kernel/root"
  rm -f "${deb}"
  touch "${guest}/kernel/${kernel_package}.unpacked"
fi
kernel_root="${guest}/kernel/root"
version="$(ls "${kernel_root}/lib/modules")"
cp "${kernel_root}/boot/vmlinuz-${version}" "${guest}/vmlinuz"

# The package leaves modules.dep to the install; depmod writes it into the
# unpacked tree only (-b), and modprobe then lists each module after the ones
# it needs.
depmod -b "${kernel_root}" "${version}"
modules=()
for module in virtio_pci virtio_blk 9pnet_virtio 9p ext4; do
  while read -r kind path _; do
    [ "${kind}" = insmod ] && modules+=("${path}")
  done < <(modprobe -d "${kernel_root}" -S "${version}" --show-depends "${module}")
done

# The initramfs: busybox, the modules in load order (modules.order lists
# their file names one per line, as init reads it) and init.
initramfs="${guest}/initramfs"
rm -rf "${initramfs}"
mkdir -p "${initramfs}"/{bin,dev,proc,sys,newroot,modules}
cp /bin/busybox "${initramfs}/bin/busybox"
ln -s busybox "${initramfs}/bin/sh"
cp "${here}/init" "${initramfs}/init"
chmod 755 "${initramfs}/init"
: >"${initramfs}/modules/order"
for path in "${modules[@]}"; do
  name="$(basename "${path}")"
  grep -qx "${name}" "${initramfs}/modules/order" && continue
  cp "${path}" "${initramfs}/modules/${name}"
  echo "${name}" >>"${initramfs}/modules/order"
done
(cd "${initramfs}" && find . -print0 | LC_ALL=C sort -z |
  cpio --null --create --format=newc --quiet) | gzip -1 >"${guest}/initramfs.cpio.gz"
