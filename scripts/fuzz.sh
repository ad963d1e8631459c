#!/usr/bin/env bash
# The long fuzz run: sets up and builds the sanitizer tree (build-asan),
# starts a throwaway PostgreSQL server unless one is named (KAVREL_CONNINFO
# or the PG* variables, as for the tests), and runs tests/fuzz/fuzz.tcl:
# by default a million calls in batches of 2000 from seed 1, as many
# batches at a time as there are cores less two.
#
#   bash scripts/fuzz.sh [fuzz.tcl options...]
#
# Options given override those defaults (-seed S, -calls N, -batch N,
# -jobs J, ...; see tests/fuzz/fuzz.tcl).  Failing batches are kept in
# build-asan/fuzz-long with their call log, stderr and summary.  Exits
# non-zero when a batch failed.  KAVREL_TCL_PREFIX, KAVREL_TCL_CONFIG or
# KAVREL_TCLSH name another Tcl, Tcl 9 for instance (see pick-tcl.sh): the
# tree is then build-tcl-asan, and the run is under that Tcl's tclsh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
# shellcheck source=scripts/pick-tcl.sh
. scripts/pick-tcl.sh
build=$tcl_build-asan
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=ON -DKAVREL_BENCH=OFF "${tcl_args[@]}"
state=$top/$build/fuzz-server
trap 'bash tests/pgserver.sh stop "$state"' EXIT INT TERM
bash tests/pgserver.sh start "$state"
# shellcheck disable=SC1091
. "$state/env.sh"
# fuzz.tcl takes the library of the build directory that its Tcl loads.
KAVREL_BUILD_DIR=$top/$build "$(tcl_shell "$build")" tests/fuzz/fuzz.tcl -out "$build/fuzz-long" \
    -seed 1 -calls 1000000 -batch 2000 "$@"
