#!/usr/bin/env bash
# Runs the web page's tests in Debian's chromium: installs playwright-core
# from the lock file into tests/web/node_modules when it is missing or
# stale (no browser is ever downloaded), then runs the tests with Node's
# own test runner, one browser for each test file (modules.test.js runs the
# modules under Node alone).
# Usage: tests/web/run.sh [PAGE [TINDREL]]
#   PAGE     the assembled page (default build/web/page/index.html)
#   TINDREL  the native tindrel to agree with (default build/native/tindrel)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
page=$(realpath "${1:-$here/../../build/web/page/index.html}")
tindrel=$(realpath "${2:-$here/../../build/native/tindrel}")
for f in "$page" "$tindrel" /usr/bin/chromium; do
  [ -e "$f" ] || { echo "run.sh: $f is missing" >&2; exit 1; }
done

"$here/install.sh"

cd "$here"
TINDREL_PAGE=$page TINDREL=$tindrel exec node --test agreement.test.js archives.test.js page.test.js modules.test.js
