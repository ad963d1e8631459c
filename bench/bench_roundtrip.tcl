# bench_roundtrip.tcl --
#
#	Round trips: $KAVREL_BENCH_COUNT (default 20,000) times SELECT $1::int
#	with one parameter, fetching the value and clearing the result,
#	through pg_exec and pg_exec_params, and prepared once through
#	pg_exec_prepared with its status checked (and tdbc::postgres when it
#	is installed), against raw libpq with PQexecParams and
#	PQexecPrepared.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set count [bench::setting KAVREL_BENCH_COUNT 20000]
# Round trips are short and the network dominates: more turns for a
# steadier ratio.
set bench::reps [bench::setting KAVREL_BENCH_REPS 5]
set conn [bench::connect]

set procs {
    proc rt_exec {conn count} {
	set sum 0
	for {set i 0} {$i < $count} {incr i} {
	    set r [pg_exec $conn {SELECT $1::int} $i]
	    incr sum [lindex [pg_result $r -getTuple 0] 0]
	    pg_result $r -clear
	}
	return $sum
    }
    proc rt_params {conn count} {
	set sum 0
	for {set i 0} {$i < $count} {incr i} {
	    set r [pg_exec_params $conn {SELECT $1::int} {} {} {} $i]
	    incr sum [lindex [pg_result $r -getTuple 0] 0]
	    pg_result $r -clear
	}
	return $sum
    }
    proc rt_prepared {conn count} {
	pg_result [pg_exec $conn {PREPARE rt (int) AS SELECT $1::int}] -clear
	set sum 0
	for {set i 0} {$i < $count} {incr i} {
	    set r [pg_exec_prepared $conn rt {} {} $i]
	    if {[pg_result $r -status] ne "PGRES_TUPLES_OK"} {
		error [pg_result $r -error]
	    }
	    incr sum [lindex [pg_result $r -getTuple 0] 0]
	    pg_result $r -clear
	}
	pg_result [pg_exec $conn {DEALLOCATE rt}] -clear
	return $sum
    }
    proc rt_tdbc {db count} {
	set sum 0
	set stmt [$db prepare {SELECT CAST(:i AS int)}]
	for {set i 0} {$i < $count} {incr i} {
	    set rs [$stmt execute]
	    $rs nextlist row
	    incr sum [lindex $row 0]
	    $rs close
	}
	$stmt close
	return $sum
    }
}
eval $procs

set tdbc [bench::tdbc_open]

bench::header "round trips: $count x SELECT \$1::int"
foreach {case proc rawCase} {
    pg_exec rt_exec params
    pg_exec_params rt_params params
    pg_exec_prepared rt_prepared prepared
} {
    lassign [bench::compare [list raw_roundtrip $rawCase $count] \
		 {$proc $conn $count} \
		 [expr {$tdbc ? {rt_tdbc db $count} : {}}]] kavrelS rawS tdbcS rawPeak
    set peak [bench::peak "$procs; $proc \$conn $count"]
    bench::row $case $kavrelS $rawS $tdbcS $peak $rawPeak
}
if {$tdbc} {
    db close
}
pg_disconnect $conn
