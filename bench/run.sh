#!/bin/bash
# run.sh -- build a Release copy of Kavrel and run the benchmarks.
#
#   bash bench/run.sh             run every bench/bench_*.tcl
#   bash bench/run.sh fetch copy  run bench_fetch.tcl and bench_copy.tcl
#   bash bench/run.sh --doc ...   also copy the chart and tables into doc/
#
# The build goes to build-bench in the source tree (or $KAVREL_BENCH_BUILD).
# A throwaway PostgreSQL server is started and stopped around the run unless
# PGHOST or KAVREL_CONNINFO (or its older name KAVREL_TEST_CONNINFO) already
# names one.  Each benchmark prints one
# table: case | kavrel s | raw libpq s | ratio | tdbc s | peak MiB kavrel |
# peak MiB raw.  KAVREL_BENCH_REPS sets the timed repetitions (best kept).
# KAVREL_BENCH_PIN "clientCPU serverCPU" (default "1 2" where there are three
# CPUs or more and taskset; empty: none) binds the benchmark processes and the
# server processes of their connections to those CPUs, Kavrel's and raw
# libpq's alike (see bench/benchlib.tcl for why round trips need it).
#
# The tables of the run are also saved as bench.txt in the build directory,
# their times as bench.tsv, and bench/chart.sh draws them (with gnuplot,
# where installed) as bench.png: each case's time for Kavrel, raw libpq and
# tdbc::postgres, labelled with the date, the machine's core count and the
# server's PostgreSQL version.  With --doc the tables and the chart are
# copied to doc/bench.txt and doc/bench.png, and the README's copy of the
# tables and their label line are replaced by this run's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KAVREL_BENCH_BUILD:-$root/build-bench}

publish=0
names=()
for arg in "$@"; do
    if [ "$arg" = --doc ]; then publish=1; else names+=("$arg"); fi
done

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

if [ -z "${KAVREL_BENCH_PIN+set}" ] && [ "$(nproc)" -ge 3 ] && command -v taskset >/dev/null; then
    KAVREL_BENCH_PIN="1 2"
fi
export KAVREL_BENCH_PIN=${KAVREL_BENCH_PIN:-}
export KAVREL_BUILD_DIR=$build
export KAVREL_BENCH_BIN=$build/bench

scripts=()
if [ ${#names[@]} -eq 0 ]; then
    for f in "$root"/bench/bench_*.tcl; do scripts+=("$f"); done
else
    for name in "${names[@]}"; do
	f=$root/bench/bench_$name.tcl
	[ -f "$f" ] || { echo "no benchmark $f" >&2; exit 2; }
	scripts+=("$f")
    done
fi

# The server's version and the machine, for the chart's label.
psql_args=(-X -A -t)
conninfo=${KAVREL_CONNINFO:-${KAVREL_TEST_CONNINFO:-}}
[ -n "$conninfo" ] && psql_args+=("$conninfo")
pgversion=$(psql "${psql_args[@]}" -c 'SHOW server_version' 2>/dev/null | awk '{print $1}' || true)
label="$(date +%F), $(nproc) cores, PostgreSQL ${pgversion:-?}${KAVREL_BENCH_PIN:+, client/server on CPUs ${KAVREL_BENCH_PIN/ //}}"

export KAVREL_BENCH_DATA=$build/bench.tsv
: >"$KAVREL_BENCH_DATA"
echo "$label" >"$build/bench-label.txt"
rm -f "$build/bench.png"
text=$build/bench.txt
echo "Kavrel benchmarks, $label" >"$text"

status=0
for f in "${scripts[@]}"; do
    { echo; echo "== $(basename "$f" .tcl)"; } | tee -a "$text"
    tclsh "$f" | tee -a "$text" || status=1
done

echo
bash "$root/bench/chart.sh" "$build" || true
echo "tables: $text"

if [ $publish = 1 ]; then
    cp "$text" "$root/doc/bench.txt"
    [ -f "$build/bench.png" ] && cp "$build/bench.png" "$root/doc/bench.png"
    echo "copied to doc/bench.txt and doc/bench.png"
    # The README shows the chart above the tables of the same run: its
    # label line and the text block after the chart are replaced.
    readme=$root/README.md
    awk -v label="$label" -v tables="$text" '
	index($0, "run of `bash bench/run.sh --doc` (") {
	    i = index($0, "(")
	    $0 = substr($0, 1, i) label "):"
	}
	img && $0 == "```text" {
	    print
	    n = 0; body = 0
	    while ((getline line < tables) > 0) {
		if (n++ == 0 || (!body && line == "")) continue
		body = 1
		print line
	    }
	    close(tables)
	    skip = 1; img = 0; next
	}
	skip && $0 == "```" { skip = 0 }
	skip { next }
	/^!\[Benchmark times/ { img = 1 }
	{ print }' "$readme" >"$readme.new" && mv "$readme.new" "$readme"
    echo "README.md: benchmark label and tables replaced"
fi
exit $status
