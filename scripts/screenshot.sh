#!/usr/bin/env bash
# Makes doc/browser.png, the picture of the browser in the README: runs
# scripts/browser.sh itself (which installs what is missing, builds, starts
# its throwaway server with examples/planets.sql and opens the browser on
# the planets table) on a private Xvfb display, waits until the browser's
# query has ended on that server, saves the screen with ImageMagick's
# import (cut to the window) and closes the browser, which stops the
# server.  So the picture is what scripts/browser.sh shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh --gui
out="$top/doc/browser.png"
state="$top/build/browser-server"
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-shot.XXXXXX")
xvfb=""
browser=""
cleanup() {
    # The browser first: browser.sh stops its server when the browser ends.
    if [ -n "$browser" ]; then
        kill -TERM -- "-$browser" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$browser" 2>/dev/null || break
            sleep 0.1
        done
    fi
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display and writes its number.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r -t 15 display <"$work/display" || { echo "screenshot.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }

# browser.sh without a server of the caller's, in a process group of its
# own so that closing it takes its tclsh along.
rm -f "$state/env.sh"
env -u KAVREL_CONNINFO -u PGHOST DISPLAY=":$display" \
    setsid bash scripts/browser.sh >"$work/browser.log" 2>&1 &
browser=$!

# The query has ended when the browser's session is idle after it.
query="SELECT * FROM planets ORDER BY id"
deadline=$((SECONDS + 600))   # the first run builds
until [ -f "$state/env.sh" ] && (
        # shellcheck disable=SC1091
        source "$state/env.sh"
        [ "$(psql -X -A -t -c "SELECT count(*) FROM pg_stat_activity WHERE query = '$query' AND state = 'idle'" 2>/dev/null)" = 1 ]
    ); do
    if ! kill -0 "$browser" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
        echo "screenshot.sh: the browser did not show its query:" >&2
        cat "$work/browser.log" >&2
        exit 1
    fi
    sleep 0.2
done
sleep 1   # the table is drawn from the event loop

# No window manager: the window lies on the black root; cut it out.
DISPLAY=":$display" import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage "$out"
echo "screenshot.sh: wrote $out ($(identify -format %wx%h "$out"))"
