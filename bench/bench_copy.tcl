# bench_copy.tcl --
#
#	COPY through the connection channel: 1,000,000 rows read with gets
#	from a COPY TO STDOUT and written with puts to a COPY FROM STDIN,
#	against raw libpq (PQgetCopyData / one PQputCopyData per line) and,
#	for reference, psql's \copy of the same data.  Rows marked "(ref)"
#	show psql's time in the kavrel column.
#
#	Two row shapes: "narrow" rows of about 29 bytes (int, short text,
#	float) and "wide" rows of about 118 bytes (the same with a longer
#	text and a timestamp).  "gets floor" is the same gets loop over a
#	plain file holding the same rows, read with the connection channel's
#	settings (-encoding utf-8 -translation lf): what Tcl's line reading
#	costs by itself.
#
#	COPY in is measured twice: with rows made by the script ("puts per
#	row", against raw libpq making them with snprintf) and with rows read
#	from a file by gets and written by puts (against raw libpq reading
#	the file with fgets).  Its floor is the same gets/puts loop from the
#	file to /dev/null, once line-buffered as the connection channel is
#	(one write per line) and once fully buffered.
#
#	KAVREL_BENCH_COPY_ROWS overrides the row count.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set rows 1000000
if {[info exists ::env(KAVREL_BENCH_COPY_ROWS)]} {
    set rows $::env(KAVREL_BENCH_COPY_ROWS)
}
set tmpfile /tmp/kavrel-bench-copy-[pid].dat

set conn [bench::connect]
set shapes {
    narrow {'name-' || i AS name, i + 0.25 AS val}
    wide {'name-' || i || repeat('x', 60) AS name, i + 0.25 AS val,
	  timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second'
	  AS ts}
}
foreach sql [list \
	"SET client_min_messages = warning" \
	"DROP TABLE IF EXISTS bench_copy_narrow, bench_copy_wide,
	     bench_copy_dst" \
	"CREATE TABLE bench_copy_narrow AS SELECT i AS id,
	     [lindex $shapes 1] FROM generate_series(0, $rows - 1) i" \
	"CREATE TABLE bench_copy_wide AS SELECT i AS id,
	     [lindex $shapes 3] FROM generate_series(0, $rows - 1) i" \
	"CREATE TABLE bench_copy_dst (id int, name text, val float8)" \
	"VACUUM ANALYZE bench_copy_narrow, bench_copy_wide"] {
    set res [pg_exec $conn $sql]
    if {[pg_result $res -status] ne "PGRES_COMMAND_OK"} {
	error [pg_result $res -error]
    }
    pg_result $res -clear
}

# The procedures below also run in the child that measures peak memory.
set procs {
# copy_out conn table --
#	Reads a whole table through the channel; returns the row count.
proc copy_out {conn table} {
    set res [pg_exec $conn "COPY $table TO STDOUT"]
    set n 0
    while {[gets $conn line] >= 0} {
	incr n
    }
    set status [pg_result $res -status]
    pg_result $res -clear
    if {$status ne "PGRES_COMMAND_OK"} {
	error "COPY out ended with $status"
    }
    return $n
}

# copy_in conn n --
#	Writes n generated rows through the channel, one puts per row.
proc copy_in {conn n} {
    set res [pg_exec $conn "COPY bench_copy_dst FROM STDIN"]
    for {set i 0} {$i < $n} {incr i} {
	puts $conn "$i\tname-$i\t$i.25"
    }
    puts $conn "\\."
    set status [pg_result $res -status]
    pg_result $res -clear
    if {$status ne "PGRES_COMMAND_OK"} {
	error "COPY in ended with $status"
    }
}

# copy_in_file conn file --
#	Writes the lines of a file through the channel: gets, then puts.
proc copy_in_file {conn file} {
    set f [open $file]
    fconfigure $f -encoding utf-8 -translation lf
    set res [pg_exec $conn "COPY bench_copy_dst FROM STDIN"]
    while {[gets $f line] >= 0} {
	puts $conn $line
    }
    close $f
    puts $conn "\\."
    set status [pg_result $res -status]
    pg_result $res -clear
    if {$status ne "PGRES_COMMAND_OK"} {
	error "COPY in ended with $status"
    }
}
}
eval $procs

# file_gets file --
#	The same gets loop over a plain file (UTF-8, default translation).
proc file_gets {file} {
    set f [open $file]
    fconfigure $f -encoding utf-8 -translation lf
    set n 0
    while {[gets $f line] >= 0} {
	incr n
    }
    close $f
    return $n
}

# file_gets_puts file buffering --
#	The gets/puts loop of copy_in_file from a file to /dev/null, the
#	output channel with the given -buffering (line: as the connection).
proc file_gets_puts {file buffering} {
    set f [open $file]
    fconfigure $f -encoding utf-8 -translation lf
    set o [open /dev/null w]
    fconfigure $o -encoding utf-8 -translation lf -buffering $buffering
    while {[gets $f line] >= 0} {
	puts $o $line
    }
    close $f
    close $o
}

# truncate conn --
#	Empties the target table (outside the timed part).
proc truncate {conn} {
    pg_result [pg_exec $conn "TRUNCATE bench_copy_dst"] -clear
}

# best_in conn script --
#	Best time of the script (run in the caller's scope) over the
#	repetitions, each on an empty table.
proc best_in {conn script} {
    set best {}
    for {set i 0} {$i < $::bench::reps} {incr i} {
	truncate $conn
	set t0 [clock microseconds]
	uplevel 1 $script
	set t [expr {([clock microseconds] - $t0) / 1e6}]
	if {$best eq {} || $t < $best} {
	    set best $t
	}
    }
    return $best
}

# psql_time cmd ?reps? --
#	Best wall time of psql running one meta-command (start-up included).
proc psql_time {cmd {reps {}}} {
    if {$reps eq {}} {
	set reps $::bench::reps
    }
    set best {}
    for {set i 0} {$i < $reps} {incr i} {
	set args [list psql -X -q -v ON_ERROR_STOP=1 -c $cmd]
	if {[bench::conninfo] ne ""} {
	    lappend args [bench::conninfo]
	}
	set t0 [clock microseconds]
	exec {*}$args
	set t [expr {([clock microseconds] - $t0) / 1e6}]
	if {$best eq {} || $t < $best} {
	    set best $t
	}
    }
    return $best
}

bench::header "COPY through the connection channel, $rows rows"

foreach table {bench_copy_narrow bench_copy_wide} {
    set shape [string range $table 11 end]
    lassign [bench::raw raw_copy out $table] rawOut rawOutPeak
    foreach bufsize {4096 65536} {
	fconfigure $conn -buffersize $bufsize
	if {[copy_out $conn $table] != $rows} {
	    error "COPY out lost rows"
	}
	set t [bench::best {copy_out $conn $table}]
	set peak [bench::peak "$procs
	    fconfigure \$conn -buffersize $bufsize
	    copy_out \$conn $table"]
	bench::row "COPY out $shape, gets, buf $bufsize" $t $rawOut {} \
	    $peak $rawOutPeak
    }
    fconfigure $conn -buffersize 4096
    set psql [psql_time "\\copy $table TO '$tmpfile'"]
    set floor [bench::best {file_gets $tmpfile}]
    bench::row "psql \\copy $shape TO file (ref)" $psql $rawOut
    bench::row "gets floor $shape, plain file (ref)" $floor $rawOut
}

lassign [bench::raw raw_copy in bench_copy_dst $rows] rawIn rawInPeak
set t [best_in $conn {copy_in $conn $rows}]
truncate $conn
set peak [bench::peak "$procs
    copy_in \$conn $rows"]
bench::row "COPY in narrow, puts per row" $t $rawIn {} $peak $rawInPeak

# The same rows in a file, for gets and for psql.
set f [open $tmpfile w]
fconfigure $f -translation lf -buffersize 65536
for {set i 0} {$i < $rows} {incr i} {
    puts $f "$i\tname-$i\t$i.25"
}
close $f
lassign [bench::raw raw_copy infile bench_copy_dst $tmpfile] rawInF rawInFPeak
set t [best_in $conn {copy_in_file $conn $tmpfile}]
truncate $conn
set peak [bench::peak "$procs
    copy_in_file \$conn [list $tmpfile]"]
bench::row "COPY in narrow, gets from file, puts" $t $rawInF {} $peak \
    $rawInFPeak
foreach buffering {line full} {
    set floor [bench::best {file_gets_puts $tmpfile $buffering}]
    bench::row "gets/puts floor narrow, $buffering (ref)" $floor $rawInF
}
set best {}
for {set i 0} {$i < $::bench::reps} {incr i} {
    truncate $conn
    set t [psql_time "\\copy bench_copy_dst FROM '$tmpfile'" 1]
    if {$best eq {} || $t < $best} {
	set best $t
    }
}
bench::row "psql \\copy narrow FROM file (ref)" $best $rawIn
file delete $tmpfile

pg_result [pg_exec $conn \
	       "DROP TABLE bench_copy_narrow, bench_copy_wide, bench_copy_dst"] \
    -clear
pg_disconnect $conn
