#!/bin/bash
# run.sh -- build a Release copy of Kavrel and run the benchmarks.
#
#   bash bench/run.sh             run every bench/bench_*.tcl
#   bash bench/run.sh fetch copy  run bench_fetch.tcl and bench_copy.tcl
#
# The build goes to build-bench in the source tree (or $KAVREL_BENCH_BUILD).
# A throwaway PostgreSQL server is started and stopped around the run unless
# PGHOST or KAVREL_CONNINFO (or its older name KAVREL_TEST_CONNINFO) already
# names one.  Each benchmark prints one
# table: case | kavrel s | raw libpq s | ratio | tdbc s | peak MiB kavrel |
# peak MiB raw.  KAVREL_BENCH_REPS sets the timed repetitions (best kept).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KAVREL_BENCH_BUILD:-$root/build-bench}

bash "$root/scripts/install-deps.sh" --bench

echo "building Release in $build ..."
mkdir -p "$build"
log=$build/bench-build.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVREL_BENCH=ON \
    -DKAVREL_SANITIZE=OFF >"$log" 2>&1 \
    && cmake --build "$build" -j4 >>"$log" 2>&1 \
    || { cat "$log"; exit 1; }

if [ -z "${PGHOST:-}" ] && [ -z "${KAVREL_CONNINFO:-}" ] && [ -z "${KAVREL_TEST_CONNINFO:-}" ]; then
    state=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench.XXXXXX")
    chmod 755 "$state"
    trap 'bash "$root/tests/pgserver.sh" stop "$state" >/dev/null 2>&1 || true; rm -rf "$state"' EXIT
    bash "$root/tests/pgserver.sh" start "$state" >/dev/null
    # shellcheck disable=SC1091
    . "$state/env.sh"
fi

export KAVREL_BUILD_DIR=$build
export KAVREL_BENCH_BIN=$build/bench

scripts=()
if [ $# -eq 0 ]; then
    for f in "$root"/bench/bench_*.tcl; do scripts+=("$f"); done
else
    for name in "$@"; do
	f=$root/bench/bench_$name.tcl
	[ -f "$f" ] || { echo "no benchmark $f" >&2; exit 2; }
	scripts+=("$f")
    done
fi

status=0
for f in "${scripts[@]}"; do
    echo
    echo "== $(basename "$f" .tcl)"
    tclsh "$f" || status=1
done
exit $status
