#!/usr/bin/env bash
# Runs a Windows program in the tests' Wine prefix.
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -eu
prefix=$(realpath -m "$1")  # Wine wants an absolute path
shift
"$(dirname "$0")/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 LC_ALL=C.UTF-8
exec wine "$@"
