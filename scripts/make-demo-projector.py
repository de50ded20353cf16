#!/usr/bin/env python3
"""Writes a demo projector: a real Windows executable (one that Wine ships)
with three SWF movies appended, the way projectors carry them."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import fixtures  # noqa: E402

path = sys.argv[1]
movies = [fixtures.movie(6), fixtures.movie(8, frames=12, padding=500), fixtures.movie(10, compressed=True, padding=4000)]
data, offsets = fixtures.projector(fixtures.wine_pe("notepad.exe"), movies)
with open(path, "wb") as f:
    f.write(data)
