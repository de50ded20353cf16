#!/usr/bin/env bash
# The speed benchmark on a 1 GiB projector, for Tindrel.exe, tindrel and the
# web page, and on a sparse 6 GiB image and a collection of 2,000 files for
# tindrel: prints its figures and ratios.
# Usage: scripts/benchmark.sh [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dpkg -s time >/dev/null 2>&1 || apt-get install -y -qq --no-install-recommends time >/dev/null  # GNU time, for peak memory
cmake --preset windows >/dev/null
cmake --build --preset windows --target Tindrel driver load_only scan_bench >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native --target tindrel >/dev/null
python3 bench/run.py build/windows build/native "${1:-5}"
# A collection of 2,000 files in folders and zips: -j at the cores against
# -j 1, and one tar of it member by member.
python3 bench/collection.py build/native/tindrel "${1:-5}"
# 100 MiB heavy with Afterburner movies, and with uncompressed Director
# movies, each holding Flash cast members.
python3 bench/director.py build/native/tindrel "${1:-5}"
# The web page on the same projector, in headless chromium, against the
# browser's fastest reading alone, and the renderer's peak memory on sparse
# files of 600 MiB and 4 GiB.
scripts/web-deps.sh
cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
node bench/web.js build/web/page/index.html build/native/tindrel "${1:-5}"
