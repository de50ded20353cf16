#!/usr/bin/env bash
# The speed benchmark on a 1 GiB projector: prints its figures and ratios.
# Usage: scripts/benchmark.sh [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target Tindrel driver load_only scan_bench >/dev/null
python3 bench/run.py build/windows "${1:-5}"
