# bench_stream.tcl --
#
#	Streaming a large result: the rows of SELECT * FROM bench_stream (id
#	int primary key, name text of 20 characters, score float8, note text
#	that is NULL in every second row) for each row count of
#	$KAVREL_BENCH_STREAM_ROWS (default 1,000,000 and 4,000,000), every
#	value touched and the string lengths summed, through
#
#	    kavrel::stream       the synchronous loop in single-row mode;
#	    kavrel::sendstream   the rows handed to a command from the event
#	                         loop (vwait);
#	    pg_execute           the whole result first, then the loop;
#
#	beside raw libpq (raw_stream: single-row mode for the streams, PQexec
#	for pg_execute) and tdbc::postgres's foreach when it is installed.
#	The peak resident size of the streams must stay flat (under 32 MiB)
#	whatever the row count; pg_execute's grows with it.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set sizes [bench::setting KAVREL_BENCH_STREAM_ROWS {1000000 4000000}]
set maxRows [tcl::mathfunc::max {*}$sizes]
set conn [bench::connect]
bench::rows_table $conn bench_stream $maxRows {'name-' || lpad(i::text, 15, '0')}

# The cases, also defined in the child processes that measure memory
# (which set ::query first).
set procs {
    proc stream_walk {conn} {
	set n 0
	kavrel::stream $conn $::query {
	    incr n [string length $id]
	    incr n [string length $name]
	    incr n [string length $score]
	    incr n [string length $note]
	}
	return $n
    }
    proc row_walk {row} {
	foreach v $row {
	    incr ::n [string length $v]
	}
    }
    proc sendstream_walk {conn} {
	set ::n 0
	unset -nocomplain ::done
	kavrel::sendstream $conn $::query row_walk {set ::done}
	vwait ::done
	if {[dict get $::done status] ne "PGRES_TUPLES_OK"} {
	    error [dict get $::done error]
	}
	return $::n
    }
    proc execute_walk {conn} {
	set n 0
	pg_execute $conn $::query {
	    incr n [string length $id]
	    incr n [string length $name]
	    incr n [string length $score]
	    incr n [string length $note]
	}
	return $n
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
set summary {}
set ratios {}
set streamPeak 0
foreach rows $sizes {
    # A range of the primary key, so that every case reads the same rows
    # in the same order.
    set query "SELECT * FROM bench_stream WHERE id <= $rows"
    set expected [stream_walk $conn]
    bench::header "stream: SELECT * of [format %d $rows] rows, every value touched"
    set times {}
    set peaks {}
    foreach {case proc rawCase tdbcProc} {
	"kavrel::stream" stream_walk stream tdbc_foreach
	"kavrel::sendstream" sendstream_walk stream {}
	"pg_execute" execute_walk exec {}
    } {
	if {[$proc $conn] != $expected} {
	    error "$case: wrong sum"
	}
	lassign [bench::compare [list raw_stream $rawCase $query] {$proc $conn} \
		     [expr {$tdbc && $tdbcProc ne "" ? {$tdbcProc db} : {}}]] \
	    kavrelS rawS tdbcS rawPeak
	set peak [bench::peak "set ::query [list $query]; $procs; $proc \$conn"]
	bench::row "$case, [expr {$rows / 1000000.0}]M rows" $kavrelS $rawS $tdbcS $peak $rawPeak
	dict set times $case $kavrelS
	dict set peaks $case $peak
    }
    if {$tdbc} {
	set peak [bench::peak "set ::query [list $query]; $procs; tdbc_foreach db"]
	bench::row "tdbc foreach (memory)" {} {} {} $peak {}
    }
    set ratio [expr {[dict get $times kavrel::stream] / [dict get $times pg_execute]}]
    lappend ratios $rows $ratio
    foreach case {kavrel::stream kavrel::sendstream} {
	set streamPeak [tcl::mathfunc::max $streamPeak [dict get $peaks $case]]
    }
    lappend summary [format "%dM rows: kavrel::stream %.3f s = %.2f x pg_execute (%.3f s), %s; peak %.1f MiB stream, %.1f MiB sendstream, %.1f MiB pg_execute" \
	[expr {$rows / 1000000}] [dict get $times kavrel::stream] $ratio \
	[dict get $times pg_execute] [expr {$ratio < 1 ? "faster" : "not faster"}] \
	[dict get $peaks kavrel::stream] \
	[dict get $peaks kavrel::sendstream] [dict get $peaks pg_execute]]
    puts ""
}
puts "summary: kavrel::stream's time against pg_execute's, and the peak resident sizes"
foreach line $summary {
    puts "  $line"
}
# Each target is reported as met or missed with the figure that decides it,
# so that a reader of the tables need not work it out.
set speed "not measured (no 1M-row size in this run)"
if {[dict exists $ratios 1000000]} {
    set r [dict get $ratios 1000000]
    set speed [format "%s (%.2f x)" [expr {$r < 1 ? "met" : "missed"}] $r]
}
puts [format "targets: kavrel::stream faster than pg_execute at 1M rows: %s; streams under 32 MiB at every size: %s (peak %.1f MiB)" \
	  $speed [expr {$streamPeak < 32 ? "met" : "missed"}] $streamPeak]
if {$tdbc} {
    db close
}

pg_execute $conn {DROP TABLE bench_stream}
pg_disconnect $conn
