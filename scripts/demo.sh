#!/usr/bin/env bash
# Builds Tindrel.exe, runs it under Wine on a demo projector, and prints the
# report box's text and the files it wrote beside the projector; then the
# same with tindrel, the command line, into a folder of its own.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target Tindrel driver >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native --target tindrel >/dev/null

demo=build/demo
rm -rf "$demo" && mkdir -p "$demo"
python3 scripts/make-demo-projector.py "$demo/Demo Projector.exe"
prefix=build/windows/wineprefix
tests/e2e/wine-prefix.sh "$prefix"

exe='Z:'$(realpath build/windows/Tindrel.exe | tr / '\\')
projector='Z:'$(realpath "$demo/Demo Projector.exe" | tr / '\\')
command=$(printf '"%s" "%s"' "$exe" "$projector" | od -An -tx1 | tr -d ' \n')
output=$(WINEPREFIX=$(realpath "$prefix") WINEDEBUG=-all LANG=C.UTF-8 \
  wine build/windows/tests/driver.exe --command "$command" 2>/dev/null)

echo "Tindrel.exe \"$demo/Demo Projector.exe\""
echo
hex_text=$(printf '%s\n' "$output" | sed -n 's/^box caption=\([0-9a-f]*\) text=\([0-9a-f]*\).*/\1 \2/p')
[ -n "$hex_text" ] || { echo "no report box was shown"; printf '%s\n' "$output"; exit 1; }
caption=$(printf '%s' "${hex_text%% *}" | xxd -r -p)
echo "Report box \"$caption\":"
printf '%s' "${hex_text##* }" | xxd -r -p | tr -d '\r' | sed 's/^/  | /'
echo
echo
echo "Files in $demo:"
ls -l "$demo" | tail -n +2 | sed 's/^/  /'
echo
echo "tindrel -o $demo/tindrel \"$demo/Demo Projector.exe\""
echo
build/native/tindrel -o "$demo/tindrel" "$demo/Demo Projector.exe" | sed 's/^/  | /'
echo
echo "Files in $demo/tindrel/Demo Projector:"
ls -l "$demo/tindrel/Demo Projector" | tail -n +2 | sed 's/^/  /'
