#!/usr/bin/env bash
# Installs playwright-core from the lock file into tests/web/node_modules
# when it is missing or was installed from another lock file. No browser is
# ever downloaded: the tests drive Debian's chromium.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lock_sum=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
stamp=$here/node_modules/.tindrel-lock-sha256
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]; then
  (cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" >"$stamp"
fi
