#!/usr/bin/env python3
"""The collection benchmark: 2,000 files (Wine's PE files, projectors made
of them with movies appended, bare movies, and zips of some of them) in
folders, several hundred MiB in all, timed several times in one run:

  tindrel -r -j 1      one file at a time
  tindrel -r -j CORES  as many at a time as this process may use cores
  bsdtar -xOf          only unpacking one tar of the whole collection
  tindrel --archives   the same tar, member by member

It prints min and max of each and the ratios of the goals.
Usage: collection.py TINDREL [ROUNDS]
"""
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

tindrel = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import fixtures  # noqa: E402

folder = os.path.abspath(os.path.join(here, "..", "build", "bench", "collection"))
tree, archive = os.path.join(folder, "tree"), os.path.join(folder, "collection.tar")
cores = len(os.sched_getaffinity(0))


def make_collection():
    rng = random.Random(2000)
    pe_files = sorted(os.path.join(fixtures.WINE_PE_FOLDER, n) for n in os.listdir(fixtures.WINE_PE_FOLDER)
                      if n.endswith((".dll", ".exe")))
    shutil.rmtree(folder, ignore_errors=True)
    for n in range(2000):
        path = os.path.join(tree, "shelf%02d" % (n % 40), "game%04d" % n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(pe_files[n % len(pe_files)], "rb") as f:
            pe = f.read()
        movies = [fixtures.movie(rng.randint(6, 40), compressed=rng.random() < 0.5, frames=rng.randint(1, 9),
                                 padding=rng.randint(100, 20000)) for _ in range(rng.randint(1, 3))]
        kind = n % 10
        if kind < 6:  # a projector
            data, name = pe + b"".join(movies), path + ".exe"
        elif kind < 8:  # a player or library without movies
            data, name = pe, path + ".dll"
        elif kind < 9:  # a bare movie
            data, name = movies[0], path + ".swf"
        else:  # a zip of a projector and a movie
            name = path + ".zip"
            with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("game.exe", pe + movies[0])
                z.writestr("extra.swf", movies[-1])
            continue
        with open(name, "wb") as f:
            f.write(data)
    subprocess.run(["bsdtar", "-cf", archive, "-C", tree, "."], check=True)


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


if not os.path.exists(archive):
    make_collection()
size = sum(os.path.getsize(os.path.join(root, n)) for root, _, names in os.walk(tree) for n in names)
out = os.path.join(folder, "out")
samples = {}
for _ in range(rounds):
    subprocess.run(["cat", archive], stdout=subprocess.DEVNULL, check=True)  # in the page cache
    for name, argv in (("one", [tindrel, "-r", "-n", "-j", "1", "-o", out, tree]),
                       ("cores", [tindrel, "-r", "-n", "-j", str(cores), "-o", out, tree]),
                       ("unpack", ["bsdtar", "-xOf", archive]),
                       ("archive", [tindrel, "--archives", "-n", archive])):
        samples.setdefault(name, []).append(timed(argv))


def span(name):
    return "%.3f-%.3f s" % (min(samples[name]), max(samples[name]))


print("Collection of 2000 files, %.0f MiB, %d rounds (min-max), %d usable cores:" % (size / 2**20, rounds, cores))
print("  tindrel -r -j 1        %s" % span("one"))
print("  tindrel -r -j %-3d      %s   speed-up %.2f (goal at least %.1f, 0.7 x cores)" % (
    cores, span("cores"), min(samples["one"]) / min(samples["cores"]), 0.7 * cores))
print("  bsdtar -xOf the tar    %s" % span("unpack"))
print("  tindrel --archives     %s   / (bsdtar + the -j 1 scan) %.2f (goal at most 1.5)" % (
    span("archive"), min(samples["archive"]) / (min(samples["unpack"]) + min(samples["one"]))))
