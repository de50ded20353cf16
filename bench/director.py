#!/usr/bin/env python3
"""The Director benchmark: a 100 MiB input heavy with Afterburner movies
(Shockwave files whose Flash cast members hold real movies, zlib-compressed,
between Wine's PE files as a disk image holds them), and a 100 MiB one of
uncompressed Director movies, timed several times in one run:

  cat            reading it from the page cache
  tindrel -n     finding, walking, inflating and checking every member

It prints min and max of each, the members found, and the rate.
Usage: director.py TINDREL [ROUNDS]
"""
import json
import os
import random
import subprocess
import sys
import time

tindrel = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import director_files  # noqa: E402
import fixtures  # noqa: E402

folder = os.path.abspath(os.path.join(here, "..", "build", "bench"))
size = 100 << 20


def make(path, make_file):
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    rng = random.Random(100)
    real = list(fixtures.real_movies(os.path.join(here, "..", "build", "real-movies")).values())
    pe_files = sorted(os.path.join(fixtures.WINE_PE_FOLDER, n) for n in os.listdir(fixtures.WINE_PE_FOLDER)
                      if n.endswith(".dll"))
    with open(path + ".part", "wb") as out:
        written = 0
        while written < size:
            with open(rng.choice(pe_files), "rb") as f:
                code = f.read()[:rng.randrange(1 << 16, 1 << 20)]
            data = code + make_file(rng.choice(real), b"member%d" % written, written + len(code))
            out.write(data)
            written += len(data)
    os.replace(path + ".part", path)


def timed(command):
    times = []
    for _ in range(rounds):
        start = time.monotonic()
        run = subprocess.run(command, stdout=subprocess.PIPE, check=False)
        times.append(time.monotonic() - start)
    return min(times), max(times), run.stdout


def main():
    os.makedirs(folder, exist_ok=True)
    inputs = {
        "afterburner": (os.path.join(folder, "afterburner-100m.img"),
                        lambda movie, name, at: director_files.afterburner_file(movie, name)),
        "uncompressed": (os.path.join(folder, "director-100m.img"),
                         lambda movie, name, at: director_files.director_file(movie, name, base=at)),
    }
    for kind, (path, make_file) in inputs.items():
        make(path, make_file)
        cat = timed(["cat", path])
        run = timed([tindrel, "-n", "--json", path])
        movies = json.loads(run[2])["files"][0]["movies"]
        members = sum(1 for m in movies if m["director"])
        mib = os.path.getsize(path) / (1 << 20)
        print("%-12s %6.1f MiB  cat %.3f-%.3f s  tindrel -n %.3f-%.3f s  (%.0f MiB/s)  %d members, %d movies" %
              (kind, mib, cat[0], cat[1], run[0], run[1], mib / run[0], members, len(movies)))


main()
