#!/usr/bin/env bash
# Runs every test: the native core and tindrel under AddressSanitizer and
# UBSan, tindrel as it is released, the web page in a real browser beside
# tindrel, then the Windows build (its unit tests, the end-to-end tests,
# and the two programs side by side) under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/web-deps.sh  # zlib, liblzma and nettle for the web page's WebAssembly

jobs=$(nproc)
for preset in host native web windows; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j "$jobs"
  ctest --preset $preset -j "$jobs"
done
