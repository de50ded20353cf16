#!/usr/bin/env python3
"""The benchmark: a 1 GiB realistic projector (Wine's own PE files with 50
movies planted through it), timed several times in one run:

  cat            reading it from the page cache
  tindrel -n     the command line, finding and reporting
  tindrel        the command line, writing the movies too
  load only      a console program that starts, loads it as Tindrel does, ends
  whole run      Tindrel.exe from process start until its report box shows
  scan           the SSE2 search over the loaded bytes, against an SSE2 count
                 of one byte value (the bandwidth limit of any scan)

then cat and the command line (also with --check) on a disk-image-like
6 GiB input, mostly holes, with real movies on both sides of 4 GiB among
real code and random bytes, and what --complete-only writes there. It prints min and max of each, the ratios of the goals, and
peak memory.
Usage: run.py BUILD_DIR NATIVE_BUILD_DIR [ROUNDS]
"""
import os
import json
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
tindrel = os.path.join(os.path.abspath(sys.argv[2]), "tindrel")
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import fixtures  # noqa: E402
folder = os.path.join(build, "..", "bench")
os.makedirs(folder, exist_ok=True)
projector = os.path.abspath(os.path.join(folder, "projector.exe"))
def ends_with_trailer(path):
    with open(path, "rb") as f:
        f.seek(-8, os.SEEK_END)
        return f.read(4) == b"\x56\x34\x12\xFA"


if not os.path.exists(projector) or os.path.getsize(projector) != 1 << 30 or not ends_with_trailer(projector):
    subprocess.run([sys.executable, os.path.join(here, "make_projector.py"), projector, "1024"], check=True)
prefix = os.path.join(build, "wineprefix")
subprocess.run([os.path.join(here, "..", "tests", "e2e", "wine-prefix.sh"), prefix], check=True)
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*argv):
    with tempfile.TemporaryFile() as out:  # not a pipe: Wine's processes may outlive the call
        subprocess.run(["wine"] + list(argv), env=env, stdout=out, stderr=subprocess.DEVNULL, check=True)
        out.seek(0)
        return out.read().decode()


def fields(text):
    return {k: float(v) for k, v in re.findall(r"(\w+)=([0-9.]+)", text)}


def drive(program, path=projector):
    """The driver's lines for one run, each as its fields, by their first word and key."""
    command = '"%s" "%s"' % (windows_path(program), windows_path(path))
    output = wine(os.path.join(build, "tests", "driver.exe"), "--timeout", "60000", "--command", command.encode().hex())
    seen = {}
    for line in output.splitlines():
        for key, value in fields(line).items():
            seen.setdefault(line.split(" ")[0] + "." + key, value)
    return seen


def measure(argv):
    """Seconds and peak resident bytes of one run of argv, output discarded.
    GNU time reads the peak: a process started straight from here would
    count this interpreter's pages as its own until exec."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, stdout=subprocess.DEVNULL, check=True)
        seconds = time.perf_counter() - start
        return seconds, int(report.read().split()[-1]) * 1024


def command_line_rounds(path, samples, prefix):
    """cat, and tindrel finding, checking and writing on path, once; into
    samples under prefix."""
    out = os.path.join(folder, "tindrel-out")
    shutil.rmtree(out, ignore_errors=True)
    for name, argv in (("cat", ["cat", path]), ("dry", [tindrel, "-n", "--no-check", path]),
                       ("write_nocheck", [tindrel, "--no-check", "-o", out, path]),
                       ("check", [tindrel, "-n", path]), ("write", [tindrel, "-o", out + "2", path])):
        seconds, peak = measure(argv)
        samples.setdefault(prefix + name, []).append(seconds)
        samples.setdefault(prefix + name + "_rss", []).append(peak)
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(out + "2", ignore_errors=True)


def remove_movies():
    for name in os.listdir(folder):
        if name.endswith(".swf"):
            os.remove(os.path.join(folder, name))


samples = {k: [] for k in ("cat", "load", "run", "memory_run", "memory_load", "scan", "avx2", "count", "plain",
                           "touched", "untouched")}
for _ in range(rounds):
    command_line_rounds(projector, samples, "cli_")
    start = time.perf_counter()
    subprocess.run(["cat", projector], stdout=subprocess.DEVNULL, check=True)
    samples["cat"].append(time.perf_counter() - start)
    load = drive(os.path.join(build, "load_only.exe"))
    samples["load"].append(load["time.exit_ms"] / 1000)
    samples["memory_load"].append(load["load_only.peak_private"])
    remove_movies()
    run = drive(os.path.join(build, "Tindrel.exe"))
    samples["run"].append(run["time.box_ms"] / 1000)
    samples["memory_run"].append(run["time.peak_private"])
    remove_movies()
    scan = fields(wine(os.path.join(build, "scan_bench.exe"), windows_path(projector), "5"))
    samples["scan"].append(scan["sse2_scan_s"])
    samples["avx2"].append(scan.get("avx2_scan_s", float("nan")))
    samples["count"].append(scan["count_s"])
    samples["plain"].append(scan["plain_scan_s"])
    samples["touched"].append(scan["load_s"])
    samples["untouched"].append(fields(wine(os.path.join(build, "scan_bench.exe"), windows_path(projector),
                                            "untouched"))["untouched_load_s"])


# A disk-image-like input of 6 GiB: holes, 256 MiB of real PE code, 64 MiB
# of random bytes, and real movies (stored the three ways) on both sides of
# 4 GiB. --complete-only must write exactly those movies.
sparse = os.path.join(folder, "disk-6g.img")
real = fixtures.real_movies(os.path.join(here, "..", "build", "real-movies"))
planted = [fixtures.with_version(fixtures.recompressed(swf, kind), max(swf[3], 13) if kind == b"ZWS" else swf[3])
           for swf in real.values() for kind in (b"FWS", b"CWS", b"ZWS")]
places = [(1 << 20) + n * (700 << 20) for n in range(len(planted))]
if not os.path.exists(sparse) or os.path.getsize(sparse) != 6 << 30:
    rng = random.Random(6)
    pe_files = sorted(os.path.join(fixtures.WINE_PE_FOLDER, n) for n in os.listdir(fixtures.WINE_PE_FOLDER)
                      if n.endswith((".dll", ".exe")))
    with open(sparse, "wb") as f:
        f.seek(2 << 30)
        for name in pe_files:  # the code alone, without the projector's movies
            if f.tell() >= (2 << 30) + (256 << 20):
                break
            with open(name, "rb") as pe:
                f.write(pe.read())
        f.seek(5 << 30)
        f.write(rng.randbytes(64 << 20))
        for offset, movie in zip(places, planted):
            f.seek(offset)
            f.write(movie)
        f.truncate(6 << 30)
for _ in range(rounds):
    command_line_rounds(sparse, samples, "sparse_")
out = os.path.join(folder, "tindrel-complete")
shutil.rmtree(out, ignore_errors=True)
seconds, peak = measure([tindrel, "--complete-only", "--max-version=255", "-o", out, sparse])
written = sorted(os.listdir(os.path.join(out, "disk-6g")))
found = subprocess.run([tindrel, "-n", "--json", "--check", "--max-version=255", sparse], capture_output=True,
                       check=True).stdout
movies = json.loads(found)["files"][0]["movies"]
exact = sorted("%08X.swf" % m["number"] for m in movies if m["offset"] in places) == written and all(
    open(os.path.join(out, "disk-6g", "%08X.swf" % m["number"]), "rb").read() == planted[places.index(m["offset"])]
    for m in movies if m["offset"] in places)
shutil.rmtree(out, ignore_errors=True)


def span(name, scale=1.0, unit="s"):
    values = [v * scale for v in samples[name]]
    return "%.3f-%.3f %s" % (min(values), max(values), unit)


def ratio(a, b):
    pairs = [x / y for x, y in zip(samples[a], samples[b])]
    return "%.2f (min-based), %.2f-%.2f per round" % (min(samples[a]) / min(samples[b]), min(pairs), max(pairs))


# What the platform's GUI costs a run whatever its input: a tiny projector.
tiny = os.path.join(folder, "tiny.exe")
with open(tiny, "wb") as f:
    f.write(b"MZ" + bytes(4096))
baseline = min(drive(os.path.join(build, "Tindrel.exe"), tiny)["time.peak_private"] for _ in range(3))

size = os.path.getsize(projector)
mib = 1.0 / (1 << 20)
print("1 GiB projector, %d rounds (min-max):" % rounds)
print("  cat                    %s" % span("cat"))
print("  load only (process)    %s" % span("load"))
print("  whole run, to the box  %s" % span("run"))
print("  in-process load        %s touched first, %s not" % (span("touched"), span("untouched")))
print("  SSE2 scan              %s   (%.1f GB/s at best)" % (span("scan"), size / 1e9 / min(samples["scan"])))
print("  AVX2 scan              %s   (%.1f GB/s at best)" % (span("avx2"), size / 1e9 / min(samples["avx2"])))
print("  SSE2 one-byte count    %s   (%.1f GB/s at best)" % (span("count"), size / 1e9 / min(samples["count"])))
print("  plain scan             %s" % span("plain"))
print("  peak private memory    run: file + %.1f-%.1f MiB; load only: file + %.1f-%.1f MiB" % (
    (min(samples["memory_run"]) - size) * mib, (max(samples["memory_run"]) - size) * mib,
    (min(samples["memory_load"]) - size) * mib, (max(samples["memory_load"]) - size) * mib))
print("  beyond the file and a run on a 4 KiB file: %.2f-%.2f MiB" % (
    (min(samples["memory_run"]) - size - baseline) * mib, (max(samples["memory_run"]) - size - baseline) * mib))
print("Ratios (goal at most 1.2):")
print("  whole run / load only  %s" % ratio("run", "load"))
print("  scan / one-byte count  %s" % ratio("scan", "count"))
print("  (plain scan / count    %s)" % ratio("plain", "count"))

for prefix, title in (("cli_", "1 GiB projector"), ("sparse_", "disk-image-like 6 GiB input")):
    print("Command line on the %s, %d rounds (min-max):" % (title, rounds))
    print("  cat FILE > /dev/null   %s" % span(prefix + "cat"))
    print("  tindrel -n --no-check  %s   peak resident %s" % (span(prefix + "dry"), span(prefix + "dry_rss", mib, "MiB")))
    print("  tindrel --no-check     %s   peak resident %s   (writing)" % (
        span(prefix + "write_nocheck"), span(prefix + "write_nocheck_rss", mib, "MiB")))
    print("  tindrel -n             %s   peak resident %s   (the check, by default)" % (
        span(prefix + "check"), span(prefix + "check_rss", mib, "MiB")))
    print("  tindrel                %s   peak resident %s   (the check, writing)" % (
        span(prefix + "write"), span(prefix + "write_rss", mib, "MiB")))
    print("  tindrel -n --no-check / cat  %s" % ratio(prefix + "dry", prefix + "cat"))
    print("  tindrel / cat          %s   (goal at most 1.5; at most 16 MiB resident)" % ratio(prefix + "write", prefix + "cat"))
    print("  check / no check (-n)  %s   (goal at most 1.5)" % ratio(prefix + "check", prefix + "dry"))
print("  Tindrel.exe whole run / tindrel --no-check   %s" % ratio("run", "cli_write_nocheck"))
# What each movie is: every whole movie's facts, and the projector's own movie.
for path, title in ((projector, "1 GiB projector"), (sparse, "disk-image-like 6 GiB input")):
    report = json.loads(subprocess.run([tindrel, "-n", "--json", "--max-version=255", path], capture_output=True,
                                       check=True).stdout)["files"][0]
    whole = [m for m in report["movies"] if m["state"] in ("complete", "playable")]
    print("%s, tindrel --json: %d whole movies, %d with their facts and SHA-256; main movie %s (by %s); "
          "%d unchecked" % (title, len(whole), sum(m["width"] is not None and m["sha256"] is not None for m in whole),
                            report["main"], report["main_by"], sum(m["state"] is None for m in report["movies"])))
print("Disk-image-like 6 GiB input, tindrel --complete-only --max-version=255:")
print("  %.3f s, peak resident %.1f MiB; %d starts found, %d complete; wrote %d files: %s" % (
    seconds, peak * mib, len(movies), sum(m["state"] == "complete" for m in movies), len(written),
    "exactly the %d real movies planted, byte for byte" % len(planted) if exact else "NOT just the real movies"))
