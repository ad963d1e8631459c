# bench_copyrows.tcl --
#
#	Rows between Tcl lists and COPY: 1,000,000 rows (int, short text,
#	float as text) from a Tcl list of lists into a table with
#	kavrel::copyin, against raw libpq sending the same COPY text in 64 KiB
#	pieces and against raw synchronous prepared INSERTs in one
#	transaction; and the table read back into rows with kavrel::copyout
#	(chunks of 1000, every row walked), against today's gets loop over
#	the connection channel (each line split into a list) and raw libpq's
#	PQgetCopyData.
#
#	Synchronous INSERTs take minutes for a million rows: they are run
#	for KAVREL_BENCH_INSERT_ROWS rows (default 100,000) and their time
#	is scaled to the row count, which the row's name says.
#	KAVREL_BENCH_COPYROWS_ROWS overrides the row count.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set rows [bench::setting KAVREL_BENCH_COPYROWS_ROWS 1000000]
set insertRows [bench::setting KAVREL_BENCH_INSERT_ROWS 100000]
set conn [bench::connect]
foreach sql [list \
	"SET client_min_messages = warning" \
	"DROP TABLE IF EXISTS bench_copyrows" \
	"CREATE TABLE bench_copyrows (id int, name text, val float8)"] {
    pg_result [pg_exec $conn $sql] -clear
}

# The rows as a script holds them: lists of strings.
set data {}
for {set i 0} {$i < $rows} {incr i} {
    lappend data [list "$i" "name-$i" "$i.25"]
}

proc truncate {conn} {
    pg_result [pg_exec $conn "TRUNCATE bench_copyrows"] -clear
}

set procs {
# gets_rows conn --
#	COPY out through the channel, each line made a list of fields.
proc gets_rows {conn} {
    set res [pg_exec $conn "COPY bench_copyrows TO STDOUT"]
    set n 0
    while {[gets $conn line] >= 0} {
	set row [split $line \t]
	incr n
    }
    pg_result $res -clear
    return $n
}

# copyout_rows conn --
#	kavrel::copyout in chunks of 1000, every row walked.
proc copyout_rows {conn} {
    set n 0
    kavrel::copyout -chunk 1000 $conn bench_copyrows chunk {
	foreach row $chunk {
	    incr n
	}
    }
    return $n
}
}
eval $procs

bench::header "Rows through COPY, $rows rows"

lassign [bench::compare [list raw_copyrows copy bench_copyrows $rows] \
	     {kavrel::copyin $conn bench_copyrows {id name val} $data} {} \
	     {truncate $conn}] tIn rawIn - rawInPeak
bench::row "copyin list of lists" $tIn $rawIn {} {} $rawInPeak

lassign [bench::raw raw_copyrows insert bench_copyrows $insertRows] rawIns
set rawInsScaled [expr {$rawIns * $rows / double($insertRows)}]
bench::row "copyin vs sync INSERTs (scaled)" $tIn $rawInsScaled
puts [format "    copyin is %.1fx faster than raw synchronous INSERTs (%d INSERTs in %.3f s, scaled)" \
	  [expr {$rawInsScaled / $tIn}] $insertRows $rawIns]

truncate $conn
kavrel::copyin $conn bench_copyrows {id name val} $data
unset data

lassign [bench::compare [list raw_copyrows out bench_copyrows] \
	     {copyout_rows $conn}] tOut rawOut - rawOutPeak
set peak [bench::peak "$procs
    copyout_rows \$conn"]
bench::row "copyout chunks of 1000, walked" $tOut $rawOut {} $peak $rawOutPeak
set tGets [bench::best {gets_rows $conn}]
set peakGets [bench::peak "$procs
    gets_rows \$conn"]
bench::row "COPY out, gets + split (today)" $tGets $rawOut {} $peakGets $rawOutPeak
puts [format "    copyout is %.2fx the time of the gets loop" [expr {$tOut / $tGets}]]

pg_result [pg_exec $conn "DROP TABLE bench_copyrows"] -clear
pg_disconnect $conn
