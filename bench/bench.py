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
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

MODEL_OLD = b"NIKON D3\0\0\0"
MODEL_NEW = b"NIKON D700"
HEAD = 64 * 1024


class Failure(Exception):
    pass


DENSE = 256 * 1024


class Batch:
    def __init__(self, order, count, size, reps, dense=0, caches=("warm", "cold")):
        self.order, self.count, self.size, self.reps = order, count, size, reps
        self.dense = dense  # bytes written from the start; the rest is a hole
        self.caches = caches

    @property
    def name(self):
        size = f"{self.size // 1000} KB" if self.size < 1000000 else f"{self.size // 1000000} MB"
        order = "big-endian" if self.order == "be" else "little-endian"
        dense = f" ({self.dense // 1024} KiB written)" if self.dense else ""
        return f"{self.count:,} x {size}{dense}, {order}"

    @property
    def key(self):
        return f"{self.order}-{self.count}-{self.size}-{self.dense}"


class Tool:
    def __init__(self, name, command, exact, max_reps=5):
        self.name, self.max_reps = name, max_reps
        self.command = command  # work directory -> argv
        self.exact = exact  # must change at most 3 bytes and keep length, inode, times


def tools(bins):
    kestrino = os.path.join(bins, "kestrino")
    minimal = os.path.join(bins, "minimal_swap")
    return {
        "kestrino": Tool("kestrino", lambda d: [kestrino, os.path.join(d, "*.nef"), "D700"], True),
        # -m: the generated files' thumbnail strip is shorter than its declared
        # size, a minor fault that makes exiftool refuse to write without it.
        "exiftool": Tool(
            "exiftool",
            lambda d: ["exiftool", "-m", "-P", "-overwrite_original", "-Model=NIKON D700", d],
            False,
            3,
        ),
        "exiv2": Tool(
            "exiv2",
            lambda d: ["exiv2", "-k", "-M", "set Exif.Image.Model Ascii NIKON D700"]
            + sorted(glob.glob(os.path.join(d, "*.NEF"))),
            False,
        ),
        ONE_PAGE: Tool(ONE_PAGE, lambda d: [minimal, "--read", "4096", d], True),
        BLOCK: Tool(BLOCK, lambda d: [minimal, "--read", "65536", d], True),
    }


# The least-work program with its first (and only) read of one page, and of
# 64 KiB.
ONE_PAGE = "minimal C, 4 KiB"
BLOCK = "minimal C, 64 KiB"
MINIMAL = [ONE_PAGE, BLOCK]
PARTS = ("main", "cold", "worst")


def plan(smoke, parts):
    """Returns [(batch, [tool names])]."""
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


def differing_bytes(original, changed):
    """Counts the positions where the files differ, plus the length change:
    what `cmp -l | wc -l` counts, without reading holes that are holes in both."""
    with open(original, "rb") as a, open(changed, "rb") as b:
        size_a, size_b = os.fstat(a.fileno()).st_size, os.fstat(b.fileno()).st_size
        common = min(size_a, size_b)
        ranges = sorted(list(data_extents(a.fileno(), common)) + list(data_extents(b.fileno(), common)))
        merged = []
        for start, end in ranges:
            end = min(end, common)
            if merged and start <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], end)
            elif start < end:
                merged.append([start, end])
        differ = abs(size_a - size_b)
        for start, end in merged:
            for chunk in range(start, end, 1 << 20):
                length = min(1 << 20, end - chunk)
                x, y = os.pread(a.fileno(), length, chunk), os.pread(b.fileno(), length, chunk)
                if x != y:
                    xor = int.from_bytes(x, "big") ^ int.from_bytes(y, "big")
                    differ += length - xor.to_bytes(length, "big").count(0)
        return differ


def snapshot(directory):
    files = {}
    for path in sorted(glob.glob(os.path.join(directory, "*.NEF"))):
        info = os.stat(path)
        files[os.path.basename(path)] = (info.st_ino, info.st_size, info.st_atime_ns, info.st_mtime_ns)
    return files


def evict(directory):
    os.sync()
    for path in glob.glob(os.path.join(directory, "*")):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def prepare(original, work, cold):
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
    with open(log, "wb") as out, open(os.devnull, "rb") as devnull:
        start = time.perf_counter()
        pid = os.posix_spawnp(
            argv[0],
            argv,
            os.environ,
            file_actions=[
                (os.POSIX_SPAWN_DUP2, devnull.fileno(), 0),
                (os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                (os.POSIX_SPAWN_DUP2, out.fileno(), 2),
            ],
        )
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - start
    return seconds, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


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
    return {"differ": statistics.median(differ), "kept": kept}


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
    work = os.path.join(root, "work")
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
                prepare(original, work, cache == "cold")
                if smoke and cache == "cold":
                    assert_evicted(work)  # before the snapshot: fincore's mmap moves atime
                before = snapshot(work)
                seconds, cpu, status = run_timed(tool.command(work), log)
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
        argv = all_tools[name].command(work)
        prepare(original, work, False)
        figures["syscalls"] = count_syscalls(argv, log_path(batch, name, "strace")) / batch.count
        prepare(original, work, False)
        figures["memory"] = peak_memory(argv, log_path(batch, name, "time"))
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


STARTED = time.monotonic()


def progress(text):
    print(f"-- {(time.monotonic() - STARTED) / 60:4.1f} min: {text}", flush=True)


def assert_evicted(directory):
    """The cold runs rely on fadvise really dropping the pages: ask fincore."""
    out = subprocess.run(
        ["fincore", "--bytes", "--noheadings", "--output", "RES"] + glob.glob(os.path.join(directory, "*")),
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
    subprocess.run(argv + [directory + ".tmp"], check=True)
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
    parser.add_argument("--parts", default=",".join(PARTS),
                        help="what to measure, comma-separated: main (the tools on every batch), cold (the"
                        " cold comparison with the least-work program), worst (the worst cases); default all")
    ARGS = parser.parse_args()
    parts = ARGS.parts.split(",")
    if not parts or any(part not in PARTS for part in parts):
        parser.error(f"--parts takes some of {', '.join(PARTS)}")
    all_tools = tools(ARGS.bins)
    runs = plan(ARGS.smoke, parts)
    for batch, names in runs:
        print(f"-- {batch.name}: {', '.join(names)}")
    try:
        measured = measure(runs, all_tools, ARGS.root, ARGS.smoke) if runs else []
        worst = worst_cases(ARGS.bins, ARGS.root) if "worst" in parts else ""
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    text = "\n\n".join(part for part in (cold_table(measured), table(measured), targets(measured), worst) if part)
    limits = ("" if ARGS.smoke else " exiftool and exiv2 rewrite whole files and run on 25 MB files"
              " at 100 files only, exiftool not at 10,000 files;")
    text += (f"\n\nMedians of {'1' if ARGS.smoke else '3 to 5 (exiftool: 3; 10,000 files: 3)'} runs"
             f" per cell, each on a fresh copy, all cells taking turns;{limits}"
             f" {os.cpu_count()} CPUs, Linux {os.uname().release};"
             f" the whole run took {(time.monotonic() - STARTED) / 60:.1f} minutes.\n")
    print()
    print(text)
    if ARGS.out:
        with open(ARGS.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
