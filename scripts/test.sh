#!/usr/bin/env bash
# Runs every test: the native core under AddressSanitizer and UBSan, then
# the Windows build (its unit tests and the end-to-end tests) under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
