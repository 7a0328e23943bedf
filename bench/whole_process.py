#!/usr/bin/env python3
"""Whole-process benchmark of fitsfloat (`make bench` builds first, then runs this).

For every benchmark image it times whole processes, side by side and in
alternating order within each round, on a warm page cache (the input and cat's
source read back from disk first, so that both are cached alike), each output
removed before its run:

  cat        `cat SRC > DST`, SRC a file of exactly the output's size: the floor
             (the kernel copies the bytes without going through user space)
  dd         `dd if=/dev/zero of=DST bs=128K` of the output's size: writing the
             bytes from user space and nothing else, the floor for any
             converter (cat copies inside the kernel, which a converter cannot)
  cfitsio    bench/cfitsio_convert: the streaming cfitsio converter a user would
             otherwise write (16 rows per call), when it was built
  fitsfloat  the program as a user runs it: names on standard input, no terminal
  zcat       for a gzip-compressed input, `zcat SRC.gz > DST`: the floor there
             (decompressing at all), against which fitsfloat reads the same file
  baseline   with --baseline, another fitsfloat binary run the same way (an
             earlier build), to compare a change side by side
  funpack    for the tile-compressed images (fpack'ed, RICE_1): cfitsio's funpack
             decompressing it to a file, the floor for that image

and prints the medians, the medians of the per-round ratios, fitsfloat's peak
resident memory (/usr/bin/time -v) and time per sample against the image size.
Among the images, a small one followed by a 256 MiB binary table measures the
copy of an HDU carried over unchanged, against cat's copy of as many bytes
(run just it with --only table). The tile-compressed images are one 16-bit
image fpack'ed in tiles of every shape (one tile, rows of tiles, blocks
narrower than a row, a row each; run just them with --only fz-): for each,
fitsfloat against funpack, and the peak memory of fitsfloat's whole process
tree (the program and its decompressor, polled) against funpack's and
against the limit the decompressor's header gives it (--big-tile adds a
16384 x 16384 image in one tile: 1 GiB out, its limit some 3.5 GiB).
Then, separately, what writing over an existing output costs (ext4 flushes a
file that was emptied and written again when it is closed).

The machine may be shared and noisy: read the ratios, which are measured side by
side, rather than any one time.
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
from dataclasses import dataclass, field

BLOCK = 2880
MIB = 1024 * 1024

# What is asked of the program, checked against the medians: fitsfloat / cat
# at most, per (BITPIX, size); cfitsio / fitsfloat at least; peak memory.
TARGET_VS_CAT = {(16, 1024): 1.3, (16, 4096): 1.0, (16, 8192): 0.95, (-32, 4096): 1.15,
                 (8, 4096): 0.9, (32, 4096): 1.15, (-64, 4096): 1.35,
                 (16, 2048, 4): 1.1,  # four image extensions
                 (16, 256, "table"): 1.1}  # a small image and a binary table, copied
TARGET_VS_ZCAT = 1.3  # fitsfloat / zcat on a gzip-compressed input, at most
TARGET_VS_PEER = 2.0  # cfitsio / fitsfloat, at least
TARGET_VS_FUNPACK = 1.3  # fitsfloat / funpack on an image fpack'ed a row a tile, at most
TARGET_VS_FUNPACK_TILES = 1.5  # the same for tiles of any other shape
DECOMPRESSOR_MARGIN_MIB = 1024  # the decompressor's memory beyond its tile's
TARGET_PEAK_MIB = 16.0  # peak resident memory, at most
LINEARITY_TOLERANCE = 1.25  # time per sample, at most this times the smallest image's


@dataclass
class Image:
    bitpix: int
    size: int
    extensions: int = 0  # the image this many times as image extensions, no primary data
    fpacked: bool = False  # tile-compressed by fpack (RICE_1) into an extension
    tile: str = ""  # fpack -t's tile shape ("4096,256"); empty: a row a tile
    gzip: bool = False  # the input compressed by gzip -6
    table_mib: int = 0  # the image as the primary, then a binary table of this many MiB
    name: str = ""
    label: str = ""
    times: dict = field(default_factory=dict)  # tool -> [seconds per round]
    peak_kib: dict = field(default_factory=dict)  # tool -> peak resident KiB
    tree_kib: dict = field(default_factory=dict)  # tool -> peak KiB of its process tree
    limit_mib: float = 0  # fpack'ed: the decompressor's memory limit by the header

    def __post_init__(self):
        kind = {8: "u8", 16: "i16", 32: "i32", -32: "f32", -64: "f64"}[self.bitpix]
        scaling = {16: "BZERO 32768", -32: "BSCALE 2.5, BZERO 10"}.get(self.bitpix, "BSCALE 1")
        if self.fpacked:
            shape = self.tile.replace(",", "x") or "rows"
            self.name = f"{kind}fz-{self.size}-{shape}.fz"
            self.label = (f"BITPIX {self.bitpix} {self.size}x{self.size} fpack'ed, " +
                          (f"tiles {shape}" if self.tile else "a row a tile"))
        elif self.extensions:
            self.name = f"{kind}x{self.extensions}-{self.size}.fit"
            self.label = f"{self.extensions} x BITPIX {self.bitpix} {self.size}x{self.size} ext."
        else:
            self.name = f"{kind}-{self.size}.fit"
            self.label = f"BITPIX {self.bitpix} {self.size}x{self.size} ({scaling})"
        if self.gzip:
            self.name = f"{kind}-{self.size}-gz.fit.gz"
            self.label = f"BITPIX {self.bitpix} {self.size}x{self.size}, gzip -6"
        if self.table_mib:
            self.name = f"{kind}-{self.size}-table{self.table_mib}.fit"
            self.label = f"BITPIX {self.bitpix} {self.size}x{self.size} + {self.table_mib} MiB table"

    @property
    def samples(self):
        return self.size * self.size * max(1, self.extensions)

    @property
    def stem(self):
        return self.name.split(".")[0]

    @property
    def tile_samples(self):
        """The samples of one tile, each length within its axis."""
        if not self.tile:
            return self.size
        product = 1
        for length in self.tile.split(","):
            product *= min(int(length), self.size)
        return product

    @property
    def carries_hdus(self):
        """Whether the output holds more than a converted primary image."""
        return bool(self.extensions or self.table_mib)

    @property
    def target_key(self):
        """The key of TARGET_VS_CAT."""
        if self.table_mib:
            return (self.bitpix, self.size, "table")
        return (self.bitpix, self.size) + ((self.extensions,) if self.extensions else ())


class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.rounds = args.rounds
        self.dir = args.dir
        # The programs are copied to the scratch directory first, so that a
        # rebuild during the run cannot change what is measured.
        self.fitsfloat = self.snapshot("fitsfloat", required=True)
        self.generator = self.snapshot("make_bench_image", required=True)
        self.peer = self.snapshot("cfitsio_convert", required=False)
        self.baseline = None
        if args.baseline:
            os.makedirs(self.path("bin"), exist_ok=True)
            self.baseline = shutil.copy2(args.baseline, self.path(os.path.join("bin", "baseline")))
        self.fpack = shutil.which("fpack")
        self.funpack = shutil.which("funpack")
        self.tools = (["cat", "dd", "zcat"] + (["cfitsio"] if self.peer else []) +
                      (["funpack"] if self.funpack else []) +
                      (["baseline"] if self.baseline else []) + ["fitsfloat"])

    def snapshot(self, program, required):
        built = os.path.join(self.build, program)
        if not os.access(built, os.X_OK):
            if required:
                sys.exit(f"{built} is missing: build with -DFITSFLOAT_BENCH=ON (make bench)")
            return None
        os.makedirs(self.path("bin"), exist_ok=True)
        return shutil.copy2(built, self.path(os.path.join("bin", program)))

    # ---- running programs -------------------------------------------------

    def path(self, name):
        return os.path.join(self.dir, name)

    def output(self, image, tool):
        return self.path(f"{image.stem}-{tool}-out.fit")

    def source(self, image):
        return self.path(f"{image.stem}-copy-src.fit")

    def names_file(self, image, tool):
        """Standard input for fitsfloat: the input and output names, one a line."""
        path = self.path(f"{image.stem}-{tool}-names.txt")
        if not os.path.exists(path):
            with open(path, "w") as names:
                names.write(f"{image.name}\n{os.path.basename(self.output(image, tool))}\n")
        return path

    def command(self, image, tool):
        """(argv, stdin file, stdout file) that make `tool` write its output."""
        out = self.output(image, tool)
        if tool == "cat":
            return ["cat", self.source(image)], None, out
        if tool == "dd":
            size = os.path.getsize(self.source(image))
            argv = ["dd", "if=/dev/zero", f"of={out}", "bs=128K", f"count={size}",
                    "iflag=count_bytes", "status=none"]
            return argv, None, None
        if tool == "zcat":
            return ["zcat", image.name], None, out
        if tool == "cfitsio":
            return [self.peer, image.name, os.path.basename(out)], None, None
        if tool == "funpack":
            return [self.funpack, "-O", os.path.basename(out), image.name], None, None
        if tool == "baseline":
            return [self.baseline], self.names_file(image, tool), None
        return [self.fitsfloat], self.names_file(image, tool), None

    def tools_for(self, image):
        """The peer converts the primary image only: files with extensions or a table go
        without it, and so do compressed files (the tile-compressed image's primary is empty; a gzip file it
        would decompress into memory whole first). funpack and zcat are for their images."""
        compressed = image.fpacked or image.gzip
        return [tool for tool in self.tools
                if not ((image.carries_hdus or compressed) and tool == "cfitsio")
                and (tool != "funpack" or image.fpacked) and (tool != "zcat" or image.gzip)]

    def run(self, argv, stdin_path=None, stdout_path=None):
        """Runs argv as a whole process in a new session (no terminal); seconds."""
        start = time.perf_counter()
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        try:
            done = subprocess.run(argv, cwd=self.dir, stdin=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, start_new_session=True)
        except OSError as error:
            sys.exit(f"cannot run {argv[0]}: {error}")
        finally:
            for stream in (stdin, stdout):
                if stream is not subprocess.DEVNULL:
                    stream.close()
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed (exit {done.returncode}): "
                     f"{done.stderr.decode(errors='replace').strip()}")
        return elapsed

    def run_tool(self, image, tool, keep_output=False):
        out = self.output(image, tool)
        if not keep_output:
            remove(out)
        argv, stdin_path, stdout_path = self.command(image, tool)
        return self.run(argv, stdin_path, stdout_path)

    def peak_kib(self, image, tool):
        report = self.path("time-v.txt")
        remove(self.output(image, tool))
        argv, stdin_path, stdout_path = self.command(image, tool)
        self.run(["/usr/bin/time", "-v", "-o", report] + argv, stdin_path, stdout_path)
        remove(self.output(image, tool))
        with open(report) as text:
            found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read())
        return int(found.group(1)) if found else None

    # ---- the benchmark ----------------------------------------------------

    def prepare(self, image):
        """Generates the image, checks the peer against fitsfloat, makes the copy source."""
        if image.fpacked:
            if not self.fpack or not self.funpack:
                sys.exit("fpack and funpack are missing: install libcfitsio-bin (make bench-deps)")
            plain = self.path(f"{image.stem}-plain.fit")
            self.run([self.generator, str(image.bitpix), str(image.size), plain])
            # RICE_1, tiles of one row unless given
            self.run([self.fpack, "-r"] + (["-t", image.tile] if image.tile else []) + [plain])
            os.replace(plain + ".fz", self.path(image.name))
            remove(plain)
            # Two tiles of ints (RICE_1 decodes into them) and the longest compressed
            # tile, beyond the margin.
            image.limit_mib = (DECOMPRESSOR_MARGIN_MIB + (2 * 4 * image.tile_samples +
                               longest_compressed_tile(self.path(image.name))) / MIB)
        else:
            plain = f"{image.stem}-plain.fit" if image.gzip else image.name
            self.run([self.generator, str(image.bitpix), str(image.size), plain] +
                     ([str(image.extensions)] if image.extensions else []) +
                     (["table", str(image.table_mib)] if image.table_mib else []))
            if image.gzip:
                self.run(["gzip", "-6", "-c", plain], stdout_path=self.path(image.name))
                remove(self.path(plain))
        self.run_tool(image, "fitsfloat")
        ours = self.output(image, "fitsfloat")
        check = ""
        if "cfitsio" in self.tools_for(image):
            self.run_tool(image, "cfitsio")
            theirs = self.output(image, "cfitsio")
            differing = differing_samples(ours, theirs, image.samples)
            check = ("cfitsio peer writes the same pixels" if differing == 0 else
                     f"WARNING: cfitsio peer output differs in {differing} samples")
            remove(theirs)
        if self.baseline:
            self.run_tool(image, "baseline")
            base = self.output(image, "baseline")
            with open(ours, "rb") as a, open(base, "rb") as b:
                same = a.read() == b.read()
            check += ("; " if check else "") + ("baseline writes the same file" if same else
                                                 "WARNING: baseline output differs")
            remove(base)
        if (image.carries_hdus and
                os.path.getsize(ours) < os.path.getsize(self.path(image.name))):
            check += ("; " if check else "") + ("WARNING: the output is shorter than the input: "
                                                 "this build does not carry the extensions over")
        os.replace(ours, self.source(image))
        return check

    def warm(self, image):
        for path in (self.path(image.name), self.source(image)):
            recache(path)
        for tool in self.tools_for(image):  # one untimed run of each
            self.run_tool(image, tool)
            remove(self.output(image, tool))

    def measure(self, image):
        tools = self.tools_for(image)
        image.times = {tool: [] for tool in tools}
        os.sync()  # no writeback left over from generating the files
        for round_number in range(self.rounds):
            order = tools if round_number % 2 == 0 else tools[::-1]
            for tool in order:
                image.times[tool].append(self.run_tool(image, tool))
                remove(self.output(image, tool))
        for tool in ("fitsfloat", "cfitsio", "funpack"):
            if tool in tools:
                image.peak_kib[tool] = self.peak_kib(image, tool)
        if image.fpacked:
            for tool in ("fitsfloat", "funpack"):
                image.tree_kib[tool] = self.tree_peak_kib(image, tool)

    def tree_peak_kib(self, image, tool):
        """The peak of the resident memory of the tool's process and its children added
        up, polled every millisecond or so (a peak shorter than that may be missed)."""
        remove(self.output(image, tool))
        argv, stdin_path, _ = self.command(image, tool)
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            process = subprocess.Popen(argv, cwd=self.dir, stdin=stdin,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        finally:
            if stdin is not subprocess.DEVNULL:
                stdin.close()
        peak = 0
        while process.poll() is None:
            peak = max(peak, tree_resident_kib(process.pid))
            time.sleep(0.001)
        remove(self.output(image, tool))
        return peak

    def measure_overwrite(self, image):
        """fitsfloat and cat writing a new output vs. over an existing one of the same size."""
        cases = [("fitsfloat", False), ("fitsfloat", True), ("cat", False), ("cat", True)]
        times = {case: [] for case in cases}
        for round_number in range(self.rounds):
            order = cases if round_number % 2 == 0 else cases[::-1]
            for tool, over in order:
                out = self.output(image, tool)
                remove(out)
                if over:
                    shutil.copyfile(self.source(image), out)
                os.sync()  # each run starts with nothing waiting to be written
                times[(tool, over)].append(self.run_tool(image, tool, keep_output=over))
                remove(out)
        os.sync()
        return times



# ---- helpers ----------------------------------------------------------------


def clean(directory, image):
    """Removes the image and every file made for it."""
    for name in os.listdir(directory):
        if name.startswith(image.stem + "-") or name == image.name:
            remove(os.path.join(directory, name))


def recache(path):
    """Drops the file from the page cache and reads it back, as from disk. Files that
    different programs wrote are then cached alike: one written in small pieces (the
    generator's stdio writes) stays in small pages, which the kernel reads a good deal
    more slowly than the large ones of a file written in large pieces (cat's source,
    fitsfloat's output), and that would count against whichever tool reads it."""
    with open(path, "rb") as data:
        os.fsync(data.fileno())  # only pages written back can be dropped
        os.posix_fadvise(data.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        while data.read(8 * MIB):
            pass


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def data_offset(data):
    """Offset of the data after a FITS header read from the binary file `data`."""
    offset = 0
    while True:
        block = data.read(BLOCK)
        if len(block) < BLOCK:
            raise ValueError("no END card")
        offset += BLOCK
        for card in range(0, BLOCK, 80):
            if block[card:card + 8] == b"END     ":
                return offset


def differing_samples(path_a, path_b, samples):
    """How many of the 4-byte samples differ between the data of two FITS files."""
    differing = 0
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        a.seek(data_offset(a))
        b.seek(data_offset(b))
        left = samples * 4
        while left > 0:
            count = min(left, 16 * MIB)
            chunk_a, chunk_b = a.read(count), b.read(count)
            if len(chunk_a) != count or len(chunk_b) != count:
                return samples
            if chunk_a != chunk_b:
                differing += sum(1 for i in range(0, count, 4)
                                 if chunk_a[i:i + 4] != chunk_b[i:i + 4])
            left -= count
    return differing


def tree_resident_kib(pid):
    """The resident KiB of process `pid` and of all its descendants."""
    total = 0
    todo = [pid]
    while todo:
        process = todo.pop()
        try:
            with open(f"/proc/{process}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            for task in os.listdir(f"/proc/{process}/task"):
                with open(f"/proc/{process}/task/{task}/children") as children:
                    todo += [int(child) for child in children.read().split()]
        except (OSError, ValueError):
            pass  # ended meanwhile
    return total


def longest_compressed_tile(path):
    """The bytes of the longest compressed tile that the table of HDU 2 declares
    (TFORMn = '1PB(n)'), or 0."""
    with open(path, "rb") as data:
        data.seek(BLOCK)  # fpack's primary header is one block
        header = data.read(BLOCK * 4).decode("ascii", "replace")
    found = re.findall(r"TFORM\d+\s*=\s*'1[PQ]B\((\d+)\)", header)
    return max((int(n) for n in found), default=0)


def same_bytes(path_a, path_b):
    """Whether the two files hold the same bytes; False when one is missing."""
    try:
        with open(path_a, "rb") as a, open(path_b, "rb") as b:
            return a.read() == b.read()
    except FileNotFoundError:
        return False


def median_ratio(numerators, denominators):
    return statistics.median(n / d for n, d in zip(numerators, denominators))


def verdict(met):
    return "met" if met else "NOT met"


def mib(kib):
    return f"{kib / 1024:.1f} MiB" if kib is not None else "?"


# ---- report -------------------------------------------------------------------


def print_environment(bench):
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", bench.dir],
                        capture_output=True, text=True)
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                             "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    print(f"fitsfloat whole-process benchmark: {bench.build}/fitsfloat "
          f"(on commit {commit or '?'} and any local changes)")
    print(f"  {time.strftime('%Y-%m-%d %H:%M:%S')}, {os.uname().release}, {os.cpu_count()} cores, "
          f"load {os.getloadavg()[0]:.2f}")
    print(f"  scratch {bench.dir} ({fs.stdout.strip()}), {bench.rounds} rounds per image, "
          "tools in alternating order, outputs removed before each run, warm page cache")
    if not bench.peer:
        print("  cfitsio peer not built (no libcfitsio-dev): its columns are left out")
    print()


def print_times(images, tools):
    print("median seconds per run (for reference; compare the ratios below)")
    print(f"  {'image':<44}" + "".join(f"{tool:>11}" for tool in tools))
    for image in images:
        print(f"  {image.label:<44}" +
              "".join(f"{statistics.median(image.times[tool]):>11.3f}" if tool in image.times
                      else f"{'-':>11}" for tool in tools))
    print()


def print_ratios(images, tools):
    print("medians of the per-round ratios, and fitsfloat's peak resident memory")
    head = f"  {'image':<44}{'ff/cat':>8}{'ff/dd':>8}"
    if "baseline" in tools:
        head += f"{'base/cat':>10}{'ff/base':>9}"
    if "cfitsio" in tools:
        head += f"{'cfitsio/ff':>12}"
    print(head + f"{'peak RSS':>12}" + (f"{'cfitsio RSS':>13}" if "cfitsio" in tools else ""))
    for image in images:
        t = image.times
        line = (f"  {image.label:<44}{median_ratio(t['fitsfloat'], t['cat']):>8.2f}"
                f"{median_ratio(t['fitsfloat'], t['dd']):>8.2f}")
        if "baseline" in tools:
            line += (f"{median_ratio(t['baseline'], t['cat']):>10.2f}"
                     f"{median_ratio(t['fitsfloat'], t['baseline']):>9.2f}")
        if "cfitsio" in tools:
            line += (f"{median_ratio(t['cfitsio'], t['fitsfloat']):>12.2f}" if "cfitsio" in t
                     else f"{'-':>12}")
        line += f"{mib(image.peak_kib.get('fitsfloat')):>12}"
        if "cfitsio" in tools:
            line += f"{mib(image.peak_kib.get('cfitsio')):>13}"
        print(line)
    print()


def print_targets(images, tools):
    print("targets")
    for image in images:
        t = image.times
        limit = None if image.fpacked or image.gzip else TARGET_VS_CAT.get(image.target_key)
        if limit is not None:
            vs_cat = median_ratio(t["fitsfloat"], t["cat"])
            print(f"  {image.label:<44} fitsfloat/cat {vs_cat:5.2f}  at most {limit:.2f}   "
                  f"{verdict(vs_cat <= limit)}")
        if "funpack" in t:
            vs_funpack = median_ratio(t["fitsfloat"], t["funpack"])
            most = TARGET_VS_FUNPACK_TILES if image.tile else TARGET_VS_FUNPACK
            print(f"  {image.label:<44} fitsfloat/funpack {vs_funpack:5.2f}  "
                  f"at most {most:.2f}   {verdict(vs_funpack <= most)}")
        if "zcat" in t:
            vs_zcat = median_ratio(t["fitsfloat"], t["zcat"])
            print(f"  {image.label:<44} fitsfloat/zcat {vs_zcat:4.2f}  "
                  f"at most {TARGET_VS_ZCAT:.2f}   {verdict(vs_zcat <= TARGET_VS_ZCAT)}")
        if "cfitsio" in t:
            vs_peer = median_ratio(t["cfitsio"], t["fitsfloat"])
            ceiling = median_ratio(t["cfitsio"], t["cat"])
            print(f"  {image.label:<44} cfitsio/ff   {vs_peer:6.2f}  "
                  f"at least {TARGET_VS_PEER:.1f}  "
                  f"{verdict(vs_peer >= TARGET_VS_PEER)}"
                  f"  (cfitsio/cat {ceiling:.2f}: the ratio at the cat floor)")
        peak = image.peak_kib.get("fitsfloat")
        if image.fpacked and image.tile:
            # The decompressor's limit by its header (decompressorMemory and the
            # margin), and the program's own.
            peak = image.tree_kib.get("fitsfloat")
            limit = image.limit_mib + TARGET_PEAK_MIB
            print(f"  {image.label:<44} tree RSS {mib(peak):>10}  at most {limit:.0f} MiB "
                  f"{verdict(peak is not None and peak / 1024 <= limit)}")
        else:
            print(f"  {image.label:<44} peak RSS {mib(peak):>10}  at most "
                  f"{TARGET_PEAK_MIB:.0f} MiB "
                  f"{verdict(peak is not None and peak / 1024 <= TARGET_PEAK_MIB)}")
    print()


def print_tiles(images):
    tiled = [image for image in images if image.fpacked]
    if not tiled:
        return
    print("tile-compressed images: medians of the per-round ratios to funpack, and peak "
          "memory (tree: the program and its decompressor added up)")
    print(f"  {'image':<44}{'ff/funpack':>11}{'ff s':>8}{'funpack s':>10}{'ff tree':>12}"
          f"{'funpack':>12}{'limit':>12}")
    for image in tiled:
        t = image.times
        print(f"  {image.label:<44}{median_ratio(t['fitsfloat'], t['funpack']):>11.2f}"
              f"{statistics.median(t['fitsfloat']):>8.3f}{statistics.median(t['funpack']):>10.3f}"
              f"{mib(image.tree_kib.get('fitsfloat')):>12}{mib(image.tree_kib.get('funpack')):>12}"
              f"{image.limit_mib:>8.0f} MiB")
    print()


def print_linearity(images):
    same_kind = sorted((image for image in images
                        if image.bitpix == 16 and not image.carries_hdus and not image.fpacked
                        and not image.gzip),
                       key=lambda i: i.size)
    if len(same_kind) < 2:
        return
    print("time per sample against the image size (BITPIX 16, median run / samples)")
    base = None
    worst = 0.0
    for image in same_kind:
        per_sample = {tool: statistics.median(image.times[tool]) / image.samples * 1e9
                      for tool in ("fitsfloat", "dd")}
        base = base or per_sample["fitsfloat"]
        growth = per_sample["fitsfloat"] / base
        worst = max(worst, growth)
        print(f"  {image.size:>5}x{image.size:<5} "
              f"fitsfloat {per_sample['fitsfloat']:7.2f} ns/sample "
              f"({growth:.2f} x the smallest)   dd {per_sample['dd']:6.2f} ns/sample")
    print(f"  linear within {LINEARITY_TOLERANCE:.2f} x: {verdict(worst <= LINEARITY_TOLERANCE)}")
    print()


def print_overwrite(results):
    print("writing over an existing output of the same size (ext4 flushes it at close), "
          "medians of the per-round ratios")
    print(f"  {'image':<44}{'fitsfloat over/new':>20}{'cat over/new':>14}"
          f"{'ff new s':>10}{'ff over s':>11}")
    for image, times in results:
        print(f"  {image.label:<44}"
              f"{median_ratio(times[('fitsfloat', True)], times[('fitsfloat', False)]):>20.2f}"
              f"{median_ratio(times[('cat', True)], times[('cat', False)]):>14.2f}"
              f"{statistics.median(times[('fitsfloat', False)]):>10.3f}"
              f"{statistics.median(times[('fitsfloat', True)]):>11.3f}")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory (default: build)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds per image (default: 7)")
    parser.add_argument("--dir", default=os.environ.get("BENCH_DIR"),
                        help="scratch directory (default: $BENCH_DIR or a new one in /tmp)")
    parser.add_argument("--big", action="store_true",
                        help="also a 16384x16384 image (512 MiB in, 1 GiB out): "
                             "peak memory and linearity")
    parser.add_argument("--big-tile", action="store_true",
                        help="also a 16384x16384 image fpack'ed as one tile (1 GiB out): "
                             "time and memory against funpack's")
    parser.add_argument("--no-overwrite", action="store_true",
                        help="skip the cost of writing over an existing output")
    parser.add_argument("--baseline", help="another fitsfloat binary to measure side by side")
    parser.add_argument("--only", help="only the images whose names contain this, e.g. i16-1024")
    parser.add_argument("--keep", action="store_true", help="keep the scratch files")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    made_dir = args.dir is None
    if made_dir:
        args.dir = tempfile.mkdtemp(prefix="fitsfloat-bench-", dir="/tmp")
    os.makedirs(args.dir, exist_ok=True)
    args.dir = os.path.abspath(args.dir)

    images = [Image(16, 1024), Image(16, 4096), Image(-32, 4096), Image(8, 4096),
              Image(32, 4096), Image(-64, 4096), Image(16, 8192), Image(16, 2048, extensions=4),
              Image(16, 4096, fpacked=True, tile="4096,4096"),
              Image(16, 4096, fpacked=True, tile="4096,256"),
              Image(16, 4096, fpacked=True, tile="100,100"),
              Image(16, 4096, fpacked=True), Image(16, 4096, gzip=True),
              Image(16, 256, table_mib=256)]
    if args.big:
        images.append(Image(16, 16384))
    if args.big_tile:
        images.append(Image(16, 16384, fpacked=True, tile="16384,16384"))
    if args.only:
        images = [image for image in images if args.only in image.name]
    try:
        run_all(Bench(args), images, args)
    finally:  # also when a run failed or the benchmark was interrupted
        if not args.keep:
            if made_dir:
                shutil.rmtree(args.dir, ignore_errors=True)
            else:
                for image in images:
                    clean(args.dir, image)
                for name in ("time-v.txt", "FITS-LOG.txt"):
                    remove(os.path.join(args.dir, name))
                shutil.rmtree(os.path.join(args.dir, "bin"), ignore_errors=True)


def run_all(bench, images, args):
    print_environment(bench)
    overwrite = []
    for image in images:
        print(f"{image.label}: ", end="", flush=True)
        check = bench.prepare(image)
        bench.warm(image)
        bench.measure(image)
        if not args.no_overwrite and image.size <= 8192 and not image.fpacked and not image.gzip:
            overwrite.append((image, bench.measure_overwrite(image)))
        print(check or "measured", flush=True)
        if not args.keep:
            clean(bench.dir, image)
    print()

    print_times(images, bench.tools)
    print_ratios(images, bench.tools)
    print_tiles(images)
    print_targets(images, bench.tools)
    print_linearity(images)
    if overwrite:
        print_overwrite(overwrite)
    print(f"load at the end {os.getloadavg()[0]:.2f}")

if __name__ == "__main__":
    main()
