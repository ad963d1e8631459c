#!/usr/bin/env bash
# Opens the database browser (examples/browser.tcl): installs what is missing
# (Tk included), builds the extension, starts a throwaway PostgreSQL server
# with a small demo table, examples/planets.sql (unless KAVREL_CONNINFO or the PG* variables name a
# server of your own), and runs the browser connected to it until its window
# is closed; then stops the server it started.  Needs a display (a desktop
# session, or ssh -X); scripts/screenshot.sh opens it the same way on a
# private Xvfb display and saves the window as doc/browser.png.
# Arguments are passed on to the browser (see the head of browser.tcl).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ -z "${DISPLAY:-}" ]; then
    echo "browser.sh: no display (DISPLAY is not set); run it in a desktop session or over ssh -X" >&2
    exit 2
fi
bash scripts/install-deps.sh --gui
# shellcheck source=scripts/pick-tcl.sh
. scripts/pick-tcl.sh
bash scripts/build.sh "$tcl_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tcl_args[@]}"
args=()
if [ -n "${KAVREL_CONNINFO:-}" ]; then
    args+=("$KAVREL_CONNINFO")
elif [ -n "${PGHOST:-}" ]; then
    args+=(-connect)
else
    state="$top/build/browser-server"
    trap 'bash tests/pgserver.sh stop "$state"' EXIT INT TERM
    bash tests/pgserver.sh start "$state" --private
    # shellcheck disable=SC1091
    source "$state/env.sh"
    psql -X -q -v ON_ERROR_STOP=1 -f examples/planets.sql
    args+=(-connect -query "SELECT * FROM planets ORDER BY id")
fi
TCLLIBPATH="$top/$tcl_build" "$(tcl_shell)" examples/browser.tcl "${args[@]}" "$@"
