#!/usr/bin/env bash
# Takes the README's picture of the web page: the page at 1280x800 in
# headless chromium after a scan of the demo projector.
# Usage: screenshot-web.sh [OUT.png] (default docs/web-page.png)
set -eu
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/web-page.png}")
page=build/web/page/index.html
if [ ! -f "$page" ]; then
  scripts/install-deps.sh
  scripts/web-deps.sh >/dev/null
  cmake --preset web >/dev/null
  cmake --build --preset web >/dev/null
fi
tests=tests/web
$tests/install.sh

work=$(realpath -m build/screenshot-web)
rm -rf "$work" && mkdir -p "$work"
python3 scripts/make-demo-projector.py "$work/Demo Projector.exe"
node $tests/screenshot.js "$page" "$work/Demo Projector.exe" "$out"
