#!/usr/bin/env bash
# Runs a Windows program in the tests' Wine prefix and passes on its output
# and exit status.
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -u
prefix=$(realpath -m "$1")
shift
"$(dirname "$0")/wine-prefix.sh" "$prefix" || exit 1
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 LC_ALL=C.UTF-8
# Through a file, not our own output: a Wine process that this starts may
# outlive the program and would hold a pipe open for whoever reads it.
log=$(mktemp)
wine "$@" >"$log" 2>&1
status=$?
cat "$log"
rm -f "$log"
exit $status
