#!/usr/bin/env bash
# Makes doc/browser.png, the picture of the browser in the README: installs
# what is missing, builds, starts a throwaway PostgreSQL server (unless
# KAVREL_CONNINFO or PGHOST names one) and runs tests/browser.test, the
# browser in a real window on a private Xvfb display, with
# KAVREL_BROWSER_SCREENSHOT set: the test that shows a result saves the
# window there with ImageMagick's import.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh --gui
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
state="$top/build/screenshot-server"
trap 'bash tests/pgserver.sh stop "$state"' EXIT INT TERM
bash tests/pgserver.sh start "$state"
out="$top/doc/browser.png"
rm -f "$out"
KAVREL_BUILD_DIR="$top/build" KAVREL_TEST_STATE="$state" \
    KAVREL_BROWSER_SCREENSHOT="$out" bash tests/run-test.sh tests/browser.test
[ -s "$out" ] || { echo "screenshot.sh: no picture was made (are Xvfb and ImageMagick installed?)" >&2; exit 1; }
echo "screenshot.sh: wrote $out"
