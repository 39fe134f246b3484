#!/bin/sh
# Installs the npm packages pinned in package-lock.json (browser assets built
# into kvx41, and the browser test tools) when node_modules is missing or
# older than the lock file. Never downloads a browser: the tests drive the
# system's chromium.
set -eu
cd "$(dirname "$0")/.."

if [ -d node_modules ] && [ -f node_modules/.package-lock.json ] &&
   ! [ package-lock.json -nt node_modules/.package-lock.json ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "npm-setup: npm is not installed (run scripts/setup.sh)" >&2
  exit 1
fi

echo "npm-setup: installing npm packages from package-lock.json"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund </dev/null
# npm ci keeps the lock file's time; mark the install as newer than it.
touch node_modules/.package-lock.json
