#!/usr/bin/env bash
# The main job: installs what is missing, builds the extension, starts a
# throwaway PostgreSQL server (unless KAVREL_CONNINFO or the PG* variables name
# one), runs examples/tour.tcl against it, and stops the server it started.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
# shellcheck source=scripts/pick-tcl.sh
. scripts/pick-tcl.sh
bash scripts/build.sh "$tcl_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tcl_args[@]}"
state="$top/build/tour-server"
if [ -z "${KAVREL_CONNINFO:-}" ] && [ -z "${PGHOST:-}" ]; then
    trap 'bash tests/pgserver.sh stop "$state"' EXIT INT TERM
    bash tests/pgserver.sh start "$state" --private
    # shellcheck disable=SC1091
    source "$state/env.sh"
fi
TCLLIBPATH="$top/$tcl_build" "$(tcl_shell)" examples/tour.tcl
