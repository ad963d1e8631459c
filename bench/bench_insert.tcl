# bench_insert.tcl --
#
#	Inserts: $KAVREL_BENCH_INSERTS (default 100,000) single-row INSERTs
#	with three parameters in one transaction, through pg_exec_params and
#	through a prepared statement with pg_exec_prepared (and
#	tdbc::postgres when it is installed), against raw libpq with
#	PQexecParams and PQexecPrepared.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set count [bench::setting KAVREL_BENCH_INSERTS 100000]
set conn [bench::connect]
pg_execute $conn {SET client_min_messages = warning}
pg_execute $conn {DROP TABLE IF EXISTS bench_insert}
pg_execute $conn {CREATE TABLE bench_insert (id int, name text, score float8)}

set procs {
    proc ins_params {conn count} {
	pg_result [pg_exec $conn BEGIN] -clear
	for {set i 0} {$i < $count} {incr i} {
	    pg_result [pg_exec_params $conn \
		{INSERT INTO bench_insert VALUES ($1, $2, $3)} {} {} {} \
		$i name-$i [expr {$i * 0.5}]] -clear
	}
	pg_result [pg_exec $conn COMMIT] -clear
    }
    proc ins_prepared {conn count} {
	pg_result [pg_exec $conn BEGIN] -clear
	pg_result [pg_exec $conn \
	    {PREPARE ins (int, text, float8) AS
	     INSERT INTO bench_insert VALUES ($1, $2, $3)}] -clear
	for {set i 0} {$i < $count} {incr i} {
	    pg_result [pg_exec_prepared $conn ins {} {} \
		$i name-$i [expr {$i * 0.5}]] -clear
	}
	pg_result [pg_exec $conn COMMIT] -clear
	pg_result [pg_exec $conn {DEALLOCATE ins}] -clear
    }
    proc ins_tdbc {db count} {
	set stmt [$db prepare {INSERT INTO bench_insert
	    VALUES (CAST(:i AS int), :name, CAST(:score AS float8))}]
	$db begintransaction
	for {set i 0} {$i < $count} {incr i} {
	    set name name-$i
	    set score [expr {$i * 0.5}]
	    [$stmt execute] close
	}
	$db commit
	$stmt close
    }
}
eval $procs

set tdbc [bench::tdbc_open]
set truncate {pg_execute $conn {TRUNCATE bench_insert}}

bench::header "inserts: $count single-row INSERTs in one transaction"
foreach {case proc rawCase} {
    pg_exec_params ins_params params
    pg_exec_prepared ins_prepared prepared
} {
    lassign [bench::compare [list raw_insert $rawCase bench_insert $count] \
		 {$proc $conn $count} \
		 [expr {$tdbc ? {ins_tdbc db $count} : {}}] $truncate] \
	kavrelS rawS tdbcS rawPeak
    eval $truncate
    set peak [bench::peak "$procs; $proc \$conn $count"]
    bench::row $case $kavrelS $rawS $tdbcS $peak $rawPeak
}
if {$tdbc} {
    db close
}
pg_execute $conn {DROP TABLE bench_insert}
pg_disconnect $conn
