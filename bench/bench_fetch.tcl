# bench_fetch.tcl --
#
#	Fetching a large result: SELECT * of $KAVREL_BENCH_ROWS rows (default
#	1,000,000) of bench_fetch(id int primary key, name text of 20
#	characters, score float8, note text that is NULL in every second
#	row), touching every value and summing the string lengths, through
#	pg_result -llist, pg_select and pg_execute (and tdbc::postgres when
#	it is installed), against raw libpq with PQexec.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set rows [bench::setting KAVREL_BENCH_ROWS 1000000]
set conn [bench::connect]
pg_execute $conn {SET client_min_messages = warning}
pg_execute $conn {DROP TABLE IF EXISTS bench_fetch}
pg_execute $conn {CREATE TABLE bench_fetch (id int PRIMARY KEY, name text,
    score float8, note text)}
pg_execute $conn [format {INSERT INTO bench_fetch
    SELECT i, 'name-' || lpad(i::text, 15, '0'), i * 0.25,
	   CASE WHEN i %% 2 = 0 THEN NULL ELSE 'note ' || i END
    FROM generate_series(1, %d) AS i} $rows]
pg_execute $conn {ANALYZE bench_fetch}

# The cases, also defined in the child processes that measure memory.
set procs {
    set query {SELECT * FROM bench_fetch}
    proc walk {rows} {
	set n 0
	foreach row $rows {
	    foreach v $row {
		incr n [string length $v]
	    }
	}
	return $n
    }
    proc fetch_llist {conn} {
	set r [pg_exec $conn $::query]
	set rows [pg_result $r -llist]
	pg_result $r -clear
	return [walk $rows]
    }
    proc fetch_select {conn} {
	set n 0
	pg_select $conn $::query r {
	    incr n [string length $r(id)]
	    incr n [string length $r(name)]
	    incr n [string length $r(score)]
	    incr n [string length $r(note)]
	}
	return $n
    }
    proc fetch_execute {conn} {
	set n 0
	pg_execute $conn $::query {
	    incr n [string length $id]
	    incr n [string length $name]
	    incr n [string length $score]
	    incr n [string length $note]
	}
	return $n
    }
    proc tdbc_allrows {db} {
	set stmt [$db prepare $::query]
	set rows [$stmt allrows -as lists]
	$stmt close
	return [walk $rows]
    }
    proc tdbc_foreach {db} {
	set stmt [$db prepare $::query]
	set n 0
	$stmt foreach -as lists row {
	    foreach v $row {
		incr n [string length $v]
	    }
	}
	$stmt close
	return $n
    }
}
eval $procs

set tdbc [bench::tdbc_open]
set expected [fetch_llist $conn]

bench::header "fetch: SELECT * of $rows rows, every value touched"
foreach {case proc tdbcProc} {
    "pg_result -llist" fetch_llist tdbc_allrows
    "pg_select" fetch_select tdbc_foreach
    "pg_execute" fetch_execute tdbc_foreach
} {
    if {[$proc $conn] != $expected} {
	error "$case: wrong sum"
    }
    lassign [bench::compare {raw_fetch fetch bench_fetch} {$proc $conn} \
		 [expr {$tdbc ? {$tdbcProc db} : {}}]] kavrelS rawS tdbcS rawPeak
    set peak [bench::peak "$procs; $proc \$conn"]
    bench::row $case $kavrelS $rawS $tdbcS $peak $rawPeak
}
if {$tdbc} {
    set peak [bench::peak "$procs; tdbc_allrows db"]
    bench::row "tdbc allrows -as lists (memory)" {} {} {} $peak $rawPeak
    db close
}

pg_execute $conn {DROP TABLE bench_fetch}
pg_disconnect $conn
