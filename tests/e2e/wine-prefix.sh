#!/usr/bin/env bash
# Makes (once) and starts the tests' own Wine prefix: 32-bit, the null graphics
# driver (windows exist without a display), no crash dialog, code page 1252,
# and a persistent server so that each program starts in a few milliseconds.
# Usage: wine-prefix.sh PREFIX
set -eu
prefix=$(realpath -m "$1")  # Wine wants an absolute path
export WINEPREFIX=$prefix WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/.tindrel-ready" ]; then
    # The server these start must not inherit the lock.
    WINEARCH=win32 wineboot -i >/dev/null 2>&1 9>&-
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 9>&-
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 9>&-
    wineserver -w
    touch "$prefix/.tindrel-ready"
  fi
) 9>"$prefix.lock"
# A persistent server; when one is already running this fails harmlessly.
wineserver -p >/dev/null 2>&1 || true
