# bench_tdbc.tcl --
#
#	tdbc::kavrel against tdbc::postgres, the same work through the same
#	TDBC calls in one run: SELECT * of $KAVREL_BENCH_ROWS rows (default
#	1,000,000) of bench_tdbc(id int primary key, name text of 15 to 25
#	characters, score float8, note text that is NULL in every second
#	row), every value touched, through
#	    $db foreach (dicts, walked with dict for),
#	    $db foreach -as lists (walked with foreach),
#	    $db allrows (dicts) and $db allrows -as lists, each walked after,
#	and $KAVREL_BENCH_LOOKUPS (default 20,000) executions of one
#	prepared single-row SELECT by primary key, the key bound from a
#	variable.  Peak memory (VmHWM of a child tclsh) is measured for the
#	allrows cases.
#
#	Every timed run is a child process of its own (a fresh heap: no
#	case inherits the allocator's state from the one before), the
#	drivers taking turns.  The loops run twice: with an empty body and the rows of allrows not
#	walked (what the drivers themselves cost), and with every value
#	touched (what a script that reads everything pays: the body's own
#	work, the same for both drivers, is then most of the time).  Our
#	allrows gives dicts as their pair lists, which Tcl reads as
#	dictionaries when a script first does: "not walked" leaves that
#	out, "walked" counts it.  The fetch (PQexec of every row, and the
#	kernel's work for the memory of the result) is paid by both, in
#	every case.
#
#	Output: the table of the other benchmarks (no raw libpq column), then
#	one line per case with kavrel's share of tdbc::postgres's time or
#	peak memory and the target (foreach dicts 0.6, lists 0.5, allrows
#	0.6, lookups 0.9, allrows peak memory 1.0).

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

if {![bench::have_tdbc]} {
    puts "tdbc::postgres is not installed: nothing to compare with"
    return
}
package require tdbc::kavrel

set rows [bench::setting KAVREL_BENCH_ROWS 1000000]
set lookups [bench::setting KAVREL_BENCH_LOOKUPS 20000]

set conn [bench::connect]
bench::rows_table $conn bench_tdbc $rows

# The cases, as procedures taking the TDBC connection; also defined in
# the child processes that measure memory.
set procs {
    set query {SELECT * FROM bench_tdbc}
    proc kavrel_open {name} {
	set opts {}
	foreach {var opt} {PGHOST -host PGPORT -port PGUSER -user
			   PGDATABASE -db PGPASSWORD -password} {
	    if {[info exists ::env($var)]} {
		lappend opts $opt $::env($var)
	    }
	}
	package require tdbc::kavrel
	set db [tdbc::kavrel::connection create $name {*}$opts]
	# The same placement as the peer's server (bench::tdbc_connect).
	bench::pin_server [lindex [$db allrows -as lists {SELECT pg_backend_pid()}] 0 0]
	return $db
    }
    proc foreach_dicts {db} {
	set n 0
	$db foreach row $::query {
	    dict for {k v} $row {
		incr n [string length $v]
	    }
	}
	return $n
    }
    proc foreach_lists {db} {
	set n 0
	$db foreach -as lists row $::query {
	    foreach v $row {
		incr n [string length $v]
	    }
	}
	return $n
    }
    proc allrows_dicts {db} {
	set n 0
	foreach row [$db allrows $::query] {
	    dict for {k v} $row {
		incr n [string length $v]
	    }
	}
	return $n
    }
    proc allrows_lists {db} {
	set n 0
	foreach row [$db allrows -as lists $::query] {
	    foreach v $row {
		incr n [string length $v]
	    }
	}
	return $n
    }
    # The driver's own share: loops with an empty body, rows not walked.
    proc foreach_dicts_only {db} {
	set n 0
	$db foreach row $::query {
	    incr n
	}
	return $n
    }
    proc foreach_lists_only {db} {
	set n 0
	$db foreach -as lists row $::query {
	    incr n
	}
	return $n
    }
    proc allrows_dicts_only {db} {
	llength [$db allrows $::query]
    }
    proc allrows_lists_only {db} {
	llength [$db allrows -as lists $::query]
    }
    proc lookups {db count} {
	set stmt [$db prepare {SELECT name FROM bench_tdbc WHERE id = :id}]
	set n 0
	for {set id 1} {$id <= $count} {incr id} {
	    incr n [string length [lindex [$stmt allrows -as lists] 0 0]]
	}
	$stmt close
	return $n
    }
}
eval $procs

# fresh side script --
#	Runs script once with $db the connection of side (ours or peer) in a
#	child tclsh of its own, and answers {seconds result}.  Each timing
#	starts from a fresh process, so that no case inherits the allocator's
#	state (freed blocks, a grown heap) from the cases before it.
proc fresh {side script} {
    global procs
    set child [string map [list @LIB@ [list [file join $::bench::libdir benchlib.tcl]] \
			       @PROCS@ [list $procs] @SIDE@ $side \
			       @SCRIPT@ [list $script]] {
	source @LIB@
	eval @PROCS@
	if {"@SIDE@" eq "ours"} {
	    kavrel_open ours
	} else {
	    bench::tdbc_connect peer
	}
	set db @SIDE@
	set lookups [bench::setting KAVREL_BENCH_LOOKUPS 20000]
	set t0 [clock microseconds]
	set result [eval @SCRIPT@]
	set t [expr {([clock microseconds] - $t0) / 1e6}]
	puts [list $t $result]
    }]
    set f [file tempfile path kavrel-bench.tcl]
    puts $f $child
    close $f
    try {
	set out [bench::spawn env KAVREL_BENCH_CHILD=1 [info nameofexecutable] $path]
    } finally {
	file delete $path
    }
    return [lindex [split [string trim $out] \n] end]
}

bench::header "tdbc::kavrel against tdbc::postgres: $rows rows, $lookups lookups"
set summary {}
foreach {case script target} [list \
    "\$db foreach (dicts), empty body" {foreach_dicts_only $db} 0.6 \
    "\$db foreach -as lists, empty body" {foreach_lists_only $db} 0.5 \
    "\$db allrows (dicts), not walked" {allrows_dicts_only $db} 0.6 \
    "\$db allrows -as lists, not walked" {allrows_lists_only $db} 0.6 \
    "\$db foreach (dicts)" {foreach_dicts $db} 0.6 \
    "\$db foreach -as lists" {foreach_lists $db} 0.5 \
    "\$db allrows (dicts), walked" {allrows_dicts $db} 0.6 \
    "\$db allrows -as lists, walked" {allrows_lists $db} 0.6 \
    "$lookups prepared single-row executes" {lookups $db $lookups} 0.9 \
] {
    # Turns, so that a passing load favours neither side; each run in a
    # process of its own.
    set best {ours {} peer {}}
    set results {}
    for {set i 0} {$i < $::bench::reps} {incr i} {
	foreach side {ours peer} {
	    lassign [fresh $side $script] t result
	    dict set results $side $result
	    if {[dict get $best $side] eq {} || $t < [dict get $best $side]} {
		dict set best $side $t
	    }
	}
    }
    if {[dict get $results ours] != [dict get $results peer]} {
	error "$case: the drivers disagree ([dict get $results ours], [dict get $results peer])"
    }
    bench::row $case [dict get $best ours] {} [dict get $best peer]
    set share [expr {[dict get $best ours] / [dict get $best peer]}]
    lappend summary [format "%s: %.2f of tdbc::postgres's time (target %s)%s" \
			 $case $share $target [expr {$share <= $target ? "" : ", missed"}]]
}

foreach {case call} {
    "allrows (dicts)" {[ours allrows $::query]}
    "allrows -as lists" {[ours allrows -as lists $::query]}
} {
    set mine [bench::peak "$procs; kavrel_open ours; set rows $call"]
    set theirs [bench::peak "$procs; set rows [string map {ours db} $call]"]
    bench::row "$case (memory)" {} {} {} $mine
    set share [expr {$mine / $theirs}]
    lappend summary [format "%s peak memory: %.0f MiB, tdbc::postgres %.0f MiB: %.2f of it (target 1.0)%s" \
			 $case $mine $theirs $share [expr {$share <= 1.0 ? "" : ", missed"}]]
}
puts [join $summary \n]

pg_execute $conn {DROP TABLE bench_tdbc}
pg_disconnect $conn
