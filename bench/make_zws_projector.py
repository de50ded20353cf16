#!/usr/bin/env python3
"""Makes the benchmark projector's variant whose movies are stored as ZWS
(LZMA): the same file with every complete movie tindrel finds in it stored
the third way (its version raised to 13, the first that has ZWS), and the
trailer at its end naming the new main movie.

Usage: make_zws_projector.py TINDREL PROJECTOR OUT
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import fixtures  # noqa: E402

tindrel, source, out = sys.argv[1:4]
report = json.loads(subprocess.run([tindrel, "--json", "-n", source], check=True, capture_output=True).stdout)["files"][0]
movies = [m for m in report["movies"] if m["state"] == "complete"]
main = next(m for m in movies if m["number"] == report["main"])
assert report["main_by"] == "trailer" and main is movies[-1], "the projector's own movie is not its last"
size = os.path.getsize(source)
with open(source, "rb") as f, open(out + ".part", "wb") as to:
    at = 0
    for movie in movies:
        to.write(f.read(movie["offset"] - at))
        swf = fixtures.recompressed(f.read(movie["length"]), b"ZWS")
        to.write(fixtures.with_version(swf, max(swf[3], 13)))
        at = movie["offset"] + movie["length"]
    rest = f.read(size - at)
    marker = b"\x56\x34\x12\xFA"
    assert rest[:4] == marker and len(rest) == 8, "no trailer right after the projector's own movie"
    to.write(marker + struct.pack("<I", len(swf)))
os.replace(out + ".part", out)
print("%s: %d movies stored as ZWS" % (out, len(movies)))
