# bench_fetch.tcl --
#
#	Fetching a large result: SELECT * of $KAVREL_BENCH_ROWS rows (default
#	1,000,000) of bench_fetch(id int primary key, name text of 15 to 25
#	characters, score float8, note text that is NULL in every second
#	row), touching every value and summing the string lengths, through
#	pg_result -llist, pg_select, pg_execute and pg_execute -array (and
#	tdbc::postgres's allrows -as lists and $stmt foreach when it is
#	installed), against raw libpq with PQexec.
#
#	The "Tcl floor" rows run the same loop bodies over the same rows
#	already held in Tcl (made from a kept result outside the timed part,
#	fresh values for every repetition): a list of lists walked with
#	foreach, rows spread into variables with lassign, and an array filled
#	per row as pg_select fills it.  What a row loop costs beyond its floor
#	is the extension's own share.  Their time is in the kavrel column.
#
#	A summary after the table gives each loop's time as a share of tdbc's
#	($stmt foreach for the loops, allrows for -llist) and the peak memory
#	of -llist as a share of allrows'.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set rows [bench::setting KAVREL_BENCH_ROWS 1000000]
set conn [bench::connect]
bench::rows_table $conn bench_fetch $rows

# The loop bodies, shared by the row loops and their Tcl floors.
set selectBody {
	    incr n [string length $r(id)]
	    incr n [string length $r(name)]
	    incr n [string length $r(score)]
	    incr n [string length $r(note)]
}
set executeBody {
	    incr n [string length $id]
	    incr n [string length $name]
	    incr n [string length $score]
	    incr n [string length $note]
}

# The cases, also defined in the child processes that measure memory.
set procs [string map [list @SELECT@ $selectBody @EXECUTE@ $executeBody] {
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
	pg_select $conn $::query r {@SELECT@}
	return $n
    }
    proc fetch_execute {conn} {
	set n 0
	pg_execute $conn $::query {@EXECUTE@}
	return $n
    }
    proc fetch_execute_array {conn} {
	set n 0
	pg_execute -array r $conn $::query {@SELECT@}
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
    # The floors: the bodies above over rows already in a list.
    proc floor_walk {rows} {
	return [walk $rows]
    }
    proc floor_lassign {rows} {
	set n 0
	foreach row $rows {
	    lassign $row id name score note
	    @EXECUTE@
	}
	return $n
    }
    proc floor_array {rows} {
	set n 0
	set r(.numcols) 4
	set r(.headers) {id name score note}
	set i 0
	foreach row $rows {
	    set r(.tupno) $i
	    incr i
	    lassign $row r(id) r(name) r(score) r(note)
	    @SELECT@
	}
	unset r
	return $n
    }
}]
eval $procs

set tdbc [bench::tdbc_open]
set expected [fetch_llist $conn]

bench::header "fetch: SELECT * of $rows rows, every value touched"
set shares {}
set rawBest {}
foreach {case proc tdbcProc} {
    "pg_result -llist" fetch_llist tdbc_allrows
    "pg_select" fetch_select tdbc_foreach
    "pg_execute" fetch_execute tdbc_foreach
    "pg_execute -array" fetch_execute_array tdbc_foreach
} {
    if {[$proc $conn] != $expected} {
	error "$case: wrong sum"
    }
    lassign [bench::compare {raw_fetch fetch bench_fetch} {$proc $conn} \
		 [expr {$tdbc ? {$tdbcProc db} : {}}]] kavrelS rawS tdbcS rawPeak
    set peak [bench::peak "$procs; $proc \$conn"]
    bench::row $case $kavrelS $rawS $tdbcS $peak $rawPeak
    if {$rawBest eq {} || $rawS < $rawBest} {
	set rawBest $rawS
    }
    if {$tdbcS ne {}} {
	lappend shares [format "%s %.2f of %s" $case [expr {$kavrelS / $tdbcS}] \
			    [string map {tdbc_ ""} $tdbcProc]]
    }
    if {$proc eq "fetch_llist"} {
	set llistPeak $peak
    }
}

# The floors, each over fresh values of the same rows.
set keep [pg_exec $conn {SELECT * FROM bench_fetch}]
foreach {case proc} {
    "Tcl floor: lists, foreach" floor_walk
    "Tcl floor: lassign, pg_execute body" floor_lassign
    "Tcl floor: array, pg_select body" floor_array
} {
    set list [pg_result $keep -llist]
    if {[$proc $list] != $expected} {
	error "$case: wrong sum"
    }
    set t [bench::best {$proc $list} {set list [pg_result $keep -llist]}]
    unset list
    bench::row $case $t $rawBest
}
pg_result $keep -clear

if {$tdbc} {
    set peak [bench::peak "$procs; tdbc_allrows db"]
    bench::row "tdbc allrows -as lists (memory)" {} {} {} $peak $rawPeak
    db close
    puts "time as a share of tdbc's: [join $shares {; }]"
    puts [format "peak memory of pg_result -llist: %.2f of allrows'" \
	      [expr {$llistPeak / $peak}]]
} else {
    puts "tdbc::postgres is not installed: no tdbc figures"
}

pg_execute $conn {DROP TABLE bench_fetch}
pg_disconnect $conn
