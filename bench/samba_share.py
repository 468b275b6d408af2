"""A real SMB share for the bench: Samba's smbd serving one folder on the
loopback interface, with a configuration and folders of its own, mounted
through smbnetfs (a FUSE client built on Samba's libsmbclient, as desktop
users reach shares). Samba counts the requests it serves (its profiling
counts), so a run's requests are the difference of two readings.

Both are stopped and their folders removed however the body ends."""

import os
import re
import shutil
import signal
import socket
import subprocess
import time

SMBD = "/usr/sbin/smbd"
SMBNETFS = "/usr/bin/smbnetfs"
SMBSTATUS = "/usr/bin/smbstatus"
# A guard against a hang, not a window: both come up in well under a second.
UP_SECONDS = 60
MARKER = "kestrino-bench-marker"


def unavailable():
    """Why a Samba share cannot be brought up here, or None."""
    if os.geteuid() != 0:
        return "smbd on port 445 and mounting need root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    for program, package in ((SMBD, "samba"), (SMBNETFS, "smbnetfs"), (SMBSTATUS, "samba")):
        if not os.access(program, os.X_OK):
            return f"{program} is missing (Debian's {package})"
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", 445))
        except OSError as error:
            return f"port 445 of the loopback is taken ({error.strerror})"
    return None


class SambaShare:
    """`served` is the server's own folder, `mount` the same folder through
    the client. REQUIRES: unavailable() is None."""

    def __init__(self, directory):
        self.directory = directory
        self.served = os.path.join(directory, "share")
        self.mount_root = os.path.join(directory, "mnt")
        self.mount = os.path.join(self.mount_root, "127.0.0.1", "photos")
        self.home = os.path.join(directory, "home")
        self.smbd = self.smbnetfs = None

    def _write(self, name, text, mode=0o644):
        path = os.path.join(self.directory, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def __enter__(self):
        if os.path.exists(self.directory):
            shutil.rmtree(self.directory)
        for folder in ("share", "state", "cache", "private", "lock", "run", "home/.smb", "mnt"):
            os.makedirs(os.path.join(self.directory, folder))
        d = self.directory
        self.conf = self._write("smb.conf", f"""[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  server role = standalone server
  map to guest = Bad User
  guest account = root
  state directory = {d}/state
  cache directory = {d}/cache
  private dir = {d}/private
  lock directory = {d}/lock
  pid directory = {d}/run
  ncalrpc dir = {d}/run/ncalrpc
  log file = {d}/smbd.log
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  smbd profiling level = count
[photos]
  path = {self.served}
  read only = no
  guest ok = yes
  force user = root
""")
        self._write("home/.smb/smbnetfs.conf",
                    'smb_query_browsers false\nauth "guest" ""\nhost 127.0.0.1 visible=true\n', 0o600)
        self._write("home/.smb/smb.conf", "[global]\n  client min protocol = SMB2\n", 0o600)
        with open(os.path.join(self.served, MARKER), "w"):
            pass
        env = dict(os.environ, HOME=self.home)
        try:
            with open(os.path.join(d, "smbd.out"), "wb") as out:
                # A session of its own: smbd ends its whole process group.
                self.smbd = subprocess.Popen([SMBD, "--foreground", "--no-process-group", "--configfile=" + self.conf],
                                             stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env,
                                             start_new_session=True)
            self._wait_until_up(env)
        except BaseException:
            self.stop()
            raise
        os.remove(os.path.join(self.served, MARKER))
        return self

    def _wait_until_up(self, env):
        # Up once the client shows this server's marker, so that no other
        # server on the port is taken for this one.
        deadline = time.monotonic() + UP_SECONDS
        while time.monotonic() < deadline:
            if self.smbd.poll() is not None:
                raise RuntimeError(f"smbd ended at its start; see {self.directory}/smbd.out")
            if self.smbnetfs is None:
                with open(os.path.join(self.directory, "smbnetfs.out"), "wb") as out:
                    self.smbnetfs = subprocess.Popen([SMBNETFS, self.mount_root, "-f"], stdin=subprocess.DEVNULL,
                                                     stdout=out, stderr=out, env=env, start_new_session=True)
            if os.path.exists(os.path.join(self.mount, MARKER)):
                return
            time.sleep(0.1)
        raise RuntimeError(f"the share did not come up within {UP_SECONDS} s; see {self.directory}")

    def __exit__(self, *_):
        self.stop()
        shutil.rmtree(self.directory, ignore_errors=True)
        return False

    def stop(self):
        if self.smbnetfs is not None:
            subprocess.run(["fusermount3", "-u", self.mount_root], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self._end(self.smbnetfs)
            subprocess.run(["umount", "-l", self.mount_root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.smbnetfs = None
        if self.smbd is not None:
            self._end(self.smbd)
            self.smbd = None

    @staticmethod
    def _end(process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def requests(self):
        """Samba's counts of the SMB2 requests served so far, by kind
        ("create", "read", "close", ...), once they have settled: smbd
        publishes its counts about once a second, and a client's last
        closes may still be on their way."""
        counts = self._counts()
        for _ in range(30):
            time.sleep(1.2)
            again = self._counts()
            if again == counts:
                return counts
            counts = again
        raise RuntimeError("Samba's request counts did not settle")

    def _counts(self):
        out = subprocess.run([SMBSTATUS, "--profile", "--configfile=" + self.conf], capture_output=True,
                             text=True, check=True).stdout
        counts = {}
        for line in out.splitlines():
            match = re.match(r"\s*smb2_(\w+)_count:\s*(\d+)", line)
            if match:
                counts[match.group(1)] = int(match.group(2))
        return counts
