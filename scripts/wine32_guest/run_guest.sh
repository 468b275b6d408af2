#!/usr/bin/env bash
# Runs one shell script inside the guest that make_guest.sh assembled, under
# QEMU's software emulation (no KVM needed). Exits with 0 when the script
# succeeded there.
#
#   run_guest.sh SHARE_DIR JOB_SCRIPT TIMEOUT_SECONDS
#
# SHARE_DIR is shared read-write and appears at the same path in the guest,
# so that absolute paths written into it (a CMake build tree's) hold there
# too; the guest's root is the host's /usr and /etc, read-only. The guest
# files live in SHARE_DIR/guest (make_guest.sh SHARE_DIR/guest): there the
# job is copied to job.sh, its exit status comes back in "status", and the
# guest's console (kernel messages and the job's output, also shown as they
# come) is kept in console.log. The job runs from SHARE_DIR with /scratch, an
# empty ext4 disk, for files that must behave as on a local disk.
#
# Fails when the job fails, when the guest is still running after
# TIMEOUT_SECONDS, or when it stops without an exit status.
set -euo pipefail
if [ $# != 3 ]; then
  echo "usage: run_guest.sh SHARE_DIR JOB_SCRIPT TIMEOUT_SECONDS" >&2
  exit 2
fi
share="$(cd "$1" && pwd)"
job="$2"
timeout_seconds="$3"
guest="${share}/guest"

case "${share}" in
  *[[:space:]]*)
    echo "run_guest.sh: the share's path must hold no blanks: ${share}" >&2
    exit 2
    ;;
esac
for file in vmlinuz initramfs.cpio.gz; do
  if [ ! -f "${guest}/${file}" ]; then
    echo "run_guest.sh: ${guest}/${file} is missing (run make_guest.sh ${guest})" >&2
    exit 2
  fi
done

cp "${job}" "${guest}/job.sh"
rm -f "${guest}/status" "${guest}/status.new" "${guest}/console.log" "${guest}/scratch.ext4"
# A sparse file: only what the job writes takes space. No journal: the disk
# lives for one run, and journalling its writes costs emulated time.
truncate -s 4G "${guest}/scratch.ext4"
mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=1 "${guest}/scratch.ext4"

# A CPU model without the newer extensions: with -cpu max (AVX2 and the
# like, which the libraries then use, all emulated) the unit tests took
# about 40% longer, and with SMAP every 32-bit Wine process died under QEMU
# 7.2 (a kernel oops). The kernel's mitigations are off: page-table
# isolation alone empties the emulated TLB twice on every system call, and
# Wine makes many. This machine runs nothing but the tests. Two CPUs on one
# thread each are about a quarter faster than one.
# The console goes to standard output and to console.log; QEMU reads no
# terminal (stdin is /dev/null), so it leaves the caller's terminal alone.
qemu_status=0
timeout --kill-after=10 "${timeout_seconds}" \
  qemu-system-x86_64 \
  -nodefaults -no-reboot -display none \
  -machine q35 -accel tcg,thread=multi -cpu Nehalem -smp 2 -m 2048 \
  -kernel "${guest}/vmlinuz" -initrd "${guest}/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet panic=-1 mitigations=off KESTRINO_SHARE=${share}" \
  -chardev "stdio,id=console,logfile=${guest}/console.log" -serial chardev:console \
  -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
  -virtfs local,path=/etc,mount_tag=etc,security_model=none,readonly=on \
  -virtfs "local,path=${share},mount_tag=share,security_model=none" \
  -drive "file=${guest}/scratch.ext4,if=virtio,format=raw,cache=unsafe" \
  </dev/null || qemu_status=$?
rm -f "${guest}/scratch.ext4"

if [ "${qemu_status}" = 124 ] || [ "${qemu_status}" = 137 ]; then
  echo "run_guest.sh: the guest did not finish within ${timeout_seconds} s;" \
    "its console: ${guest}/console.log" >&2
  exit 1
fi
if [ ! -f "${guest}/status" ]; then
  echo "run_guest.sh: the guest stopped (QEMU status ${qemu_status}) without the job's" \
    "exit status; its console: ${guest}/console.log" >&2
  exit 1
fi
job_status="$(cat "${guest}/status")"
if [ "${job_status}" != 0 ]; then
  echo "run_guest.sh: the job failed in the guest (exit status ${job_status});" \
    "its console: ${guest}/console.log" >&2
  exit 1
fi
