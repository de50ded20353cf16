#!/usr/bin/env python3
"""Makes a realistic large projector for the benchmark: Wine's own PE files,
one after another until the size is reached, with movies planted through it,
and at its end the projector's own movie and the trailer that points at it.

Usage: make_projector.py OUT SIZE_MIB [MOVIES]
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import fixtures  # noqa: E402

out, size = sys.argv[1], int(sys.argv[2]) << 20
count = int(sys.argv[3]) if len(sys.argv) > 3 else 50
rng = random.Random(2026)
pe_files = sorted(os.path.join(fixtures.WINE_PE_FOLDER, n) for n in os.listdir(fixtures.WINE_PE_FOLDER)
                  if n.endswith((".dll", ".exe")))
spacing = size // (count + 1)
main = fixtures.movie(10, compressed=True, frames=40, padding=300000)
trailer = b"\x56\x34\x12\xFA" + struct.pack("<I", len(main))
body = size - len(main) - len(trailer)
written, planted, index = 0, 0, 0
with open(out, "wb") as f:
    while written < body:
        with open(pe_files[index % len(pe_files)], "rb") as pe:
            chunk = pe.read()
        index += 1
        if planted < count and written + len(chunk) >= spacing * (planted + 1):
            movie = fixtures.movie(rng.randint(3, 10), compressed=rng.random() < 0.5,
                                   frames=rng.randint(1, 30), padding=rng.randint(1000, 200000))
            chunk = movie + chunk
            planted += 1
        chunk = chunk[:body - written]
        f.write(chunk)
        written += len(chunk)
    f.write(main + trailer)
print("%s: %d MiB of %d PE files with %d movies and its own" % (out, size >> 20, index, planted))
