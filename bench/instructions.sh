#!/bin/bash
# instructions.sh -- client instructions per synchronous round trip, counted
# by callgrind, which repeats exactly where wall-clock times are noisy.
#
#   bash bench/instructions.sh [BUILD]
#
# BUILD (default build-bench, as bench/run.sh makes it) holds libkavrel.so
# and the raw programs (-DKAVREL_BENCH=ON).  The loop is the one of
# bench_roundtrip.tcl's pg_exec_prepared case: pg_exec_prepared of a
# one-parameter SELECT, pg_result -status, -getTuple 0 and -clear; raw libpq
# does PQexecPrepared, PQgetvalue and PQclear.  Each side runs N1 and N2
# statements; the difference over N2 - N1 leaves out start-up and
# connection.  Kavrel's own share is what its commands cost beside the
# libpq calls they make.  A throwaway server is started unless PGHOST or
# KAVREL_CONNINFO names one (the unix socket of the throwaway server is used).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
n1=1000
n2=3000
command -v valgrind >/dev/null || bash "$root/scripts/install-deps.sh" --valgrind
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-instr.XXXXXX")
chmod 755 "$work"
trap 'bash "$root/tests/pgserver.sh" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if [ -z "${PGHOST:-}" ] && [ -z "${KAVREL_CONNINFO:-}" ]; then
    bash "$root/tests/pgserver.sh" start "$work/pg" >/dev/null
    # shellcheck disable=SC1091
    . "$work/pg/env.sh"
    export PGHOST=$KAVREL_TEST_SOCKDIR
fi
conninfo=${KAVREL_CONNINFO:-}

cat >"$work/loop.tcl" <<'EOF'
lassign $argv lib conninfo count
load $lib Kavrel
set conn [pg_connect -conninfo $conninfo]
pg_result [pg_exec $conn {PREPARE rt (int) AS SELECT $1::int}] -clear
proc loop {conn count} {
    set sum 0
    for {set i 0} {$i < $count} {incr i} {
	set r [pg_exec_prepared $conn rt {} {} $i]
	if {[pg_result $r -status] ne "PGRES_TUPLES_OK"} {
	    error [pg_result $r -error]
	}
	incr sum [lindex [pg_result $r -getTuple 0] 0]
	pg_result $r -clear
    }
    return $sum
}
loop $conn $count
pg_disconnect $conn
EOF

# The totals of a callgrind run, and what Kavrel's command procedures and
# the libpq calls made from Kavrel's code cost inside it.
cat >"$work/share.tcl" <<'EOF'
set f [open |[list callgrind_annotate --tree=calling --inclusive=yes --threshold=100 [lindex $argv 0]]]
set total 0; set cmds 0; set libpq 0; set cur ""
while {[gets $f line] >= 0} {
    if {[regexp {^\s*([\d,]+) .*PROGRAM TOTALS} $line -> v]} {
	set total [string map {, {}} $v]
    }
    if {![regexp {^\s*([\d,]+) \([^)]*\)\s+(\*|>)\s+(.*)$} $line -> v kind name]} {
	continue
    }
    set v [string map {, {}} $v]
    if {$kind eq "*"} {
	set cur $name
	if {[string match *libkavrel* $name] && [string match *guarded_command<* $name]} {
	    incr cmds $v
	}
    } elseif {[string match *libkavrel* $cur] && [string match *libpq.so* $name]} {
	incr libpq $v
    }
}
close $f
puts "$total $cmds $libpq"
EOF

run() {
    valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" "${@:2}" >/dev/null 2>&1
    tclsh "$work/share.tcl" "$work/$1.out"
}
read -r k1 c1 l1 < <(run k1 tclsh "$work/loop.tcl" "$build/libkavrel.so" "$conninfo" $n1)
read -r k2 c2 l2 < <(run k2 tclsh "$work/loop.tcl" "$build/libkavrel.so" "$conninfo" $n2)
read -r r1 _ _ < <(run r1 "$build/bench/raw_roundtrip" "$conninfo" prepared $n1)
read -r r2 _ _ < <(run r2 "$build/bench/raw_roundtrip" "$conninfo" prepared $n2)
n=$((n2 - n1))
tclsh - <<EOF
set raw [expr {($r2 - $r1) / double($n)}]
set loop [expr {($k2 - $k1) / double($n)}]
set cmds [expr {($c2 - $c1) / double($n)}]
set libpq [expr {($l2 - $l1) / double($n)}]
puts "client instructions per round trip (callgrind, [expr {$n}] statements)"
puts [format "%-44s | %8.0f | %5.2f" "raw libpq: PQexecPrepared, PQgetvalue" \$raw 1]
puts [format "%-44s | %8.0f | %5.2f" "Tcl loop: pg_exec_prepared, pg_result x 3" \$loop [expr {\$loop / \$raw}]]
puts [format "%-44s | %8.0f |" "  Kavrel's commands" \$cmds]
puts [format "%-44s | %8.0f |" "    libpq inside them" \$libpq]
puts [format "%-44s | %8.0f |" "    Kavrel's own" [expr {\$cmds - \$libpq}]]
EOF
