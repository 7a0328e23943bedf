#!/usr/bin/env python3
"""What --sync costs fitsfloat-batch, for its man page.

    bench/sync_bench.py BATCH_PROGRAM WORK_DIR [ROUNDS]

Makes, once, 300 images of 256x256 and 8 of 4096x4096 16-bit samples under
WORK_DIR, then times in each round, in alternating order, fitsfloat-batch
without --sync, without it followed by one sync(1), and with it, every output
removed and the file system synced before each run; prints the medians and
the medians of the per-round ratios.
"""
import os, shutil, statistics, struct, subprocess, sys, time

batch = sys.argv[1]
root = sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5

def card(k, v):
    return (k.ljust(8) + "= " + v.rjust(20)).ljust(80)

def image(w, h, seed):
    cards = [card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"),
             card("NAXIS1", str(w)), card("NAXIS2", str(h)), card("BZERO", "32768"), "END".ljust(80)]
    head = "".join(cards)
    head += " " * (-len(head) % 2880)
    row = struct.pack(">%dh" % w, *[((i * 31 + seed) % 65536) - 32768 for i in range(w)])
    data = row * h
    data += b"\0" * (-len(data) % 2880)
    return head.encode() + data

def make(name, count, w, h):
    d = os.path.join(root, name)
    if os.path.isdir(d):
        return d
    os.makedirs(d)
    for i in range(count):
        with open(os.path.join(d, "%03d.fit" % i), "wb") as f:
            f.write(image(w, h, i))
    return d

def run(d, sync, flush=False):
    out = os.path.join(d, "float")
    shutil.rmtree(out, ignore_errors=True)
    os.sync()
    files = sorted(f for f in os.listdir(d) if f.endswith(".fit"))
    cmd = [batch, "-q", "-o", "float"] + (["--sync"] if sync else []) + files
    start = time.perf_counter()
    subprocess.run(cmd, cwd=d, check=True)
    if flush:
        os.sync()
    return time.perf_counter() - start

for name, count, w, h in [("small", 300, 256, 256), ("large", 8, 4096, 4096)]:
    d = make(name, count, w, h)
    plain, synced, flushed, ratios, fratios = [], [], [], [], []
    for r in range(rounds):
        order = ["plain", "sync", "flush"] if r % 2 == 0 else ["flush", "sync", "plain"]
        t = {k: run(d, k == "sync", k == "flush") for k in order}
        plain.append(t["plain"]); synced.append(t["sync"]); flushed.append(t["flush"])
        ratios.append(t["sync"] / t["plain"]); fratios.append(t["sync"] / t["flush"])
    print("%s (%d x %dx%d): without %.3f s, without + one sync(1) at the end %.3f s, --sync %.3f s;"
          " --sync/without median %.2f (%s); --sync/(without + sync) median %.2f (%s)" % (
        name, count, w, h, statistics.median(plain), statistics.median(flushed),
        statistics.median(synced), statistics.median(ratios), " ".join("%.2f" % x for x in ratios),
        statistics.median(fratios), " ".join("%.2f" % x for x in fratios)))
