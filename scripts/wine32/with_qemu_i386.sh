#!/usr/bin/env bash
# Runs a command where 32-bit x86 Linux programs, such as 32-bit Wine, start
# on QEMU's user-mode emulation of their CPU: their instructions are
# translated, their system calls go to this kernel, their files are this
# machine's.
#
#   with_qemu_i386.sh QEMU_I386 COMMAND [ARGUMENT...]
#
# The command runs in a user and mount namespace of its own, with a
# binfmt_misc of its own that hands 32-bit ELF programs to QEMU_I386, so a
# 32-bit program that starts another (Wine's loader, its server, a test
# starting the program) goes through QEMU too. Nothing outside the
# namespace changes: the machine's binfmt_misc entries and every other
# process are left as they are. Needs Linux 6.7 or later (binfmt_misc in a
# user namespace) and user namespaces.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  qemu="$2"
  shift 2
  if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    echo "with_qemu_i386.sh: binfmt_misc cannot be mounted in a user namespace" \
      "(Linux 6.7 or later is needed; this is $(uname -r))" >&2
    exit 1
  fi
  # An i386 executable or shared object of the System V or Linux ABI. F: the
  # kernel opens QEMU now, so the entry holds whatever the command's
  # processes see of the file system.
  printf '%s' ':i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"${qemu}"':F' \
    >/proc/sys/fs/binfmt_misc/register
  exec "$@"
fi
if [ $# -lt 2 ]; then
  echo "usage: with_qemu_i386.sh QEMU_I386 COMMAND [ARGUMENT...]" >&2
  exit 2
fi
qemu="$(realpath "$1")"
shift
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "with_qemu_i386.sh: this machine makes no user namespaces" >&2
  exit 1
fi
exec unshare --user --map-root-user --mount "$0" --inside "${qemu}" "$@"
