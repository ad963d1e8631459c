#!/bin/bash
# run.sh -- build a Release copy of Kavrel and run the benchmarks.
#
#   bash bench/run.sh             run every bench/bench_*.tcl
#   bash bench/run.sh fetch copy  run bench_fetch.tcl and bench_copy.tcl
#   bash bench/run.sh --doc ...   also copy the chart and tables into doc/
#
# The build goes to build-bench in the source tree (or $KAVREL_BENCH_BUILD).
# A throwaway PostgreSQL server is started and stopped around the run unless
# PGHOST or KAVREL_CONNINFO already names one.  Each benchmark prints one
# table: case | kavrel s | raw libpq s | ratio | tdbc s | peak MiB kavrel |
# peak MiB raw.  KAVREL_BENCH_REPS sets the timed repetitions (best kept).
#
# The tables of the run are also saved as bench.txt in the build directory,
# and drawn (with gnuplot, where installed) as bench.png: each case's time
# for Kavrel, raw libpq and tdbc::postgres, labelled with the date, the
# machine's core count and the server's PostgreSQL version.  With --doc both
# are copied to doc/bench.txt and doc/bench.png.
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

if [ -z "${PGHOST:-}" ] && [ -z "${KAVREL_CONNINFO:-}" ]; then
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
[ -n "${KAVREL_CONNINFO:-}" ] && psql_args+=("$KAVREL_CONNINFO")
pgversion=$(psql "${psql_args[@]}" -c 'SHOW server_version' 2>/dev/null | awk '{print $1}' || true)
label="$(date +%F), $(nproc) cores, PostgreSQL ${pgversion:-?}"

export KAVREL_BENCH_DATA=$build/bench.tsv
: >"$KAVREL_BENCH_DATA"
text=$build/bench.txt
echo "Kavrel benchmarks, $label" >"$text"

status=0
for f in "${scripts[@]}"; do
    { echo; echo "== $(basename "$f" .tcl)"; } | tee -a "$text"
    tclsh "$f" | tee -a "$text" || status=1
done

# The chart: one group of bars per case that has a Kavrel time; the
# reference rows (other tools, marked "(ref)") stay in the tables only.
chart=$build/bench.png
rm -f "$chart"
plot=$build/bench-plot.tsv
awk -F'\t' '$3 != "-" && $2 !~ /\(ref\)$/' "$KAVREL_BENCH_DATA" >"$plot"
if ! command -v gnuplot >/dev/null; then
    echo "no chart: gnuplot is not installed (scripts/install-deps.sh --bench)" >&2
elif [ ! -s "$plot" ]; then
    echo "no chart: no timed rows" >&2
else
    # The lowest bar still shows: the axis starts a decade below it.
    ymin=$(awk -F'\t' '{for (i = 3; i <= 5; i++) if ($i != "-" && (m == "" || $i + 0 < m)) m = $i + 0}
        END {e = 1; while (e > m / 2) e /= 10; print e}' "$plot")
    gnuplot <<GNUPLOT
set terminal pngcairo size 1400,800 font "DejaVu Sans,10" noenhanced
set output "$chart"
set datafile separator "\t"
set datafile missing "-"
set title "Kavrel benchmarks: time per case, best run (lower is better)\n$label" font "DejaVu Sans,12"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [$ymin:*]
set format y "%g"
set ylabel "seconds (log scale)"
set grid ytics mytics
set xtics rotate by 35 right nomirror
set bmargin 11
set key top left
plot "$plot" using 3:xtic(sprintf("%s: %s", strcol(1), strcol(2))) title "Kavrel" lc rgb "#1f6fb2", \
     "" using 4 title "raw libpq (C++)" lc rgb "#9aa5b1", \
     "" using 5 title "tdbc::postgres" lc rgb "#e08a2c"
GNUPLOT
    echo
    echo "chart: $chart"
fi
echo "tables: $text"

if [ $publish = 1 ]; then
    cp "$text" "$root/doc/bench.txt"
    [ -f "$chart" ] && cp "$chart" "$root/doc/bench.png"
    echo "copied to doc/bench.txt and doc/bench.png"
fi
exit $status
