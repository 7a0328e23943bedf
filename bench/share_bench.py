#!/usr/bin/env python3
"""What a task's share of a long list costs: fitsfloat-batch --share=K/1000
over a list of 1,000,000 names, against the same 1,000 files given alone.

A job array of 1,000 tasks over a million frames gives each task 1,000 of
them. The task reads the whole list and decides every refusal made from
names over all of it, so that every task refuses alike; it looks up only its
own files. This measures what the other 999,000 names cost the task: its
wall time and its peak memory (the largest resident size among the
process tree, from wait4) with the list, less the same with a list of its
own 1,000 names alone. The other names need not exist, and do not: a task
never looks at them.

Each round runs both, in alternating order, outputs removed (and the file
system synced) before each run, both writing into the same directory, so
that their logs can be compared byte for byte (they are, once, before the
rounds). Prints the medians and checks them against the bounds: at most
2 s and 256 MiB more than the task's own files cost alone.

  bench/share_bench.py --batch build-dev/fitsfloat-batch [--rounds 5]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

NAMES = 1_000_000
TASKS = 1_000
TASK = 417  # any task will do; not the first, whose entries start the list


def write_frame(path, seed):
    """A small 16-bit FITS image (64 x 64), its samples told apart by seed."""
    cards = [
        "SIMPLE  =                    T",
        "BITPIX  =                   16",
        "NAXIS   =                    2",
        "NAXIS1  =                   64",
        "NAXIS2  =                   64",
        "BZERO   =                32768",
        "END",
    ]
    header = "".join(card.ljust(80) for card in cards).ljust(2880).encode("ascii")
    data = bytes(((i * seed) >> (8 * (i & 1))) & 0xFF for i in range(2 * 64 * 64))
    data += bytes(-len(data) % 2880)
    with open(path, "wb") as out:
        out.write(header + data)


def run(batch, directory, arguments):
    """Runs fitsfloat-batch; returns (seconds, peak resident KiB)."""
    shutil.rmtree(os.path.join(directory, "out"), ignore_errors=True)
    os.sync()
    start = time.perf_counter()
    process = subprocess.Popen([batch, "-q", "-o", "out"] + arguments, cwd=directory,
                               stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"fitsfloat-batch {' '.join(arguments)} failed: {errors}")
    return seconds, usage.ru_maxrss


def tree(directory):
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--batch", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=4)
    options = parser.parse_args()
    batch = os.path.abspath(options.batch)

    with tempfile.TemporaryDirectory(prefix="share-bench-") as directory:
        os.makedirs(os.path.join(directory, "frames"))
        own = []
        with open(os.path.join(directory, "million.list"), "w") as million:
            for i in range(NAMES):
                # Unique last parts: without -p the outputs are named by them.
                name = f"frames/n{i // 1000:04d}/f{i:07d}.fits"
                if i % TASKS == TASK:
                    name = f"frames/f{i:07d}.fits"
                    write_frame(os.path.join(directory, name), i)
                    own.append(name)
                million.write(name + "\n")
        with open(os.path.join(directory, "own.list"), "w") as alone:
            alone.write("".join(name + "\n" for name in own))

        jobs = ["-j", str(options.jobs)]
        cases = {
            "alone": ["--files-from=own.list"] + jobs,
            "in the list": ["--files-from=million.list", f"--share={TASK}/{TASKS}"] + jobs,
        }
        # The same outputs and logs, byte for byte.
        outputs = {}
        for case, arguments in cases.items():
            run(batch, directory, arguments)
            outputs[case] = tree(os.path.join(directory, "out"))
        if outputs["alone"] != outputs["in the list"] or len(outputs["alone"]) != 2 * len(own):
            sys.exit("the task's outputs differ from those of its files alone")

        seconds = {case: [] for case in cases}
        memory = {case: [] for case in cases}
        for round_number in range(options.rounds):
            order = list(cases) if round_number % 2 == 0 else list(reversed(cases))
            for case in order:
                s, kib = run(batch, directory, cases[case])
                seconds[case].append(s)
                memory[case].append(kib)

    print(f"fitsfloat-batch, task {TASK} of {TASKS}: {len(own)} files of its own, "
          f"-j {options.jobs}, {options.rounds} rounds (medians)")
    for case in cases:
        print(f"  {case:12} {statistics.median(seconds[case]):7.3f} s "
              f"{statistics.median(memory[case]) / 1024:8.1f} MiB peak resident")
    extra_seconds = statistics.median(
        [w - a for w, a in zip(seconds["in the list"], seconds["alone"])])
    extra_mib = statistics.median(
        [(w - a) / 1024 for w, a in zip(memory["in the list"], memory["alone"])])
    print(f"  the other {NAMES - len(own):,} names cost {extra_seconds:.3f} s and "
          f"{extra_mib:.1f} MiB (bounds: 2 s, 256 MiB)")
    if extra_seconds > 2 or extra_mib > 256:
        sys.exit("over the bounds")


if __name__ == "__main__":
    main()
