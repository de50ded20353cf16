#!/usr/bin/env bash
# Takes the README's picture of the report box: Tindrel.exe on the demo
# projector in a real (virtual) X display. Needs xvfb and imagemagick.
# Usage: screenshot-box.sh OUT.png
set -eu
cd "$(dirname "$0")/.."
out=$(realpath -m "$1")
for p in xvfb imagemagick; do dpkg -s $p >/dev/null 2>&1 || apt-get install -y -qq --no-install-recommends $p >/dev/null; done
cmake --build --preset windows --target Tindrel >/dev/null

work=$(realpath -m build/screenshot)
rm -rf "$work/demo" && mkdir -p "$work/demo"
python3 scripts/make-demo-projector.py "$work/demo/Demo Projector.exe"
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8 DISPLAY=:77
Xvfb :77 -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb; WINEPREFIX=$WINEPREFIX wineserver -k || true' EXIT
sleep 1
[ -d "$WINEPREFIX" ] || { WINEARCH=win32 wineboot -i >/dev/null 2>&1; wineserver -w; }
# A Wine virtual desktop draws the window frames that no window manager would.
wine explorer /desktop=shot,640x400 build/windows/Tindrel.exe "Z:$(printf '%s' "$work/demo/Demo Projector.exe" | tr / '\\')" >/dev/null 2>&1 &
sleep 4
import -window root "$work/screen.png"
# Trim the black screen, then the desktop around the box.
convert "$work/screen.png" -trim +repage -trim +repage "$out"
echo "wrote $out"
