#!/usr/bin/env python3
"""What the journal costs per changed file: warm CPU time (user + system)
of `kestrino --jobs 1 'DIR/*.nef' D700` on 1,000 camera-like files of
100 KB, with the journal and with --no-journal, each run on a fresh copy
found in the page cache, the two taking turns; medians per changed file.

    bench/journal_cost.py --bins build/release --root build/bench-journal [--reps 21]

System calls per run come from `strace -c -f` (bench/README.md has them)."""

import argparse
import os
import shutil
import statistics
import subprocess


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bins", required=True, help="directory with kestrino and kestrino_make_sample_nef")
    parser.add_argument("--root", required=True, help="directory for the batch, its copies and the journals")
    parser.add_argument("--reps", type=int, default=21)
    parser.add_argument("--files", type=int, default=1000)
    args = parser.parse_args()
    kestrino = os.path.abspath(os.path.join(args.bins, "kestrino"))
    root = os.path.abspath(args.root)
    os.makedirs(root, exist_ok=True)
    original, work = os.path.join(root, "original"), os.path.join(root, "work")
    # The journals go under the root, never into the user's home.
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(root, "state"))
    shutil.rmtree(original, ignore_errors=True)
    subprocess.run([os.path.join(args.bins, "kestrino_make_sample_nef"), "--model", "NIKON D3", "--size",
                    "100000", "--count", str(args.files), original], check=True)

    def cpu_per_file(options):
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run(["cp", "-a", "--sparse=always", original, work], check=True)
        subprocess.run(["sync"], check=True)
        argv = [kestrino, "--jobs", "1"] + options + [os.path.join(work, "*.nef"), "D700"]
        pid = os.posix_spawn(kestrino, argv, env,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            raise SystemExit(f"kestrino failed: {status}")
        return (usage.ru_utime + usage.ru_stime) * 1e6 / args.files

    cells = {"journal": [], "--no-journal": []}
    for _ in range(args.reps):
        cells["journal"].append(cpu_per_file([]))
        cells["--no-journal"].append(cpu_per_file(["--no-journal"]))
    with_journal, without = (statistics.median(cells[name]) for name in ("journal", "--no-journal"))
    print(f"| with the journal | {with_journal:.1f} us |")
    print(f"| --no-journal | {without:.1f} us |")
    print(f"| difference | {with_journal - without:+.1f} us ({(with_journal / without - 1) * 100:+.0f}%) |")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
