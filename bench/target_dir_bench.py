#!/usr/bin/env python3
"""fitsfloat-batch into a target directory against cp of the same bytes there, side by side.

Made for the file systems a cluster's tasks write to (a network or FUSE mount,
where every call to the file system is a round trip to a server) as well as
for a local disk: give the mount with --dir. In that directory it makes
COUNT images of SIZE x SIZE 16-bit samples (in/), then times, in alternating
order within each round, on a warm page cache, the outputs removed before
each run:

  batch    fitsfloat-batch -j JOBS -o out in/*.fit
  cp       cp of files of exactly the outputs' and logs' sizes into out/, in
           JOBS cp processes at once, each copying its share (xargs -P): the
           floor, at the same parallelism, of writing those bytes into new
           files of that file system
  cp-one   the same copy by one cp process, for reference: what a copy
           costs without the start of JOBS processes
  baseline with --baseline, another fitsfloat-batch binary run as batch (an
           earlier build), to compare a change side by side

and prints the medians and the median of the per-round ratios batch/cp
against --target. With --calls it also counts, in one untimed run at -j 1
under strace -f, the calls to the file system each converted file costs
(opens, stats, links, renames, removals, locks, closes, space set aside, the
file system's size, directories made and listed), apart from those the run
costs once.

The machine may be shared and noisy: read the ratios, measured side by side,
rather than any one time.

  bench/target_dir_bench.py --build build-bench                 # local: 300 x 256², at most 1.2 x
  bench/target_dir_bench.py --build build-bench --dir /mnt/mfs/bench --count 205 --target 1.5
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_process import median_ratio, same_bytes, verdict  # noqa: E402

TRACED = ("open,openat,openat2,creat,stat,lstat,fstat,newfstatat,statx,link,linkat,rename,"
          "renameat,renameat2,unlink,unlinkat,flock,fcntl,close,fallocate,fstatfs,statfs,mkdir,"
          "mkdirat,getdents64")


def run(argv, cwd, env=None):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(argv[:4])} ... failed (exit {done.returncode}): "
                 f"{done.stderr.decode(errors='replace').strip()}")
    return elapsed


class Bench:
    def __init__(self, args):
        self.dir = args.dir
        self.count = args.count
        self.jobs = args.jobs
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        # Copied first, so that a rebuild during the run cannot change what is measured.
        self.batch = self.snapshot(args.build, "fitsfloat-batch", bin_dir)
        self.generator = self.snapshot(args.build, "make_bench_image", bin_dir)
        self.baseline = shutil.copy2(args.baseline, os.path.join(bin_dir, "baseline")) \
            if args.baseline else None
        self.names = [f"{i:03d}.fit" for i in range(self.count)]
        self.size = args.size

    @staticmethod
    def snapshot(build, program, bin_dir):
        built = os.path.join(os.path.abspath(build), program)
        if not os.access(built, os.X_OK):
            sys.exit(f"{built} is missing: build with -DFITSFLOAT_BENCH=ON (make bench)")
        return shutil.copy2(built, os.path.join(bin_dir, program))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def prepare(self):
        os.makedirs(self.path("in"), exist_ok=True)
        for seed, name in enumerate(self.names, start=1):
            run([self.generator, "16", str(self.size), name, "0", str(seed)], self.path("in"))
        # The copy's sources: files of the outputs' and logs' sizes, from one run.
        self.clear()
        run(self.command("batch"), self.dir)
        shutil.rmtree(self.path("copy-src"), ignore_errors=True)
        os.replace(self.path("out"), self.path("copy-src"))
        self.sources = sorted(os.listdir(self.path("copy-src")))
        if len(self.sources) != 2 * self.count:
            sys.exit(f"the batch wrote {len(self.sources)} files, not {2 * self.count}")
        with open(self.path("copy-list"), "w") as listing:
            listing.write("".join(os.path.join("copy-src", name) + "\0" for name in self.sources))
        if self.baseline:
            self.clear()
            run(self.command("baseline"), self.dir)
            differing = [name for name in self.sources
                         if not same_bytes(self.path("out", name), self.path("copy-src", name))]
            if differing:
                print(f"WARNING: the baseline writes {len(differing)} files otherwise")

    def command(self, tool):
        inputs = [os.path.join("in", name) for name in self.names]
        if tool in ("batch", "baseline"):
            program = self.batch if tool == "batch" else self.baseline
            return [program, "-j", str(self.jobs), "-o", "out"] + inputs
        if tool == "cp":
            share = -(-len(self.sources) // self.jobs)
            return ["xargs", "-0", "-a", "copy-list", "-P", str(self.jobs), "-n", str(share), "cp",
                    "-t", "out"]
        if tool == "cp-one":
            return ["xargs", "-0", "-a", "copy-list", "cp", "-t", "out"]
        raise ValueError(tool)

    def clear(self):
        shutil.rmtree(self.path("out"), ignore_errors=True)

    def run_tool(self, tool):
        self.clear()
        if tool.startswith("cp"):
            os.makedirs(self.path("out"))
        return run(self.command(tool), self.dir)

    def warm(self, tools):
        for directory in ("in", "copy-src"):
            for name in os.listdir(self.path(directory)):
                with open(self.path(directory, name), "rb") as data:
                    while data.read(1 << 23):
                        pass
        for tool in tools:
            self.run_tool(tool)

    def measure(self, tools, rounds):
        times = {tool: [] for tool in tools}
        for round_number in range(rounds):
            for tool in tools if round_number % 2 == 0 else tools[::-1]:
                times[tool].append(self.run_tool(tool))
        self.clear()
        return times

    def calls(self):
        """Calls per converted file and for the run itself, at -j 1 under strace -f."""
        if not shutil.which("strace"):
            return None
        counts = []
        for files in (self.count // 2, self.count):
            self.clear()
            trace = self.path("trace")
            inputs = [os.path.join("in", name) for name in self.names[:files]]
            run(["strace", "-f", "-qq", "-o", trace, "-e", f"trace={TRACED}", self.batch, "-j", "1",
                 "-o", "out"] + inputs, self.dir)
            counts.append((files, count_calls(trace)))
            os.remove(trace)
        self.clear()
        (few, calls_few), (many, calls_many) = counts
        per_file = (calls_many - calls_few) / (many - few)
        return per_file, calls_many - per_file * many, calls_many / many


def count_calls(trace):
    calls = 0
    call = re.compile(r"^\d+\s+(\w+)\(")
    with open(trace) as lines:
        for line in lines:
            found = call.match(line)
            if not found:
                continue  # a call resumed after another process's
            if found.group(1) == "fcntl" and not re.search(r"F_SETLK|F_GETLK|F_OFD_", line):
                continue  # only a lock counts
            calls += 1
    return calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-bench",
                        help="build with fitsfloat-batch and make_bench_image (default: build-bench)")
    parser.add_argument("--dir", help="target directory, on the file system to measure "
                                      "(default: a new one in /tmp)")
    parser.add_argument("--count", type=int, default=300, help="images (default: 300)")
    parser.add_argument("--size", type=int, default=256, help="their width and height (default: 256)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="-j of the batch and cp processes at once (default: the processors)")
    parser.add_argument("--rounds", type=int, default=11, help="rounds (default: 11)")
    parser.add_argument("--target", type=float, default=1.2,
                        help="batch/cp at most (default: 1.2, the local target)")
    parser.add_argument("--baseline", help="another fitsfloat-batch binary to measure side by side")
    parser.add_argument("--calls", action="store_true",
                        help="count the calls to the file system per file with strace")
    parser.add_argument("--keep", action="store_true", help="keep the files made")
    args = parser.parse_args()
    if args.rounds < 1 or args.count < 2 or args.jobs < 1:
        parser.error("--rounds and --jobs must be at least 1, --count at least 2")
    made = args.dir is None
    args.dir = os.path.abspath(args.dir or tempfile.mkdtemp(prefix="fitsfloat-target-bench-"))
    os.makedirs(args.dir, exist_ok=True)
    bench = Bench(args)
    try:
        report(bench, args)
    finally:
        if not args.keep:
            if made:
                shutil.rmtree(args.dir, ignore_errors=True)
            else:
                for name in ("in", "out", "copy-src", "bin"):
                    shutil.rmtree(bench.path(name), ignore_errors=True)
                if os.path.exists(bench.path("copy-list")):
                    os.remove(bench.path("copy-list"))


def report(bench, args):
    fs = subprocess.run(["findmnt", "-n", "-o", "SOURCE,FSTYPE", "-T", args.dir],
                        capture_output=True, text=True).stdout.strip()
    print(f"fitsfloat-batch into {args.dir} ({fs}): {args.count} images of {args.size}x{args.size}, "
          f"-j {args.jobs}, {args.rounds} rounds, load {os.getloadavg()[0]:.2f}")
    bench.prepare()
    tools = ["batch", "cp", "cp-one"] + (["baseline"] if bench.baseline else [])
    bench.warm(tools)
    times = bench.measure(tools, args.rounds)
    print("median seconds: " + "  ".join(f"{tool} {statistics.median(times[tool]):.3f}"
                                         for tool in tools))
    ratio = median_ratio(times["batch"], times["cp"])
    print(f"median of the per-round ratios: batch/cp {ratio:.3f}  at most {args.target:.2f}   "
          f"{verdict(ratio <= args.target)}")
    print(f"  batch/cp-one {median_ratio(times['batch'], times['cp-one']):.3f}")
    if bench.baseline:
        print(f"  baseline/cp {median_ratio(times['baseline'], times['cp']):.3f}  "
              f"baseline/cp-one {median_ratio(times['baseline'], times['cp-one']):.3f}  "
              f"batch/baseline {median_ratio(times['batch'], times['baseline']):.3f}")
    if args.calls:
        calls = bench.calls()
        if calls is None:
            print("calls: strace is missing")
        else:
            per_file, once, average = calls
            print(f"calls to the file system: {per_file:.2f} per converted file, {once:.0f} for the "
                  f"run itself ({average:.2f} a file over {args.count})")
    print(f"load at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
