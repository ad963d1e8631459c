#!/bin/bash
# chart.sh -- draw the times of the last benchmark run as a PNG chart.
#
#   bash bench/chart.sh ?BUILD_DIR?
#
# Reads BUILD_DIR/bench.tsv (one line per table row: benchmark, case, then
# the Kavrel, raw libpq and tdbc::postgres seconds, "-" where there is none)
# and BUILD_DIR/bench-label.txt (date, cores, PostgreSQL version), both
# written by bench/run.sh, and writes BUILD_DIR/bench.png with gnuplot: one
# group of bars per case that has a Kavrel time, on a log scale.  The
# reference rows (other tools, marked "(ref)") stay in the tables only.
# BUILD_DIR defaults to $KAVREL_BENCH_BUILD, else build-bench.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${KAVREL_BENCH_BUILD:-$root/build-bench}}
data=$build/bench.tsv
chart=$build/bench.png
plot=$build/bench-plot.tsv

[ -s "$data" ] || { echo "chart.sh: no benchmark times in $data (run bench/run.sh)" >&2; exit 1; }
command -v gnuplot >/dev/null || {
    echo "chart.sh: no chart: gnuplot is not installed (scripts/install-deps.sh --bench)" >&2
    exit 1
}
label=$(cat "$build/bench-label.txt" 2>/dev/null || echo "")
awk -F'\t' '$3 != "-" && $2 !~ /\(ref\)$/' "$data" >"$plot"
[ -s "$plot" ] || { echo "chart.sh: no timed rows in $data" >&2; exit 1; }
# The lowest bar still shows: the axis starts a decade below it.
ymin=$(awk -F'\t' '{for (i = 3; i <= 5; i++) if ($i != "-" && (m == "" || $i + 0 < m)) m = $i + 0}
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
plot "$plot" using 3:xtic(sprintf("%s: %s", strcol(1), strcol(2))) title "Kavrel" lc rgb "#1f6fb2", \
     "" using 4 title "raw libpq (C++)" lc rgb "#9aa5b1", \
     "" using 5 title "tdbc::postgres" lc rgb "#e08a2c"
GNUPLOT
echo "chart: $chart"
