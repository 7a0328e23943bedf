#!/usr/bin/env python3
"""Whole-process benchmark of fitsfloat-batch (`make bench` runs it after whole_process.py).

For each set of generated images it times whole processes, side by side and in
alternating order within each round, on a warm page cache, every output and
log removed (and the file system synced) before each run, each tool writing
into the same directory (float/ beside the inputs):

  batch      fitsfloat-batch -o float *.fit, with its default -j (the number of
             processors), as a user runs it
  batch-jN   the same with -j 1 and -j 2 (on 300 small files; with 2 processors
             -j 2 is the default, and batch/batch-j2 shows the noise)
  astropy    one python3 process, interpreter start included, that opens each
             file with astropy.io.fits, takes data.astype(numpy.float32) and
             writes it with writeto(..., overwrite=True): what a user would
             otherwise write
  loop       the README's shell loop, in sh, with fitsfloat on PATH: each file's
             names on fitsfloat's standard input through setsid -w, its log
             moved beside its output
  cp         cp of files of exactly the outputs' sizes into float/: the floor
             (the kernel copies the bytes without going through user space)
  baseline   with --baseline, another fitsfloat-batch binary run the same way
             (an earlier build), to compare a change side by side

and prints the medians, the medians of the per-round ratios against the
targets, and the peak memory of fitsfloat-batch's whole process tree (the
parent, its workers and any decompressor child), sampled by a thread of this
script while the tree runs (the memory runs are not timed):

  Pss        the sum of the processes' proportional set sizes
             (/proc/PID/smaps_rollup): a page shared with N processes, in the
             tree or not (the C library's), counts 1/N
  Rss        the sum of their resident sizes: a page shared by the workers
             (the program's and libraries' pages, what they got from the parent
             when forked) counts once for each, so more than the tree holds
  once       the resident pages of the tree, each counted once however many
             of its processes map it (/proc/PID/pagemap, root only): what the
             tree holds, the libraries' pages that other programs share
             included; every fifth sample
  peaks      the sum of the processes' own peak resident sizes (VmHWM), a
             bound on Rss that no sampling can miss

Before the rounds, fitsfloat-batch's outputs and logs are checked byte for
byte against the loop's, and the astropy peer's samples against
fitsfloat's.

The machine may be shared and noisy: read the ratios, which are measured side by
side, rather than any one time.
"""

import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

# The helpers both benchmarks use, from the whole-process one beside this.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_process import data_offset, median_ratio, remove, same_bytes, verdict  # noqa: E402

BLOCK = 2880
MIB = 1024 * 1024
PAGE = os.sysconf("SC_PAGE_SIZE")
PAGE_KIB = PAGE // 1024

# What is asked of the program, checked against the medians of the per-round
# ratios: fitsfloat-batch (default -j) / the peer, at most.
TARGETS = {("small", "astropy"): 0.33, ("small", "loop"): 0.1, ("large", "loop"): 1.0}
TARGET_PEAK_MIB = 32.0  # the whole process tree at -j 2, any inputs

# The README's loop, as a user runs it, in the directory of the inputs.
README_LOOP = """mkdir -p float
for f in *.fit; do
  printf '"%s"\\n"%s"\\n' "$f" "float/$f" | setsid -w fitsfloat ||
    echo "$f: not converted" >&2
  mv FITS-LOG.txt "float/${f%.fit}.log"
done
"""

# The peer a user of astropy would write: one process for every file.
ASTROPY_LOOP = """
import glob, os, sys
import numpy
from astropy.io import fits
os.makedirs(sys.argv[1], exist_ok=True)
for name in sorted(glob.glob('*.fit')):
    with fits.open(name) as hdus:
        data = hdus[0].data.astype(numpy.float32)
    fits.writeto(os.path.join(sys.argv[1], name), data, overwrite=True)
"""

OUT = "float"  # every tool's output directory, beside the inputs


@dataclass
class ImageSet:
    key: str
    count: int
    bitpix: int
    size: int
    label: str
    tools: list
    times: dict = field(default_factory=dict)  # tool -> [seconds per round]
    loads: list = field(default_factory=list)  # load average after each round
    memory: dict = field(default_factory=dict)  # label -> TreePeak

    @property
    def dir(self):
        return self.key

    def names(self):
        return [f"{self.key}{i:03d}.fit" for i in range(self.count)]


@dataclass
class TreePeak:
    pss_kib: int = 0
    rss_kib: int = 0
    hwm_kib: int = 0  # sum of each process's own peak resident size
    once_kib: int = None  # the tree's resident pages each counted once; None unknown
    samples: int = 0
    seconds: float = 0.0
    processes: int = 0


class TreeSampler(threading.Thread):
    """Samples the memory of a process and all its descendants until it ends."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.tree = {root}
        self.outside = set()
        self.hwm = {}  # pid -> last VmHWM seen
        self.peak = TreePeak()
        self.done = threading.Event()
        self.frames_readable = None  # whether pagemap shows frame numbers here

    def run(self):
        start = time.perf_counter()
        while not self.done.is_set():
            self.find_descendants()
            pss = rss = 0
            for pid in list(self.tree):
                found = read_memory(pid)
                if found is None:
                    continue
                pss += found[0]
                rss += found[1]
                self.hwm[pid] = max(self.hwm.get(pid, 0), found[2])
            self.peak.pss_kib = max(self.peak.pss_kib, pss)
            self.peak.rss_kib = max(self.peak.rss_kib, rss)
            self.peak.hwm_kib = max(self.peak.hwm_kib, sum(self.hwm.values()))
            if self.peak.samples % 5 == 0 and self.frames_readable is not False:
                self.sample_frames()
            self.peak.samples += 1
        self.peak.seconds = time.perf_counter() - start
        self.peak.processes = len(self.tree)

    def sample_frames(self):
        frames = set()
        for pid in list(self.tree):
            frames |= resident_frames(pid)
        if self.frames_readable is None and frames:
            # Without CAP_SYS_ADMIN every frame number reads as 0.
            self.frames_readable = frames != {0}
        if self.frames_readable:
            self.peak.once_kib = max(self.peak.once_kib or 0, len(frames) * PAGE_KIB)

    def find_descendants(self):
        # New processes have higher numbers than the root unless the numbers
        # wrapped, which a run of seconds cannot see.
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            pid = int(name)
            if pid <= self.root or pid in self.tree or pid in self.outside:
                continue
            parent = parent_of(pid)
            if parent in self.tree:
                self.tree.add(pid)
            elif parent is not None:
                self.outside.add(pid)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
    except OSError:
        return None
    return int(text[text.rindex(b")") + 2:].split()[1])


def resident_frames(pid):
    """The physical frame numbers of the pages of `pid` that are resident."""
    frames = set()
    try:
        with open(f"/proc/{pid}/maps") as maps:
            ranges = [line.split()[0] for line in maps]
        pagemap = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return frames
    try:
        for text in ranges:
            start, end = (int(x, 16) for x in text.split("-"))
            if start >= 1 << 47:  # the kernel's vsyscall page
                continue
            entries = os.pread(pagemap, (end - start) // PAGE * 8, start // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", entries):
                if entry >> 63:  # present in memory
                    frames.add(entry & ((1 << 55) - 1))
    except OSError:
        pass  # the process ended meanwhile
    finally:
        os.close(pagemap)
    return frames


def read_memory(pid):
    """(Pss, Rss, VmHWM) in KiB, or None for a process gone or a zombie."""
    try:
        with open(f"/proc/{pid}/smaps_rollup", "rb") as rollup:
            text = rollup.read()
        with open(f"/proc/{pid}/status", "rb") as status:
            hwm = re.search(rb"^VmHWM:\s+(\d+)", status.read(), re.M)
    except OSError:
        return None
    pss = re.search(rb"^Pss:\s+(\d+)", text, re.M)
    rss = re.search(rb"^Rss:\s+(\d+)", text, re.M)
    if not pss or not rss or not hwm:
        return None
    return int(pss.group(1)), int(rss.group(1)), int(hwm.group(1))


class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.rounds = args.rounds
        self.dir = args.dir
        # The programs are copied to the scratch directory first, so that a
        # rebuild during the run cannot change what is measured.
        self.batch = self.snapshot("fitsfloat-batch")
        self.fitsfloat = self.snapshot("fitsfloat")
        self.generator = self.snapshot("make_bench_image")
        self.baseline = None
        if args.baseline:
            self.baseline = shutil.copy2(args.baseline, self.path("bin", "baseline"))
        self.bin = self.path("bin")
        self.fpack = shutil.which("fpack")
        self.python = astropy_python()
        self.processors = os.cpu_count() or 1

    def snapshot(self, program):
        built = os.path.join(self.build, program)
        if not os.access(built, os.X_OK):
            sys.exit(f"{built} is missing: build with -DFITSFLOAT_BENCH=ON (make bench)")
        os.makedirs(self.path("bin"), exist_ok=True)
        return shutil.copy2(built, self.path(os.path.join("bin", program)))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    # ---- running programs -------------------------------------------------

    def command(self, images, tool):
        """argv of `tool` converting every file of `images` into OUT, run in their directory."""
        names = images.names()
        if tool == "batch":
            return [self.batch, "-o", OUT] + names
        if tool == "baseline":
            return [self.baseline, "-o", OUT] + names
        if tool.startswith("batch-j"):
            return [self.batch, "-j", tool[len("batch-j"):], "-o", OUT] + names
        if tool == "loop":
            return ["sh", "-c", README_LOOP]
        if tool == "astropy":
            return [self.python, "-c", ASTROPY_LOOP, OUT]
        if tool == "cp":
            return ["cp", "--"] + [os.path.join("copy-src", name) for name in names] + [OUT]
        raise ValueError(tool)

    def run(self, argv, cwd, sampler=False):
        """Runs argv as a whole process in a new session (no terminal): seconds, or with
        `sampler` the peak memory of its process tree."""
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""))
        start = time.perf_counter()
        try:
            process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       start_new_session=True)
        except OSError as error:
            sys.exit(f"cannot run {argv[0]}: {error}")
        watcher = None
        if sampler:
            watcher = TreeSampler(process.pid)
            watcher.start()
        _, errors = process.communicate()
        elapsed = time.perf_counter() - start
        if watcher:
            watcher.done.set()
            watcher.join()
        errors = errors.decode(errors="replace").strip()
        # The loop goes on past a failure and only says so.
        if process.returncode != 0 or "not converted" in errors:
            sys.exit(f"{' '.join(argv[:4])} ... failed (exit {process.returncode}): {errors}")
        return watcher.peak if watcher else elapsed

    def clear_outputs(self, images):
        shutil.rmtree(self.path(images.dir, OUT), ignore_errors=True)
        remove(self.path(images.dir, "FITS-LOG.txt"))

    def run_tool(self, images, tool):
        self.clear_outputs(images)
        if tool == "cp":
            os.makedirs(self.path(images.dir, OUT))
        os.sync()  # nothing waiting to be written from the run before
        return self.run(self.command(images, tool), self.path(images.dir))

    # ---- the benchmark ----------------------------------------------------

    def generate(self, directory, names, bitpix, size, first_seed=1):
        os.makedirs(directory, exist_ok=True)
        for seed, name in enumerate(names, start=first_seed):
            self.run([self.generator, str(bitpix), str(size), name, "0", str(seed)], directory)

    def prepare(self, images):
        """Generates the images, checks the outputs against the loop's and astropy's, and
        makes the copy sources."""
        here = self.path(images.dir)
        self.generate(here, images.names(), images.bitpix, images.size)
        checks = []
        self.run_tool(images, "loop")
        loop_out = self.path(images.dir, "loop-out")
        shutil.rmtree(loop_out, ignore_errors=True)
        os.replace(self.path(images.dir, OUT), loop_out)
        self.run_tool(images, "batch")
        differing = 0
        for name in images.names():
            stem = name[:-len(".fit")]
            differing += not same_bytes(os.path.join(loop_out, name), self.path(here, OUT, name))
            differing += not same_bytes(os.path.join(loop_out, stem + ".log"),
                                        self.path(here, OUT, name + ".log"))
        checks.append("batch writes the loop's outputs and logs" if differing == 0 else
                      f"WARNING: {differing} outputs or logs of the batch differ from the loop's")
        if "baseline" in images.tools:
            batch_out = self.path(images.dir, "batch-out")
            shutil.rmtree(batch_out, ignore_errors=True)
            os.replace(self.path(here, OUT), batch_out)
            self.run_tool(images, "baseline")
            differing = sum(not same_bytes(os.path.join(batch_out, name), self.path(here, OUT, name))
                            for name in os.listdir(batch_out))
            checks.append("baseline writes the same outputs and logs" if differing == 0 else
                          f"WARNING: {differing} outputs or logs of the baseline differ")
            shutil.rmtree(self.path(here, OUT))
            os.replace(batch_out, self.path(here, OUT))
        copy_src = self.path(images.dir, "copy-src")
        shutil.rmtree(copy_src, ignore_errors=True)
        os.replace(self.path(images.dir, OUT), copy_src)
        for name in os.listdir(copy_src):
            if name.endswith(".log"):
                remove(os.path.join(copy_src, name))
        if "astropy" in images.tools:
            self.run_tool(images, "astropy")
            bad = sum(differing_samples(os.path.join(copy_src, name), self.path(here, OUT, name),
                                        images.size * images.size) != 0
                      for name in images.names()[:10])
            checks.append("astropy writes the same samples" if bad == 0 else
                          f"WARNING: astropy's samples differ in {bad} of 10 files")
        shutil.rmtree(loop_out, ignore_errors=True)
        self.clear_outputs(images)
        return "; ".join(checks)

    def warm(self, images):
        for directory in (self.path(images.dir), self.path(images.dir, "copy-src")):
            for name in images.names():
                with open(os.path.join(directory, name), "rb") as data:
                    while data.read(8 * MIB):
                        pass
        for tool in images.tools:  # one untimed run of each
            self.run_tool(images, tool)
        self.clear_outputs(images)

    def measure(self, images):
        images.times = {tool: [] for tool in images.tools}
        for round_number in range(self.rounds):
            order = images.tools if round_number % 2 == 0 else images.tools[::-1]
            for tool in order:
                images.times[tool].append(self.run_tool(images, tool))
            images.loads.append(os.getloadavg()[0])
        self.clear_outputs(images)

    def peak_memory(self, images, jobs, label, repeats=3):
        """The largest of `repeats` sampled runs of fitsfloat-batch -j `jobs` on `images`."""
        worst = None
        for _ in range(repeats):
            self.clear_outputs(images)
            os.sync()
            names = images.names() if isinstance(images, ImageSet) else images.files
            peak = self.run([self.batch, "-j", str(jobs), "-o", OUT] + names,
                            self.path(images.dir), sampler=True)
            if worst is None or peak.pss_kib > worst.pss_kib:
                worst = peak
        self.clear_outputs(images)
        images.memory[label] = worst

    def prepare_mixed(self, mixed):
        """Small plain files, a large one, a gzip-compressed one and, with fpack, two
        tile-compressed ones (RICE_1), one of them gzip-compressed too; returns the subsets
        measured apart."""
        here = self.path(mixed.dir)
        small = [f"small{i:02d}.fit" for i in range(20)]
        self.generate(here, small, 16, 256, first_seed=1000)
        self.generate(here, ["big-8192.fit"], 16, 8192, first_seed=2000)
        self.generate(here, ["plain-4096.fit"], 16, 4096, first_seed=3000)
        self.run(["gzip", "-6", "plain-4096.fit"], here)
        mixed.files = small + ["big-8192.fit", "plain-4096.fit.gz"]
        subsets = {"one 8192x8192 alone (one worker)": ["big-8192.fit"]}
        if not self.fpack:
            print("  (fpack is missing: no tile-compressed image; install libcfitsio-bin)")
            return subsets
        tiled = ["tiled-4096.fit", "tiledgz-4096.fit"]
        self.generate(here, tiled, 16, 4096, first_seed=4000)
        for name in tiled:
            self.run([self.fpack, "-r", "-D", "-Y", name], here)
        self.run(["gzip", "-6", "tiledgz-4096.fit.fz"], here)
        mixed.files += ["tiled-4096.fit.fz", "tiledgz-4096.fit.fz.gz"]
        # The most a worker holds: the gzip window and the decompressor, whose
        # process has a gzip window of its own; two such at once.
        self.run(["cp", "tiledgz-4096.fit.fz.gz", "tiledgz2-4096.fit.fz.gz"], here)
        subsets["two .fz.gz at once, -j 2"] = ["tiledgz-4096.fit.fz.gz", "tiledgz2-4096.fit.fz.gz"]
        return subsets


@dataclass
class MixedSet:
    key: str = "mixed"
    files: list = field(default_factory=list)
    memory: dict = field(default_factory=dict)

    @property
    def dir(self):
        return self.key


# ---- helpers ----------------------------------------------------------------


def astropy_python():
    """A python3 that has astropy and numpy: this one, or the system's."""
    for candidate in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if candidate and subprocess.run([candidate, "-c", "import astropy.io.fits, numpy"],
                                        capture_output=True).returncode == 0:
            return candidate
    return None


def differing_samples(path_a, path_b, samples):
    """How many of the 4-byte samples differ between the data of two FITS files."""
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        a.seek(data_offset(a))
        b.seek(data_offset(b))
        chunk_a, chunk_b = a.read(samples * 4), b.read(samples * 4)
    if len(chunk_a) != samples * 4 or len(chunk_b) != samples * 4:
        return samples
    if chunk_a == chunk_b:
        return 0
    return sum(1 for i in range(0, samples * 4, 4) if chunk_a[i:i + 4] != chunk_b[i:i + 4])


def mib(kib):
    return f"{kib / 1024:.1f}"


# ---- report -------------------------------------------------------------------


def print_environment(bench):
    fs = subprocess.run(["findmnt", "-n", "-o", "SOURCE,FSTYPE", "-T", bench.dir],
                        capture_output=True, text=True)
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                             "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    print(f"fitsfloat-batch whole-process benchmark: {bench.build}/fitsfloat-batch "
          f"(on commit {commit or '?'} and any local changes)")
    print(f"  {time.strftime('%Y-%m-%d %H:%M:%S')}, {os.uname().release}, {bench.processors} "
          f"processors (the default -j), load {os.getloadavg()[0]:.2f}")
    print(f"  scratch {bench.dir} ({fs.stdout.strip()}), {bench.rounds} rounds per set, "
          "tools in alternating order, outputs removed and file system synced before each run, "
          "warm page cache")
    print(f"  astropy peer: {bench.python or 'none (no python3 with astropy and numpy)'}")
    print()


def print_times(sets):
    print("median seconds per run (for reference; compare the ratios below), "
          "load average over the rounds")
    for images in sets:
        cells = "  ".join(f"{tool} {statistics.median(images.times[tool]):.3f}"
                          for tool in images.tools)
        loads = images.loads
        print(f"  {images.label:<34} {cells}")
        print(f"  {'':<34} per file: " + "  ".join(
            f"{tool} {statistics.median(images.times[tool]) / images.count * 1e3:.2f} ms"
            for tool in images.tools))
        print(f"  {'':<34} load {statistics.median(loads):.2f} (from {min(loads):.2f} "
              f"to {max(loads):.2f})")
    print()


def print_ratios(sets):
    print("medians of the per-round ratios (batch = fitsfloat-batch with its default -j)")
    for images in sets:
        t = images.times
        for mine in [tool for tool in images.tools if tool.startswith("batch")]:
            cells = "  ".join(f"{mine}/{peer} {median_ratio(t[mine], t[peer]):6.3f}"
                              for peer in images.tools if not peer.startswith("batch"))
            print(f"  {images.label:<34} {cells}")
    print()


def print_targets(sets, mixed):
    print("targets")
    for images in sets:
        for (key, peer), limit in TARGETS.items():
            if key != images.key or peer not in images.times:
                continue
            ratio = median_ratio(images.times["batch"], images.times[peer])
            print(f"  {images.label:<34} batch/{peer:<8} {ratio:6.3f}  at most {limit:.2f}   "
                  f"{verdict(ratio <= limit)}")
    for images in list(sets) + [mixed]:
        for label, peak in images.memory.items():
            measures = [("Pss", peak.pss_kib), ("once", peak.once_kib), ("Rss", peak.rss_kib)]
            shown = "  ".join(f"{name} {mib(kib) if kib is not None else '?':>5}"
                              for name, kib in measures)
            over = [name for name, kib in measures
                    if kib is not None and kib / 1024 > TARGET_PEAK_MIB]
            print(f"  {label:<34} peak MiB: {shown}  (peaks {mib(peak.hwm_kib)})  at most "
                  f"{TARGET_PEAK_MIB:.0f} MiB: " +
                  ("met" if not over else f"NOT met by {', '.join(over)}"))
    print()


def print_memory_detail(sets, mixed):
    print("memory sampling: samples per run, run seconds, processes seen in the tree")
    for images in list(sets) + [mixed]:
        for label, peak in images.memory.items():
            print(f"  {label:<34} {peak.samples:>6} samples in {peak.seconds:6.2f} s "
                  f"({peak.samples / max(peak.seconds, 1e-9):.0f}/s), {peak.processes} processes")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory (default: build)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds per set (default: 7)")
    parser.add_argument("--dir", default=os.environ.get("BENCH_DIR"),
                        help="scratch directory (default: $BENCH_DIR or a new one in /tmp)")
    parser.add_argument("--only", help="only the sets whose names contain this: small, large, "
                                       "mixed (memory only)")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory runs")
    parser.add_argument("--baseline",
                        help="another fitsfloat-batch binary to measure side by side")
    parser.add_argument("--keep", action="store_true", help="keep the scratch files")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    made_dir = args.dir is None
    if made_dir:
        args.dir = tempfile.mkdtemp(prefix="fitsfloat-batch-bench-", dir="/tmp")
    os.makedirs(args.dir, exist_ok=True)
    args.dir = os.path.abspath(args.dir)

    bench = Bench(args)
    peers = (["astropy"] if bench.python else []) + ["loop", "cp"]
    baseline = ["baseline"] if bench.baseline else []
    sets = [ImageSet("small", 300, 16, 256, "300 x BITPIX 16 256x256",
                     ["batch", "batch-j1", "batch-j2"] + baseline + peers),
            ImageSet("large", 8, 16, 4096, "8 x BITPIX 16 4096x4096",
                     ["batch"] + baseline + ["loop", "cp"])]
    mixed = MixedSet()
    if args.only:
        sets = [images for images in sets if args.only in images.key]
    with_mixed = not args.no_memory and (not args.only or args.only in mixed.key)
    try:
        run_all(bench, sets, mixed if with_mixed else None, args)
    finally:  # also when a run failed or the benchmark was interrupted
        if not args.keep:
            if made_dir:
                shutil.rmtree(args.dir, ignore_errors=True)
            else:
                for name in ("small", "large", "mixed", "bin"):
                    shutil.rmtree(os.path.join(args.dir, name), ignore_errors=True)


def run_all(bench, sets, mixed, args):
    print_environment(bench)
    for images in sets:
        print(f"{images.label}: ", end="", flush=True)
        check = bench.prepare(images)
        bench.warm(images)
        bench.measure(images)
        if not args.no_memory:
            bench.peak_memory(images, 2, f"{images.label}, -j 2")
            if bench.processors != 2:
                bench.peak_memory(images, bench.processors,
                                  f"{images.label}, -j {bench.processors}")
        print(check or "measured", flush=True)
        if not args.keep:
            shutil.rmtree(bench.path(images.dir), ignore_errors=True)
    if mixed:
        print("mixed set (memory): ", end="", flush=True)
        subsets = bench.prepare_mixed(mixed)
        bench.peak_memory(mixed, 2, "mixed: 20 small, 8192², .gz, .fz, .fz.gz; -j 2")
        for label, files in subsets.items():
            subset = MixedSet(key=mixed.key, files=files)
            bench.peak_memory(subset, 2, label)
            mixed.memory.update(subset.memory)
        print("measured", flush=True)
    else:
        mixed = MixedSet()
    print()

    if sets:
        print_times(sets)
        print_ratios(sets)
    print_targets(sets, mixed)
    print_memory_detail(sets, mixed)
    print(f"load at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
