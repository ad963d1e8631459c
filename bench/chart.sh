#!/bin/bash
# chart.sh -- draw the times of the last benchmark run as a PNG chart.
#
#   bash bench/chart.sh ?BUILD_DIR?
#   bash bench/chart.sh --tables TABLES ?BUILD_DIR?
#
# Reads BUILD_DIR/bench.tsv (one line per table row: benchmark, case, then
# the Kavrel, raw libpq and tdbc::postgres seconds, "-" where there is none)
# and BUILD_DIR/bench-label.txt (date, cores, PostgreSQL version), both
# written by bench/run.sh, and writes BUILD_DIR/bench.png with gnuplot: one
# group of bars per case that has a Kavrel time, on a log scale.  The
# reference rows (other tools, marked "(ref)") stay in the tables only.  The
# Tcl floor cases (the loop bodies over rows already in Tcl, no database)
# are drawn in a colour of their own, apart from the Kavrel cases.
# With --tables, bench.tsv and bench-label.txt are first made from a saved
# copy of a run's tables (bench.txt, or doc/bench.txt), so that the chart
# of a past run can be drawn again without running it.
# BUILD_DIR defaults to $KAVREL_BENCH_BUILD, else build-bench.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tables=""
if [ "${1:-}" = --tables ]; then
    tables=${2:?chart.sh: --tables needs a file}
    shift 2
fi
build=${1:-${KAVREL_BENCH_BUILD:-$root/build-bench}}
data=$build/bench.tsv
chart=$build/bench.png
plot=$build/bench-plot.tsv

if [ -n "$tables" ]; then
    [ -s "$tables" ] || { echo "chart.sh: no tables in $tables" >&2; exit 1; }
    mkdir -p "$build"
    sed -n '1s/^Kavrel benchmarks, //p' "$tables" >"$build/bench-label.txt"
    # Each table row: case | kavrel s | raw libpq s | ratio | tdbc s | ...
    awk -F'|' '
        /^== bench_/ {bench = substr($0, 10); next}
        NF >= 5 && $2 !~ /kavrel s/ {
            n = 0
            for (i = 1; i <= 5; i++) {
                f[i] = $i; gsub(/^ +| +$/, "", f[i])
            }
            printf "%s\t%s\t%s\t%s\t%s\n", bench, f[1], f[2], f[3], f[5]
        }' "$tables" >"$data"
fi

[ -s "$data" ] || { echo "chart.sh: no benchmark times in $data (run bench/run.sh)" >&2; exit 1; }
command -v gnuplot >/dev/null || {
    echo "chart.sh: no chart: gnuplot is not installed (scripts/install-deps.sh --bench)" >&2
    exit 1
}
label=$(cat "$build/bench-label.txt" 2>/dev/null || echo "")
# The plot's columns: benchmark, case, Kavrel, raw libpq, tdbc::postgres,
# and the Tcl floor's time, which a floor case has in place of Kavrel's.
awk -F'\t' -v OFS='\t' '$3 != "-" && $2 !~ /\(ref\)$/ {
        floor = "-"
        if ($2 ~ /floor/) {floor = $3; $3 = "-"}
        print $1, $2, $3, $4, $5, floor
    }' "$data" >"$plot"
[ -s "$plot" ] || { echo "chart.sh: no timed rows in $data" >&2; exit 1; }
# The lowest bar still shows: the axis starts a decade below it.
ymin=$(awk -F'\t' '{for (i = 3; i <= 6; i++) if ($i != "-" && (m == "" || $i + 0 < m)) m = $i + 0}
    END {e = 1; while (e > m / 2) e /= 10; print e}' "$plot")

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,820 font "DejaVu Sans,10" noenhanced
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
set lmargin 24
set bmargin 12
set key top left
# Three bars a case, a quarter of a unit each: the first (Kavrel's place)
# lies a quarter left of the case's tic; a floor case's bar is drawn there.
plot "$plot" using 3:xtic(sprintf("%s: %s", strcol(1), strcol(2))) title "Kavrel" lc rgb "#1f6fb2", \
     "" using 4 title "raw libpq (C++)" lc rgb "#9aa5b1", \
     "" using 5 title "tdbc::postgres" lc rgb "#e08a2c", \
     "" using (\$0 - 0.25):6:(0.225) with boxes title "Tcl floor (the loop alone, no database)" lc rgb "#3a9a5b"
GNUPLOT
echo "chart: $chart"
