#!/usr/bin/env python3
"""Measures what changing the camera model costs per NEF file, for kestrino and
for the tools users would take instead, on copies of the same generated
batches. Standard library only; started by bench/run, which builds the
programs and installs the tools.

Every measured run gets a fresh copy of its batch (cp -a --sparse=always), so
every run does the same work. Wall time is taken around the whole process,
peak memory comes from /usr/bin/time -f %M and system calls from strace -c -f,
each in a run of its own.
"Warm" runs find the batch in the page cache (it was just copied and synced);
"cold" runs find every file's pages evicted with POSIX_FADV_DONTNEED after a
sync (directory entries and inodes stay cached). The cold comparison's
batches have their first 256 KiB written (not a hole), as a camera's preview
image follows its directories, so that every page a program reads costs a
device read; it sets kestrino against the least-work program reading one
4 KiB page and reading 64 KiB.
The share part runs kestrino and the least-work program on a folder behind
bench/share_fs.c, a FUSE file system that makes every request wait a set
latency and counts the requests by kind: each run on a fresh copy behind a
fresh mount, checked on the copy afterwards.
The tree part runs kestrino's recursive pattern on 1,000 folders of 20 files
against the least-work program given the folders, and against one folder of
the same 20,000 files and a tree of 100 folders. Its copies are put back in
place between runs (see prepare).
"""

import argparse
import glob
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import time

import samba_share

MODEL_OLD = b"NIKON D3\0\0\0"
MODEL_NEW = b"NIKON D700"
HEAD = 64 * 1024


class Failure(Exception):
    pass


DENSE = 256 * 1024


class Batch:
    pattern = "*.nef"  # what kestrino is given, below the batch's folder
    part = "main"  # the part whose tables show the batch
    in_place = False  # whether a run's copy is put back in place for the next (see prepare)

    def __init__(self, order, count, size, reps, dense=0, caches=("warm", "cold"), model=None):
        self.order, self.count, self.size, self.reps = order, count, size, reps
        self.dense = dense  # bytes written from the start; the rest is a hole
        self.caches = caches
        self.model = model  # the files' model; None: the generator's, "NIKON D3"

    def folders(self, work):
        """The folders that hold the files of a copy at work."""
        return [work]

    def arrange(self, directory):
        """Moves the generated files where the batch keeps them."""

    @property
    def name(self):
        size = f"{self.size // 1000} KB" if self.size < 1000000 else f"{self.size // 1000000} MB"
        order = "big-endian" if self.order == "be" else "little-endian"
        dense = f" ({self.dense // 1024} KiB written)" if self.dense else ""
        return f"{self.count:,} x {size}{dense}, {order}"

    @property
    def key(self):
        model = "" if self.model is None else "-" + self.model.replace(" ", "_")
        return f"{self.order}-{self.count}-{self.size}-{self.dense}{model}"


class TreeBatch(Batch):
    """TOPS folders of SUBS folders of FILES files each, 100 KB, big-endian:
    the files only in the innermost folders, as a camera's card or an archive
    by date keeps them."""

    pattern = os.path.join("**", "*.nef")
    part = "tree"
    in_place = True

    def __init__(self, tops, subs, files, reps):
        super().__init__("be", tops * subs * files, 100000, reps)
        self.tops, self.subs, self.files = tops, subs, files

    @property
    def name(self):
        return f"{self.tops * self.subs:,} folders of {self.files} files ({self.tops} x {self.subs})"

    @property
    def key(self):
        return f"tree-{self.tops}x{self.subs}x{self.files}-{self.size}"

    def folder_names(self):
        return [os.path.join(f"{top:02d}", f"{sub:03d}") for top in range(self.tops) for sub in range(self.subs)]

    def folders(self, work):
        return [os.path.join(work, name) for name in self.folder_names()]

    def arrange(self, directory):
        names = sorted(os.listdir(directory))
        for index, folder in enumerate(self.folders(directory)):
            os.makedirs(folder)
            for name in names[index * self.files:(index + 1) * self.files]:
                os.rename(os.path.join(directory, name), os.path.join(folder, name))


class FlatBatch(Batch):
    """The tree part's batch of the same files in one folder."""

    part = "tree"
    in_place = True

    @property
    def name(self):
        return f"1 folder of {self.count:,} files"


class Tool:
    def __init__(self, name, command, exact, max_reps=5):
        self.name, self.max_reps = name, max_reps
        self.command = command  # (work directory, batch) -> argv
        self.exact = exact  # must change at most 3 bytes and keep length, inode, times


def kestrino_argv(kestrino, pattern, jobs=None, options=()):
    """Every kestrino command line the benchmark runs: the pattern changed to
    D700, with `--jobs N` before it when jobs is given (else kestrino's
    default number of jobs), and the options given."""
    return [kestrino] + ([] if jobs is None else ["--jobs", str(jobs)]) + list(options) + [pattern, "D700"]


def tools(bins):
    kestrino = os.path.join(bins, "kestrino")
    minimal = os.path.join(bins, "minimal_swap")
    return {
        "kestrino": Tool("kestrino", lambda d, b: kestrino_argv(kestrino, os.path.join(d, b.pattern)), True),
        # -m: the generated files' thumbnail strip is shorter than its declared
        # size, a minor fault that makes exiftool refuse to write without it.
        "exiftool": Tool(
            "exiftool",
            lambda d, _: ["exiftool", "-m", "-P", "-overwrite_original", "-Model=NIKON D700", d],
            False,
            3,
        ),
        "exiv2": Tool(
            "exiv2",
            lambda d, _: ["exiv2", "-k", "-M", "set Exif.Image.Model Ascii NIKON D700"]
            + sorted(glob.glob(os.path.join(d, "*.NEF"))),
            False,
        ),
        ONE_PAGE: Tool(ONE_PAGE, lambda d, b: [minimal, "--read", "4096"] + b.folders(d), True),
        BLOCK: Tool(BLOCK, lambda d, b: [minimal, "--read", "65536"] + b.folders(d), True),
    }


# The least-work program with its first (and only) read of one page, and of
# 64 KiB.
ONE_PAGE = "minimal C, 4 KiB"
BLOCK = "minimal C, 64 KiB"
MINIMAL = [ONE_PAGE, BLOCK]
# "samba" is the share part's real server alone; "share" runs it too.
PARTS = ("main", "cold", "worst", "share", "samba", "tree", "journal")
# The smoke run, a stage of ./test.sh, leaves the tree part out unless
# --parts names it: the recursive pattern it runs is the tests' to check, and
# the smoke run stays short.
SMOKE_PARTS = tuple(part for part in PARTS if part != "tree")


def plan(smoke, parts):
    """Returns [(batch, [tool names])]."""
    return main_plan(smoke, parts) + (tree_plan(smoke) if "tree" in parts else [])


def tree_plan(smoke):
    """Kestrino's recursive pattern against the least-work program given the
    folders: a tree of 1,000 folders of 20 files against the same 20,000 files
    in one folder, and against a tree of 100 folders, to show what the
    folders themselves cost in time and memory."""
    names = ["kestrino", ONE_PAGE]
    if smoke:
        return [(TreeBatch(2, 3, 2, 1), names)]
    return [(TreeBatch(10, 100, 20, 3), names), (TreeBatch(10, 10, 20, 3), names),
            (FlatBatch("be", 20000, 100000, 3), names)]


def main_plan(smoke, parts):
    """The main and cold parts' runs."""
    runs = []
    if smoke:
        every = ["kestrino", "exiftool", "exiv2"] + MINIMAL
        if "main" in parts:
            runs += [(Batch("be", 4, 100000, 1), every), (Batch("le", 4, 25000000, 1), every)]
        if "cold" in parts:
            runs.append((Batch("le", 4, 1000000, 1, DENSE, ("cold",)), ["kestrino"] + MINIMAL))
        return runs
    if "cold" in parts:
        for order in ("be", "le"):
            runs.append((Batch(order, 1000, 1000000, 5, DENSE, ("cold",)), ["kestrino"] + MINIMAL))
    if "main" not in parts:
        return runs
    for size in (100000, 25000000):
        for count in (100, 1000, 10000):
            names = ["kestrino"] + MINIMAL
            # exiftool and exiv2 rewrite whole files: 25 MB files only in the
            # smallest batch, and exiftool (about 10 ms a file) not at 10,000.
            if size < 1000000 or count <= 100:
                names.append("exiv2")
            if (size < 1000000 and count <= 1000) or count <= 100:
                names.append("exiftool")
            runs.append((Batch("be", count, size, 5 if count <= 1000 else 3), names))
        runs.append((Batch("le", 1000, size, 5), ["kestrino"] + MINIMAL + (["exiv2"] if size < 1000000 else [])))
    return runs


def data_extents(fd, size):
    """Yields (start, end) of the data (non-hole) ranges of an open file."""
    position = 0
    while position < size:
        try:
            start = os.lseek(fd, position, os.SEEK_DATA)
        except OSError:
            return
        end = os.lseek(fd, start, os.SEEK_HOLE)
        yield start, end
        position = end


def compared_chunks(a, b, size):
    """Yields (offset, bytes of a, bytes of b) for the first size bytes of
    two open files, in chunks of up to 1 MiB, skipping holes in both."""
    ranges = sorted(list(data_extents(a, size)) + list(data_extents(b, size)))
    merged = []
    for start, end in ranges:
        end = min(end, size)
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], end)
        elif start < end:
            merged.append([start, end])
    for start, end in merged:
        for chunk in range(start, end, 1 << 20):
            length = min(1 << 20, end - chunk)
            yield chunk, os.pread(a, length, chunk), os.pread(b, length, chunk)


def differing_bytes(original, changed):
    """Counts the positions where the files differ, plus the length change:
    what `cmp -l | wc -l` counts, without reading holes that are holes in both."""
    with open(original, "rb") as a, open(changed, "rb") as b:
        size_a, size_b = os.fstat(a.fileno()).st_size, os.fstat(b.fileno()).st_size
        differ = abs(size_a - size_b)
        for _, x, y in compared_chunks(a.fileno(), b.fileno(), min(size_a, size_b)):
            if x != y:
                xor = int.from_bytes(x, "big") ^ int.from_bytes(y, "big")
                differ += len(x) - xor.to_bytes(len(x), "big").count(0)
        return differ


def restore(original, work):
    """Puts an earlier copy of original back as it was: the bytes that differ,
    the length and the times of every file, written in place. Returns False
    (and does nothing) when the copy no longer holds the same files."""
    names = sorted(os.path.relpath(path, original) for path in files_under(original))
    if names != sorted(os.path.relpath(path, work) for path in files_under(work)):
        return False
    for name in names:
        source, target = os.path.join(original, name), os.path.join(work, name)
        info = os.stat(source)
        with open(source, "rb") as a, open(target, "r+b") as b:
            os.ftruncate(b.fileno(), info.st_size)
            for offset, x, y in compared_chunks(a.fileno(), b.fileno(), info.st_size):
                if x != y:
                    os.pwrite(b.fileno(), x, offset)
        os.utime(target, ns=(info.st_atime_ns, info.st_mtime_ns))
    return True


def snapshot(directory):
    """The NEF files in directory and in its folders at any depth, by path
    below it: (inode, length, atime, mtime)."""
    files = {}
    for path in sorted(glob.glob(os.path.join(directory, "**", "*.NEF"), recursive=True)):
        info = os.stat(path)
        files[os.path.relpath(path, directory)] = (info.st_ino, info.st_size, info.st_atime_ns, info.st_mtime_ns)
    return files


def files_under(directory):
    return [os.path.join(folder, name) for folder, _, names in os.walk(directory) for name in names]


def evict(directory):
    os.sync()
    for path in files_under(directory):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def prepare(original, work, cold, in_place=False):
    """Makes work a fresh copy of original, warm (synced, in the page cache)
    or cold (evicted). With in_place, an earlier copy of the same original is
    put back as it was instead: on a disk that discards freed blocks,
    deleting a copy of 20,000 files takes the better part of a minute."""
    if not (in_place and os.path.isdir(work) and restore(original, work)):
        if os.path.exists(work):
            shutil.rmtree(work)
        subprocess.run(["cp", "-a", "--sparse=always", original, work], check=True)
    if cold:
        evict(work)
    else:
        os.sync()


def run_timed(argv, log):
    """Runs argv to completion; returns (wall seconds, CPU seconds, exit
    status). CPU time is the child's user and system time from wait4; its
    maximum resident set is not used: after a vfork-style spawn it includes
    this interpreter's."""
    return run_together([argv], log)


def run_together(argvs, log):
    """Starts every argv at once and waits for all; returns (wall seconds from
    the first start to the last end, CPU seconds of all, the first non-zero
    exit status or 0). Their output goes to one log."""
    with open(log, "wb") as out, open(os.devnull, "rb") as devnull:
        actions = [
            (os.POSIX_SPAWN_DUP2, devnull.fileno(), 0),
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1),
            (os.POSIX_SPAWN_DUP2, out.fileno(), 2),
        ]
        start = time.perf_counter()
        pids = [os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions) for argv in argvs]
        cpu, statuses = 0.0, []
        for pid in pids:
            _, status, usage = os.wait4(pid, 0)
            cpu += usage.ru_utime + usage.ru_stime
            statuses.append(os.waitstatus_to_exitcode(status))
        seconds = time.perf_counter() - start
    return seconds, cpu, next((status for status in statuses if status != 0), 0)


def check(tool, original, work, before, log):
    """Verifies that every file was changed; returns the per-file findings."""
    after = snapshot(work)
    if sorted(after) != sorted(before):
        raise Failure(f"{tool.name}: the set of files changed in {work} (see {log})")
    # 2: kept exactly; 1: kept to the second; 0: not kept.
    unchanged, differ, kept = [], [], {"length": 2, "inode": 2, "atime": 2, "mtime": 2}

    def same(key, old, new, granule=1):
        kept[key] = min(kept[key], 2 if old == new else 1 if old // granule == new // granule else 0)

    for name, (ino, size, atime, mtime) in before.items():
        now = after[name]
        same("inode", ino, now[0])
        same("length", size, now[1])
        same("atime", atime, now[2], 10**9)
        same("mtime", mtime, now[3], 10**9)
        path = os.path.join(work, name)
        count = differing_bytes(os.path.join(original, name), path)
        with open(path, "rb") as f:
            head = f.read(HEAD)
        if count == 0 or MODEL_NEW not in head or MODEL_OLD in head:
            unchanged.append(name)
        differ.append(count)
    if unchanged:
        raise Failure(
            f"{tool.name} did not change {len(unchanged)} of {len(before)} files, "
            f"for example {unchanged[0]} (see {log})"
        )
    if tool.exact and (max(differ) > 3 or min(kept.values()) < 2):
        raise Failure(
            f"{tool.name} changed up to {max(differ)} bytes a file; kept: {kept} (see {log})"
        )
    return {"differ": statistics.median(differ), "most": max(differ), "kept": kept}


def check_unchanged(name, original, work, before, log):
    """Verifies that a run that had nothing to change left every file's bytes,
    length, inode and modification time as they were. (Reading may move the
    access time, as reading does anywhere.)"""
    after = snapshot(work)
    if sorted(after) != sorted(before):
        raise Failure(f"{name}: the set of files changed in {work} (see {log})")
    for file, (ino, size, _, mtime) in before.items():
        now = after[file]
        if (now[0], now[1], now[3]) != (ino, size, mtime) or \
                differing_bytes(os.path.join(original, file), os.path.join(work, file)):
            raise Failure(f"{name} changed {file}, which needed no change (see {log})")


def count_syscalls(argv, log):
    trace = log + ".strace"
    with open(log, "wb") as out:
        subprocess.run(["strace", "-c", "-f", "-o", trace] + argv, stdout=out, stderr=out)
    with open(trace) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    raise Failure(f"no strace summary in {trace}")


def peak_memory(argv, log):
    """Peak resident memory of the whole process in KiB, as /usr/bin/time sees it."""
    report = log + ".time"
    with open(log, "wb") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=out, stderr=out)
    with open(report) as f:
        return int(f.read().split()[-1])


def measure(runs, all_tools, root, smoke):
    """Measures every (batch, tool) cell of the plan; returns [(batch, {tool: figures})]."""
    logs = os.path.join(root, "logs")
    os.makedirs(logs, exist_ok=True)
    for batch, _ in runs:
        original = os.path.join(root, "batches", batch.key)
        if not os.path.isdir(original):
            generate(batch, original)
    cells = [(batch, name) for batch, names in runs for name in names]
    results = {
        (batch.key, name): {"warm": [], "cold": [], "warm_cpu": [], "cold_cpu": [], "checks": []}
        for batch, name in cells
    }

    def log_path(batch, name, what):
        return os.path.join(logs, f"{batch.key}-{name.replace(' ', '_')}-{what}.log")

    def work_for(batch):
        """Batches whose copies are put back in place keep one each."""
        return os.path.join(root, "work-" + batch.key if batch.in_place else "work")

    # Every cell takes its turn within a repetition, so that the machine's
    # background load spreads over all tools and batches alike and the ratios
    # between batches mean as much as those between tools.
    for cache in ("warm", "cold"):
        for rep in range(max(batch.reps for batch, _ in runs)):
            if not any(cache in batch.caches and rep < batch.reps for batch, _ in runs):
                continue
            progress(f"{cache} cache, run {rep + 1}")
            for batch, name in cells:
                tool = all_tools[name]
                if rep >= min(batch.reps, tool.max_reps) or cache not in batch.caches:
                    continue
                original = os.path.join(root, "batches", batch.key)
                log = log_path(batch, name, cache)
                work = work_for(batch)
                prepare(original, work, cache == "cold", batch.in_place)
                if smoke and cache == "cold":
                    assert_evicted(work)  # before the snapshot: fincore's mmap moves atime
                before = snapshot(work)
                seconds, cpu, status = run_timed(tool.command(work, batch), log)
                if status != 0:
                    raise Failure(f"{name} exited with {status} on {batch.name} (see {log})")
                figures = results[(batch.key, name)]
                if rep == 0:
                    figures["checks"].append(check(tool, original, work, before, log))
                figures[cache].append(seconds / batch.count)
                figures[cache + "_cpu"].append(cpu / batch.count)
    progress("system calls and peak memory")
    for batch, name in cells:
        if "warm" not in batch.caches:
            continue
        original = os.path.join(root, "batches", batch.key)
        figures = results[(batch.key, name)]
        work = work_for(batch)
        argv = all_tools[name].command(work, batch)
        prepare(original, work, False, batch.in_place)
        figures["syscalls"] = count_syscalls(argv, log_path(batch, name, "strace")) / batch.count
        prepare(original, work, False, batch.in_place)
        figures["memory"] = peak_memory(argv, log_path(batch, name, "time"))
    for work in {work_for(batch) for batch, _ in runs}:
        if os.path.exists(work):
            shutil.rmtree(work)
    return [(batch, {name: results[(batch.key, name)] for name in names}) for batch, names in runs]


WORST_CASES = (
    ("longest_chain.nef", "64 directories of 65,535 big-endian entries"),
    ("entries_on_one_large_value.nef", "65,535 entries on one 16 MiB value of 16-bit numbers"),
    ("values_to_the_end.nef", "65,535 values of every size up to the file's end"),
    ("largest_kept_value.nef", "a model value of 64 MiB of 16-bit numbers"),
)


def worst_cases(bins, root):
    """Runs kestrino once on a fresh copy of each of the largest files the
    reading bounds allow; returns a Markdown table of time and memory."""
    progress("worst cases")
    original = os.path.join(root, "worst")
    os.makedirs(original, exist_ok=True)
    subprocess.run([os.path.join(bins, "kestrino_make_worst_cases"), original], check=True)
    kestrino = os.path.join(bins, "kestrino")
    work = os.path.join(root, "worst-work")
    lines = [
        "| Worst case | File MiB | Wall s | CPU s | Peak memory MiB | Output after the path |",
        "|---|--:|--:|--:|--:|---|",
    ]
    slowest, largest = 0.0, 0.0
    for name, description in WORST_CASES:
        log = os.path.join(root, name + ".log")
        prepare(original, work, False)
        path = os.path.join(work, name)
        seconds, cpu, status = run_timed([kestrino, path], log)
        with open(log, "rb") as f:
            printed = f.read().decode("ascii", "replace")
        if status != 0:
            raise Failure(f"kestrino exited with {status} on {name} (see {log})")
        prepare(original, work, False)
        memory = peak_memory([kestrino, path], log + ".memory") / 1024
        slowest, largest = max(slowest, seconds), max(largest, memory)
        shown = printed[len(path) + 1:].replace("\n", "\\n") or "(nothing)"
        lines.append(f"| {description} | {os.path.getsize(path) / 2**20:.0f} | {seconds:.2f} | {cpu:.2f}"
                     f" | {memory:.1f} | `{shown}` |")
    shutil.rmtree(work)
    shutil.rmtree(original)
    met = slowest < 1 and largest < 64
    lines.append(f"\nWorst cases: at most {slowest:.2f} s and {largest:.1f} MiB a file"
                 f" (goal: well under 1 s and 64 MiB): {'met' if met else '**missed**'}.")
    return "\n".join(lines)


# The share part: kestrino and the least-work program on a folder served by
# bench/share_fs.c, which makes every request wait a set latency, as a network
# share's round trip does, and counts the requests by kind.

SHARE_LATENCIES_US = (1000, 5000)
SHARE_FILES = 400
MOUNT_SECONDS = 10
DEFAULT_JOBS = "kestrino"
NO_JOURNAL = "kestrino --no-journal"
EXAMINED = "kestrino, examined only"
# The fixed numbers of jobs the default is held against, and the least-work
# program's numbers of processes side by side.
FIXED_JOBS = (16, 64, 128)
LEAST_WORK_PROCESSES = (16, 64)


def fixed_jobs(jobs):
    return f"kestrino --jobs {jobs}"


def least_work(processes):
    return f"{ONE_PAGE}, {processes} processes"


class ShareProgram:
    exact = True  # for check(): at most 3 bytes, length, inode and times kept

    def __init__(self, name, argvs, examined=False):
        self.name = name
        self.argvs = argvs  # (mount point, file names) -> [argv], run side by side
        self.examined = examined  # runs on files that need no change


def slices(minimal, processes):
    """The least-work program as that many processes, each given its own run
    of the files by path (no listing)."""
    def argvs(mount, names):
        step = -(-len(names) // processes)
        return [[minimal, "--read", "4096"] + [os.path.join(mount, name) for name in names[i:i + step]]
                for i in range(0, len(names), step)]
    return argvs


def share_programs(bins):
    kestrino = os.path.join(bins, "kestrino")
    minimal = os.path.join(bins, "minimal_swap")

    def pattern(mount):
        return os.path.join(mount, "*.nef")

    programs = [
        ShareProgram(DEFAULT_JOBS, lambda m, _: [kestrino_argv(kestrino, pattern(m))]),
        ShareProgram(NO_JOURNAL, lambda m, _: [kestrino_argv(kestrino, pattern(m), options=["--no-journal"])]),
    ]
    programs += [ShareProgram(fixed_jobs(jobs), lambda m, _, jobs=jobs: [kestrino_argv(kestrino, pattern(m), jobs)])
                 for jobs in FIXED_JOBS]
    programs += [ShareProgram(least_work(n), slices(minimal, n)) for n in LEAST_WORK_PROCESSES]
    programs.append(ShareProgram(EXAMINED, lambda m, _: [kestrino_argv(kestrino, pattern(m))], True))
    return programs


class MountFailed(Exception):
    pass


def mounted(path):
    """Whether path is a mount point now, from /proc/self/mounts: asking the
    path itself would send the mounted file system a request, or hang on a
    dead one."""
    path = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[1])
            if point == path:
                return True
    return False


def unmount(path):
    """Unmounts path, lazily when it stays busy; never leaves it mounted."""
    command = ["fusermount3", "-u"] if shutil.which("fusermount3") else ["umount"]
    for _ in range(50):
        if not mounted(path):
            return
        subprocess.run(command + [path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.1)
    subprocess.run(["umount", "-l", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class ShareMount:
    """share_fs serving source at mount point with a latency, as a context:
    mounted on entry, unmounted on leaving however the body ends; afterwards
    `counts` holds the requests by kind (None when share_fs wrote none)."""

    def __init__(self, binary, source, mount_point, latency_us, log):
        self.argv = [binary, "--latency-us", str(latency_us), "--counts", log + ".counts", source, mount_point]
        self.mount_point, self.log = mount_point, log
        self.process, self.counts = None, None

    def __enter__(self):
        os.makedirs(self.mount_point, exist_ok=True)
        if os.path.exists(self.log + ".counts"):
            os.remove(self.log + ".counts")
        with open(self.log, "wb") as err:
            self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        ready, _, _ = select.select([self.process.stdout], [], [], MOUNT_SECONDS)
        if not ready or self.process.stdout.readline().strip() != b"mounted":
            self.stop()
            with open(self.log, errors="replace") as err:
                said = err.read().strip().splitlines()
            raise MountFailed(said[-1] if said else f"share_fs did not mount within {MOUNT_SECONDS} s")
        return self

    def __exit__(self, *_):
        self.stop()
        self.counts = read_counts(self.log + ".counts")
        return False

    def stop(self):
        unmount(self.mount_point)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def read_counts(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return {kind: int(count) for kind, count in (line.split() for line in f)}


SHARE_KINDS = ("attribute look-ups", "opens", "reads", "writes", "locks", "time sets", "closes", "other",
               "per run")
# Requests a run makes once, whatever it does with the files: looking up and
# listing the folder, and the kernel's query of a file's security attribute before the
# first writes of a mount (the least-work program makes it as well). Spread
# over the files they are shown apart and are no request of a file's.
PER_RUN_KINDS = ("getattr_of_folder", "opendir", "readdir", "releasedir", "getxattr", "statfs")


def file_requests(summary):
    """Requests per file: all but those of the run as a whole."""
    return sum(n for kind, n in summary.items() if kind != "per run")


def request_summary(raw):
    """share_fs's raw counts as the table shows them. A close is a flush and
    a release and counts once; the getattr that fills a set-times reply is no
    request of its own; what fits no column is "other" (listings, flushes
    without a release, the one extended attribute query, ...)."""
    summary = {
        "attribute look-ups": raw["getattr_by_path"] + raw["getattr_on_open_file"],
        "opens": raw["open"],
        "reads": raw["read"],
        "writes": raw["write"],
        "locks": raw["flock_shared"] + raw["flock_exclusive"] + raw["flock_unlock"],
        "time sets": raw["utimens"],
        "closes": raw["release"],
    }
    shown = {"getattr_by_path", "getattr_on_open_file", "open", "read", "write", "flock_shared",
             "flock_exclusive", "flock_unlock", "utimens", "release", "flush", "getattr_in_setattr_reply"}
    summary["per run"] = sum(raw.get(kind, 0) for kind in PER_RUN_KINDS)
    summary["other"] = max(0, raw["flush"] - raw["release"]) + sum(
        count for kind, count in raw.items() if kind not in shown and kind not in PER_RUN_KINDS)
    return summary


def share_unavailable(bins):
    """Why the share part cannot run here, or None."""
    if os.geteuid() != 0:
        return "mounting needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not os.access(os.path.join(bins, "share_fs"), os.X_OK):
        return f"no share_fs in {bins}"
    return None


def share_run(program, batch, latency_us, root):
    """One run of program on a fresh copy of the batch behind a fresh mount,
    checked on the copy afterwards; returns (wall seconds, CPU seconds, raw
    request counts)."""
    original = os.path.join(root, "batches", batch.key)
    source = os.path.join(root, "share", "source")
    mount_point = os.path.join(root, "share", "mount")
    log = os.path.join(root, "logs", f"share-{latency_us}-{program.name.replace(' ', '_').replace(',', '')}")
    prepare(original, source, False)
    before = snapshot(source)
    try:
        with ShareMount(os.path.join(ARGS.bins, "share_fs"), source, mount_point, latency_us, log + ".fs") as mount:
            seconds, cpu, status = run_together(program.argvs(mount_point, sorted(before)), log + ".log")
    except MountFailed as failure:
        raise Failure(f"share_fs did not mount: {failure} (see {log}.fs)")
    if status != 0:
        raise Failure(f"{program.name} exited with {status} behind a {latency_us} us share (see {log}.log)")
    if mount.counts is None:
        raise Failure(f"share_fs wrote no counts (see {log}.fs)")
    if program.examined:
        check_unchanged(program.name, original, source, before, log + ".log")
    else:
        check(program, original, source, before, log + ".log")
    return seconds, cpu, mount.counts


def probe_mount(root):
    """Mounts an empty folder once: None when that works, else why not."""
    empty = os.path.join(root, "share", "empty")
    os.makedirs(empty, exist_ok=True)
    try:
        with ShareMount(os.path.join(ARGS.bins, "share_fs"), empty, os.path.join(root, "share", "mount"), 0,
                        os.path.join(root, "logs", "share-probe")):
            pass
    except MountFailed as failure:
        return f"mounting failed: {failure}"
    return None


def share_part(bins, root, smoke):
    """Measures every share program at every latency, each run on a fresh copy
    behind a fresh mount, all cells taking turns; returns the Markdown."""
    os.makedirs(os.path.join(root, "logs"), exist_ok=True)
    reason = share_unavailable(bins) or probe_mount(root)
    if reason:
        print(f"share part skipped: {reason}", flush=True)
        return ""
    count, reps, latencies = (8, 1, SHARE_LATENCIES_US[:1]) if smoke else (SHARE_FILES, 3, SHARE_LATENCIES_US)
    changed = Batch("be", count, 100000, reps)
    examined = Batch("be", count, 100000, reps, model="NIKON D700")
    for batch in (changed, examined):
        if not os.path.isdir(os.path.join(root, "batches", batch.key)):
            generate(batch, os.path.join(root, "batches", batch.key))
    programs = share_programs(bins)
    results = {(latency, p.name): {"wall": [], "cpu": [], "counts": None} for latency in latencies for p in programs}
    for rep in range(reps):
        progress(f"share, run {rep + 1}")
        for latency in latencies:
            for program in programs:
                batch = examined if program.examined else changed
                seconds, cpu, counts = share_run(program, batch, latency, root)
                figures = results[(latency, program.name)]
                figures["wall"].append(seconds / count)
                figures["cpu"].append(cpu / count)
                figures["counts"] = figures["counts"] or counts
    shutil.rmtree(os.path.join(root, "share"))
    table, raw = share_tables(results, latencies, programs, count)
    note = (f"{count:,} files of 100 KB in one folder, big-endian (\"examined only\": already \"NIKON D700\");"
            f" medians of {reps} run{'s' if reps > 1 else ''} per cell, each on a fresh copy behind a fresh mount,"
            " all cells taking turns; requests per file from each cell's first run. \"Per run\": the folder's"
            " look-up and listing and the kernel's security-attribute queries before a mount's first writes,"
            " the same for every program, spread over the files and not counted as a file's requests."
            f" The share's library: {ARGS.share_library}.")
    tree = share_tree_part(bins, root, smoke, latencies, reps)
    return "\n\n".join(part for part in [table, note, raw, share_targets(results, latencies, count), tree] if part)


TREE_ON_SHARE = "kestrino, tree"
FLAT_ON_SHARE = "kestrino, one folder"
TREE_NAMES = f"{least_work(64)}, the tree's names"
LISTING_KINDS = ("opendir", "readdir", "releasedir")


def share_tree_part(bins, root, smoke, latencies, reps):
    """A tree of dated folders behind the share: kestrino's walk against the
    same files in one folder, and against the least-work program as 64
    processes given the tree's names (no listing); returns the Markdown."""
    tree = TreeBatch(2, 2, 2, reps) if smoke else TreeBatch(4, 10, 10, reps)
    flat = Batch("be", tree.count, 100000, reps)
    folders = tree.tops * tree.subs + tree.tops + 1
    os.makedirs(os.path.join(root, "share"), exist_ok=True)
    for batch in (tree, flat):
        if not os.path.isdir(os.path.join(root, "batches", batch.key)):
            generate(batch, os.path.join(root, "batches", batch.key))
    kestrino = os.path.join(bins, "kestrino")
    programs = [
        (ShareProgram(TREE_ON_SHARE, lambda m, _: [kestrino_argv(kestrino, os.path.join(m, "**", "*.nef"))]), tree),
        (ShareProgram(FLAT_ON_SHARE, lambda m, _: [kestrino_argv(kestrino, os.path.join(m, "*.nef"))]), flat),
        (ShareProgram(TREE_NAMES, slices(os.path.join(bins, "minimal_swap"), 64)), tree),
    ]
    results = {(latency, p.name): {"wall": [], "cpu": [], "counts": None} for latency in latencies
               for p, _ in programs}
    for rep in range(reps):
        progress(f"share tree, run {rep + 1}")
        for latency in latencies:
            for program, batch in programs:
                seconds, cpu, counts = share_run(program, batch, latency, root)
                figures = results[(latency, program.name)]
                figures["wall"].append(seconds / tree.count)
                figures["cpu"].append(cpu / tree.count)
                figures["counts"] = figures["counts"] or counts
    shutil.rmtree(os.path.join(root, "share"))
    lines = ["| Latency | Program | ms/file | CPU ms/file | Requests/file | Listing requests/folder |",
             "|--:|---|--:|--:|--:|--:|"]
    for latency in latencies:
        for program, batch in programs:
            r = results[(latency, program.name)]
            listing = sum(r["counts"].get(kind, 0) for kind in LISTING_KINDS)
            per_folder = f"{listing / folders:.2f}" if batch is tree else f"{listing:.0f} in all"
            lines.append(f"| {latency / 1000:g} ms | {program.name} | {statistics.median(r['wall']) * 1000:.2f}"
                         f" | {statistics.median(r['cpu']) * 1000:.3f}"
                         f" | {sum(r['counts'].values()) / tree.count:.2f} | {per_folder} |")
    rows = ["| Target | Measured | Goal | |", "|---|--:|--:|---|"]
    for latency in latencies:
        in_tree = statistics.median(results[(latency, TREE_ON_SHARE)]["wall"])
        for label, other, goal in (("the one folder", FLAT_ON_SHARE, 1.15),
                                   (TREE_NAMES, TREE_NAMES, 1.25 if latency <= 1000 else 1.55)):
            rows.append(target_row(f"{TREE_ON_SHARE} / {label}, ms per file, {latency / 1000:g} ms latency",
                                   in_tree / statistics.median(results[(latency, other)]["wall"]), goal))
    note = (f"The tree: {tree.name}, {tree.count:,} files of 100 KB, big-endian, {folders} folders with the"
            f" top one; \"one folder\": the same files in one folder. Medians of {reps}"
            f" run{'s' if reps > 1 else ''} per cell, each on a fresh copy behind a fresh mount; requests per file"
            " count every request of the run (listings and look-ups of folders included); listing requests"
            " are the folders' openings, reads and closes.")
    return "\n\n".join(["\n".join(lines), note, "\n".join(rows)])


def target_row(label, value, goal, unit="x"):
    """A row of a targets table: a ratio (or count) at most goal."""
    shown = f"{value:.2f}{unit}"
    return f"| {label} | {shown} | <= {goal}{unit} | {'met' if value <= goal else '**missed**'} |"


def share_tables(results, latencies, programs, count):
    """The summary table and the raw counts per file, as Markdown."""
    lines = ["| Latency | Program | ms/file | CPU ms/file | " + " | ".join(k.capitalize() for k in SHARE_KINDS)
             + " | Requests/file |",
             "|--:|---|--:|--:|" + "--:|" * len(SHARE_KINDS) + "--:|"]
    raw_lines = ["| Latency | Program | share_fs's raw counts per file |", "|--:|---|---|"]
    for latency in latencies:
        for program in programs:
            r = results[(latency, program.name)]
            summary = request_summary(r["counts"])
            cells = " | ".join(f"{summary[k] / count:.2f}" for k in SHARE_KINDS)
            lines.append(f"| {latency / 1000:g} ms | {program.name} | {statistics.median(r['wall']) * 1000:.2f}"
                         f" | {statistics.median(r['cpu']) * 1000:.3f} | {cells}"
                         f" | {file_requests(summary) / count:.2f} |")
            raw = ", ".join(f"{kind} {n / count:.2f}" for kind, n in r["counts"].items() if n)
            raw_lines.append(f"| {latency / 1000:g} ms | {program.name} | {raw} |")
    return "\n".join(lines), "\n".join(raw_lines)


def share_targets(results, latencies, count):
    rows = ["| Target | Measured | Goal | |", "|---|--:|--:|---|"]

    def median(latency, name):
        return statistics.median(results[(latency, name)]["wall"])

    for latency in latencies:
        at = f"ms per file, {latency / 1000:g} ms latency"
        default = median(latency, DEFAULT_JOBS)
        best = min(FIXED_JOBS, key=lambda jobs: median(latency, fixed_jobs(jobs)))
        rows.append(target_row(f"{DEFAULT_JOBS} / the best fixed, {fixed_jobs(best)}, {at}",
                               default / median(latency, fixed_jobs(best)), 1.1))
        rows.append(target_row(f"{DEFAULT_JOBS} / {least_work(64)}, {at}",
                               default / median(latency, least_work(64)), 1.15 if latency <= 1000 else 1.5))
        rows.append(target_row(f"{DEFAULT_JOBS} / {NO_JOURNAL} (the journal's cost), {at}",
                               default / median(latency, NO_JOURNAL), 1.05))

    def requests(names):
        return [file_requests(request_summary(results[(latency, name)]["counts"])) / count
                for latency in latencies for name in names]

    changed = [DEFAULT_JOBS, NO_JOURNAL] + [fixed_jobs(jobs) for jobs in FIXED_JOBS]
    for label, names, goal in (("kestrino requests per changed file", changed, 10),
                               ("kestrino requests per examined file", (EXAMINED,), 4)):
        values = requests(names)
        rows.append(f"| {label} | {min(values):.2f} to {max(values):.2f} | <= {goal}"
                    f" | {'met' if max(values) <= goal else '**missed**'} |")
    return "\n".join(rows)


SAMBA_FILES = 200
# Samba's request kinds shown in columns of their own; the rest (the tree's
# connection, the session, notifications, ...) are "other".
SAMBA_KINDS = ("create", "getinfo", "read", "write", "setinfo", "lock", "close", "find")


def samba_part(bins, root, smoke):
    """Kestrino's default and the least-work program on a real SMB share:
    Samba on the loopback (its own latency, no more), mounted through
    smbnetfs; ms per file and Samba's own count of the requests it served.
    Every run is checked on the server's disk: each file changed in at most 3
    bytes, its length and inode kept; whose times held is counted, not
    required (see the README on this client's closes). Returns the Markdown."""
    reason = samba_share.unavailable()
    if reason:
        print(f"samba part skipped: {reason}", flush=True)
        return ""
    count, reps = (8, 1) if smoke else (SAMBA_FILES, 3)
    batch = Batch("be", count, 100000, reps)
    original = os.path.join(root, "batches", batch.key)
    if not os.path.isdir(original):
        generate(batch, original)
    os.makedirs(os.path.join(root, "logs"), exist_ok=True)
    kestrino = os.path.join(bins, "kestrino")
    programs = [
        ShareProgram(DEFAULT_JOBS, lambda m, _: [kestrino_argv(kestrino, os.path.join(m, "*.nef"))]),
        ShareProgram(least_work(16), slices(os.path.join(bins, "minimal_swap"), 16)),
    ]
    results = {p.name: {"wall": [], "cpu": [], "requests": None, "held": []} for p in programs}
    try:
        with samba_share.SambaShare(os.path.join(root, "samba")) as share:
            # A folder below the share's root, so that a fresh copy never
            # removes the folder the server serves.
            work, mounted_work = os.path.join(share.served, "work"), os.path.join(share.mount, "work")
            for rep in range(reps):
                progress(f"samba, run {rep + 1}")
                for program in programs:
                    log = os.path.join(root, "logs", f"samba-{program.name.replace(' ', '_').replace(',', '')}")
                    prepare(original, work, False)
                    before = snapshot(work)
                    served_before = share.requests()
                    seconds, cpu, status = run_together(program.argvs(mounted_work, sorted(before)), log + ".log")
                    served = share.requests()
                    if status != 0:
                        raise Failure(f"{program.name} exited with {status} on the Samba share (see {log}.log)")
                    held = samba_checked(program, original, work, before, log + ".log")
                    r = results[program.name]
                    r["wall"].append(seconds / count)
                    r["cpu"].append(cpu / count)
                    r["held"].append(held)
                    r["requests"] = r["requests"] or {kind: n - served_before.get(kind, 0)
                                                      for kind, n in served.items()}
    except RuntimeError as failure:
        raise Failure(f"the Samba share: {failure}")
    lines = ["| Program | ms/file | CPU ms/file | " + " | ".join(k.capitalize() for k in SAMBA_KINDS)
             + " | Other | Requests/file | Files whose times held |",
             "|---|--:|--:|" + "--:|" * len(SAMBA_KINDS) + "--:|--:|--:|"]
    for program in programs:
        r = results[program.name]
        requests = r["requests"]
        cells = " | ".join(f"{requests.get(kind, 0) / count:.2f}" for kind in SAMBA_KINDS)
        other = sum(n for kind, n in requests.items() if kind not in SAMBA_KINDS)
        lines.append(f"| {program.name} | {statistics.median(r['wall']) * 1000:.2f}"
                     f" | {statistics.median(r['cpu']) * 1000:.3f} | {cells} | {other / count:.2f}"
                     f" | {sum(requests.values()) / count:.2f} | {min(r['held'])} of {count} |")
    note = (f"Samba {samba_version()} on the loopback (no added latency), mounted through smbnetfs; {batch.name},"
            f" every file changed; medians of {reps} run{'s' if reps > 1 else ''} per cell, each on a fresh copy,"
            " the two taking turns. Requests are Samba's own SMB2 counts (`smbd profiling level = count`,"
            " `smbstatus --profile`) over the first run of each, per file, the run's folder listing and"
            " connection included. \"Times held\": files whose access and modification times the server's disk"
            " holds to the second afterwards, in the worst run.")
    return "\n\n".join(["\n".join(lines), note])


def samba_checked(program, original, work, before, log):
    """Checks a run on the server's disk, once Samba's counts have settled
    (the client's closes arrived); returns how many files kept both times to
    the second."""
    # The times first: reading the files moves their access times.
    after = snapshot(work)
    loose = ShareProgram(program.name, None)
    loose.exact = False  # the times are counted here, the rest required below
    findings = check(loose, original, work, before, log)
    if findings["most"] > 3 or min(findings["kept"]["length"], findings["kept"]["inode"]) < 2:
        raise Failure(f"{program.name} changed up to {findings['most']} bytes a file; kept: {findings['kept']}"
                      f" (see {log})")
    return sum(after[name][2] // 10**9 == atime // 10**9 and after[name][3] // 10**9 == mtime // 10**9
               for name, (_, _, atime, mtime) in before.items())


def samba_version():
    out = subprocess.run([samba_share.SMBD, "--version"], capture_output=True, text=True).stdout.split()
    return out[-1] if out else "(unknown version)"


JOURNAL_FILES = 10000


def journal_part(bins, root, smoke):
    """What the journal costs on the local disk: kestrino with its journal
    (the default) against --no-journal on the same changed files, warm, with
    the syncs each run makes; returns the Markdown."""
    count, reps = (100, 1) if smoke else (JOURNAL_FILES, 7)
    batch = Batch("be", count, 100000, reps)
    original = os.path.join(root, "batches", batch.key)
    if not os.path.isdir(original):
        generate(batch, original)
    kestrino = os.path.join(bins, "kestrino")
    work = os.path.join(root, "work", "journal")
    os.makedirs(os.path.dirname(work), exist_ok=True)
    os.makedirs(os.path.join(root, "logs"), exist_ok=True)
    programs = [ShareProgram(DEFAULT_JOBS, None), ShareProgram(NO_JOURNAL, None)]
    options = {DEFAULT_JOBS: [], NO_JOURNAL: ["--no-journal"]}
    results = {p.name: {"wall": [], "cpu": [], "syncs": None} for p in programs}
    for rep in range(reps):
        progress(f"journal, run {rep + 1}")
        for program in programs:
            log = os.path.join(root, "logs", f"journal-{program.name.replace(' ', '_')}")
            argv = kestrino_argv(kestrino, os.path.join(work, batch.pattern), options=options[program.name])
            prepare(original, work, False)
            before = snapshot(work)
            seconds, cpu, status = run_timed(argv, log + ".log")
            if status != 0:
                raise Failure(f"{program.name} exited with {status} (see {log}.log)")
            check(program, original, work, before, log + ".log")
            results[program.name]["wall"].append(seconds / count)
            results[program.name]["cpu"].append(cpu / count)
            if results[program.name]["syncs"] is None:
                prepare(original, work, False)
                results[program.name]["syncs"] = count_calls(argv, ("fdatasync", "fsync"), log)
    shutil.rmtree(work)
    lines = ["| Program | Warm µs/file | Warm CPU µs/file | Syncs per run | Syncs per changed file |",
             "|---|--:|--:|--:|--:|"]
    for program in programs:
        r = results[program.name]
        lines.append(f"| {program.name} | {micro(statistics.median(r['wall']))}"
                     f" | {micro(statistics.median(r['cpu']))} | {r['syncs']} | {r['syncs'] / count:.4f} |")
    rows = ["| Target | Measured | Goal | |", "|---|--:|--:|---|"]
    for label, key, goal in (("wall", "wall", 1.2), ("warm CPU", "cpu", 1.1)):
        value = statistics.median(results[DEFAULT_JOBS][key]) / statistics.median(results[NO_JOURNAL][key])
        rows.append(target_row(f"{DEFAULT_JOBS} / {NO_JOURNAL}, {label} per changed file, {batch.name}",
                               value, goal))
    note = (f"{batch.name}, every file changed; medians of {reps} run{'s' if reps > 1 else ''} per cell, each on"
            " a fresh warm copy, the two taking turns; syncs (`fdatasync` and `fsync`) from a run of each under"
            " `strace -f --seccomp-bpf`, which stops the run at those calls only.")
    return "\n\n".join(["\n".join(lines), note, "\n".join(rows)])


def count_calls(argv, names, log):
    """How many of these system calls a run makes, whichever thread makes them.
    Only these calls stop the run (a seccomp filter lets every other call
    through untraced), so that it keeps its own pace: a run traced whole is
    slowed in every call, which would make the default take its files side
    by side and sync them in other batches."""
    trace = log + ".calls"
    with open(log + ".strace.log", "wb") as out:
        subprocess.run(["strace", "-c", "-f", "--seccomp-bpf", "-e", "trace=" + ",".join(names), "-o", trace] + argv,
                       stdout=out, stderr=out)
    total = 0
    with open(trace) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in names:
                total += int(fields[3])
    return total


STARTED = time.monotonic()


def progress(text):
    print(f"-- {(time.monotonic() - STARTED) / 60:4.1f} min: {text}", flush=True)


def assert_evicted(directory):
    """The cold runs rely on fadvise really dropping the pages: ask fincore."""
    out = subprocess.run(
        ["fincore", "--bytes", "--noheadings", "--output", "RES"] + files_under(directory),
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    if any(int(value) != 0 for value in out):
        raise Failure(f"pages still cached after eviction in {directory}: {out}")


def generate(batch, directory):
    argv = [os.path.join(ARGS.bins, "kestrino_make_sample_nef"), "--size", str(batch.size), "--count", str(batch.count)]
    if batch.order == "le":
        argv.append("--little")
    if batch.dense:
        argv += ["--dense", str(batch.dense)]
    if batch.model is not None:
        argv += ["--model", batch.model]
    subprocess.run(argv + [directory + ".tmp"], check=True)
    batch.arrange(directory + ".tmp")
    os.rename(directory + ".tmp", directory)


def micro(seconds):
    value = seconds * 1e6
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}"


def kept_text(level):
    return ("**no**", "to the second", "yes")[level]


def table(measured):
    lines = [
        "| Batch | Tool | Warm µs/file | Warm CPU µs/file | Cold µs/file | Cold CPU µs/file"
        " | System calls/file | Peak memory MiB"
        " | Bytes differing/file | Length kept | Inode kept | atime kept | mtime kept |",
        "|---|---|--:|--:|--:|--:|--:|--:|--:|:-:|:-:|:-:|:-:|",
    ]
    rows = 0
    for batch, results in measured:
        if "warm" not in batch.caches:
            continue
        for name, r in results.items():
            kept = {k: min(c["kept"][k] for c in r["checks"]) for k in ("length", "inode", "atime", "mtime")}
            differ = max(c["differ"] for c in r["checks"])
            lines.append(
                f"| {batch.name} | {name} | {micro(statistics.median(r['warm']))}"
                f" | {micro(statistics.median(r['warm_cpu']))}"
                f" | {micro(statistics.median(r['cold']))} | {micro(statistics.median(r['cold_cpu']))}"
                f" | {r['syscalls']:,.1f}"
                f" | {r['memory'] / 1024:.1f} | {differ:,.0f}"
                f" | {kept_text(kept['length'])} | {kept_text(kept['inode'])}"
                f" | {kept_text(kept['atime'])} | {kept_text(kept['mtime'])} |"
            )
            rows += 1
    return "\n".join(lines) if rows else ""


def cold_table(measured):
    """Cold wall time per file against the least-work program's, on the
    batches whose first pages are written."""
    lines = [
        "| Batch | Program | Cold µs/file | vs one page | Cold CPU µs/file | Bytes differing/file |",
        "|---|---|--:|--:|--:|--:|",
    ]
    rows = 0
    for batch, results in measured:
        if "warm" in batch.caches:
            continue
        floor = statistics.median(results[ONE_PAGE]["cold"]) if ONE_PAGE in results else None
        for name, r in results.items():
            wall = statistics.median(r["cold"])
            versus = f"{wall / floor:.2f}x" if floor else "-"
            differ = max(c["differ"] for c in r["checks"])
            lines.append(f"| {batch.name} | {name} | {micro(wall)} | {versus}"
                         f" | {micro(statistics.median(r['cold_cpu']))} | {differ:,.0f} |")
            rows += 1
    return "\n".join(lines) if rows else ""


def tree_table(measured):
    """The tree part: per-file time, system calls and peak memory for every
    layout, warm and cold, with the least-work program given the folders."""
    lines = [
        "| Layout | Program | Warm µs/file | Warm CPU µs/file | Cold µs/file | Cold CPU µs/file"
        " | Cold vs least work | System calls/file | Peak memory MiB | Bytes differing/file |",
        "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for batch, results in measured:
        floor = statistics.median(results[ONE_PAGE]["cold"]) if ONE_PAGE in results else None
        for name, r in results.items():
            cold = statistics.median(r["cold"])
            versus = f"{cold / floor:.2f}x" if floor else "-"
            differ = max(c["differ"] for c in r["checks"])
            lines.append(f"| {batch.name}, 100 KB | {name} | {micro(statistics.median(r['warm']))}"
                         f" | {micro(statistics.median(r['warm_cpu']))} | {micro(cold)}"
                         f" | {micro(statistics.median(r['cold_cpu']))} | {versus} | {r['syscalls']:,.1f}"
                         f" | {r['memory'] / 1024:.1f} | {differ:,.0f} |")
    return "\n".join(lines) + tree_targets(measured)


def tree_targets(measured):
    """Kestrino's peak memory, which must not grow with the folders: the
    largest tree against one folder of as many files, and against the
    smallest tree; and its time per file in that tree against the flat
    folder."""
    kestrino = [(b, r["kestrino"]) for b, r in measured if "kestrino" in r]
    trees = sorted(((b, r) for b, r in kestrino if isinstance(b, TreeBatch)), key=lambda t: t[0].count)
    flats = [(b, r) for b, r in kestrino if isinstance(b, FlatBatch)]
    rows = []

    def flat_memory(label, a, b):
        ma, mb = a["memory"] / 1024, b["memory"] / 1024
        rows.append(f"| {label} | {ma:.1f} against {mb:.1f} MiB | flat (within 1 MiB)"
                    f" | {'met' if abs(ma - mb) < 1 else '**missed**'} |")

    text = ""
    if trees and flats:
        (tree, in_tree), (flat, in_flat) = trees[-1], flats[-1]
        flat_memory(f"kestrino peak memory, {tree.name} against {flat.name}", in_tree, in_flat)
        ratios = ", ".join(f"{cache} {statistics.median(in_tree[cache]) / statistics.median(in_flat[cache]):.2f}x"
                           for cache in ("warm", "cold"))
        text = f"\n\nKestrino's time per file in the tree of {tree.name} against {flat.name}: {ratios}."
    if len(trees) > 1:
        flat_memory(f"kestrino peak memory, {trees[-1][0].name} against {trees[0][0].name}",
                    trees[-1][1], trees[0][1])
    if not rows:
        return text
    return "\n\n" + "\n".join(["| Target | Measured | Goal | |", "|---|--:|--:|---|"] + rows) + text


def targets(measured):
    def per_file(order, count, size, name, cache, dense=0):
        for batch, results in measured:
            if (batch.order, batch.count, batch.size, batch.dense) == (order, count, size, dense) \
                    and name in results and results[name][cache]:
                return statistics.median(results[name][cache])
        return None

    def peak(name):
        return [r[name]["memory"] / 1024 for b, r in measured if name in r and "memory" in r[name]]

    rows = []

    def ratio(label, numerator, denominator, goal, higher_is_better):
        if numerator is None or denominator is None:
            return
        value = numerator / denominator
        met = value >= goal if higher_is_better else value <= goal
        sign = ">=" if higher_is_better else "<="
        rows.append(f"| {label} | {value:.2f}x | {sign} {goal}x | {'met' if met else '**missed**'} |")

    k = "kestrino"
    for order in ("be", "le"):
        where = f"1,000 x 1 MB ({DENSE // 1024} KiB written), {'big' if order == 'be' else 'little'}-endian"
        ratio(f"kestrino / {ONE_PAGE}, cold wall, {where}", per_file(order, 1000, 1000000, k, "cold", DENSE),
              per_file(order, 1000, 1000000, ONE_PAGE, "cold", DENSE), 1.2, False)
    ratio("exiv2 / kestrino, warm, 1,000 x 100 KB", per_file("be", 1000, 100000, "exiv2", "warm"),
          per_file("be", 1000, 100000, k, "warm"), 3, True)
    ratio("exiftool / kestrino, warm, 1,000 x 100 KB", per_file("be", 1000, 100000, "exiftool", "warm"),
          per_file("be", 1000, 100000, k, "warm"), 300, True)
    for order in ("be", "le"):
        for size in (100000, 25000000):
            where = f"1,000 x {size // 1000:,} KB, {'big' if order == 'be' else 'little'}-endian"
            for figure, label, floor, goal in (("warm_cpu", "warm CPU", BLOCK, 1.6), ("warm", "warm wall", BLOCK, 2),
                                               ("cold", "cold wall", ONE_PAGE, 1.2)):
                ratio(f"kestrino / {floor}, {label}, {where}", per_file(order, 1000, size, k, figure),
                      per_file(order, 1000, size, floor, figure), goal, False)
    for cache in ("warm", "cold"):
        for count in (100, 1000, 10000):
            ratio(f"kestrino 25 MB / 100 KB, {cache}, {count:,} files",
                  per_file("be", count, 25000000, k, cache), per_file("be", count, 100000, k, cache), 1.2, False)
        for size in (100000, 25000000):
            ratio(f"kestrino 10,000 / 100 files, {cache}, {size // 1000:,} KB",
                  per_file("be", 10000, size, k, cache), per_file("be", 100, size, k, cache), 1.2, False)
    calls = [r[k]["syscalls"] for b, r in measured if k in r and "syscalls" in r[k] and b.count >= 1000]
    if calls:
        rows.append(f"| kestrino system calls per file, 1,000 files or more | {min(calls):.1f} to {max(calls):.1f}"
                    f" | <= 12.1 | {'met' if max(calls) <= 12.1 else '**missed**'} |")
    memory = peak(k)
    if memory:
        rows.append(f"| kestrino peak memory over all batches | {min(memory):.1f} to {max(memory):.1f} MiB"
                    f" | a few MiB, flat | {'met' if max(memory) - min(memory) < 1 and max(memory) < 8 else '**missed**'} |")
    if not rows:
        return ""
    return "\n".join(["| Target | Measured | Goal | |", "|---|--:|--:|---|"] + rows)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bins", required=True,
                        help="directory with kestrino, kestrino_make_sample_nef, kestrino_make_worst_cases,"
                        " minimal_swap")
    parser.add_argument("--root", required=True, help="directory for batches, copies and logs")
    parser.add_argument("--smoke", action="store_true", help="a few files, one repetition, every check")
    parser.add_argument("--out", help="also write the Markdown here")
    parser.add_argument("--share-library", default="the system's libfuse 3",
                        help="which libfuse the share was linked with, for the share part's note")
    parser.add_argument("--parts",
                        help="what to measure, comma-separated: main (the tools on every batch), cold (the"
                        " cold comparison with the least-work program), worst (the worst cases), share (a"
                        " folder behind a slow share, and on Samba), samba (only the Samba share), tree (a"
                        " tree of 1,000 folders against one folder),"
                        " journal (the journal's cost on the local disk); default all, and with --smoke all but"
                        " tree")
    ARGS = parser.parse_args()
    # Every Kestrino run records its changes in a journal of its own: they
    # go under the root, never into the user's home, and every Kestrino cell
    # pays for its journal as a user's run does.
    os.environ["XDG_STATE_HOME"] = os.path.join(os.path.abspath(ARGS.root), "state")
    parts = ARGS.parts.split(",") if ARGS.parts else list(SMOKE_PARTS if ARGS.smoke else PARTS)
    if not parts or any(part not in PARTS for part in parts):
        parser.error(f"--parts takes some of {', '.join(PARTS)}")
    all_tools = tools(ARGS.bins)
    runs = plan(ARGS.smoke, parts)
    for batch, names in runs:
        print(f"-- {batch.name}: {', '.join(names)}")
    try:
        measured = measure(runs, all_tools, ARGS.root, ARGS.smoke) if runs else []
        share = share_part(ARGS.bins, ARGS.root, ARGS.smoke) if "share" in parts else ""
        samba = samba_part(ARGS.bins, ARGS.root, ARGS.smoke) if {"share", "samba"} & set(parts) else ""
        journal = journal_part(ARGS.bins, ARGS.root, ARGS.smoke) if "journal" in parts else ""
        worst = worst_cases(ARGS.bins, ARGS.root) if "worst" in parts else ""
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    main_part = [(batch, results) for batch, results in measured if batch.part != "tree"]
    tree_part = [(batch, results) for batch, results in measured if batch.part == "tree"]
    text = "\n\n".join(part for part in (cold_table(main_part), table(main_part), targets(main_part),
                                          tree_table(tree_part) if tree_part else "", share, samba, journal, worst)
                     if part)
    limits = ("" if ARGS.smoke or "main" not in parts else " exiftool and exiv2 rewrite whole files and run on"
              " 25 MB files at 100 files only, exiftool not at 10,000 files;")
    machine = (f"{os.cpu_count()} CPUs, Linux {os.uname().release};"
               f" the whole run took {(time.monotonic() - STARTED) / 60:.1f} minutes.\n")
    if measured:
        reps = "1 run" if ARGS.smoke else "3 to 5 runs (exiftool, 10,000 and 20,000 files: 3)"
        copies = " (the tree part's put back in place)" if "tree" in parts else ""
        text += (f"\n\nMedians of {reps} per cell, each on a fresh copy{copies}, all cells taking turns;{limits}"
                 f" {machine}")
    else:
        text += f"\n\n{machine}"
    print()
    print(text)
    if ARGS.out:
        with open(ARGS.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
