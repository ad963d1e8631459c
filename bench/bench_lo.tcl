# bench_lo.tcl --
#
#	Large objects: a 256 MiB object written, then read back, in 1 MiB
#	chunks inside one transaction, with pg_lo_write and pg_lo_read
#	against raw libpq (lo_write / lo_read of the same chunks).  Each case
#	times only its own half: the write case the writes, the read case the
#	reads of an object written just before.  tdbc has no large objects.
#
#	KAVREL_BENCH_LO_MIB overrides the size in MiB.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set mib 256
if {[info exists ::env(KAVREL_BENCH_LO_MIB)]} {
    set mib $::env(KAVREL_BENCH_LO_MIB)
}
set chunkSize [expr {1 << 20}]

set conn [bench::connect]

# The procedures below also run in the child that measures peak memory.
set procs {
# lo_case conn mode mib chunkSize --
#	One run of a case in its own transaction; returns the seconds of
#	the timed half.
proc lo_case {conn mode mib chunkSize} {
    set chunk [binary format a* [string repeat 0123456789abcdef \
				     [expr {$chunkSize / 16}]]]
    set count [expr {$mib * 1048576 / $chunkSize}]
    pg_result [pg_exec $conn BEGIN] -clear
    set fd [pg_lo_open $conn [pg_lo_creat $conn INV_READ|INV_WRITE] rw]
    set t0 [clock microseconds]
    for {set i 0} {$i < $count} {incr i} {
	if {[pg_lo_write $conn $fd $chunk $chunkSize] != $chunkSize} {
	    error "pg_lo_write wrote short"
	}
    }
    set t [expr {([clock microseconds] - $t0) / 1e6}]
    if {$mode eq "read"} {
	pg_lo_lseek $conn $fd 0 SEEK_SET
	set t0 [clock microseconds]
	for {set i 0} {$i < $count} {incr i} {
	    if {[pg_lo_read $conn $fd buf $chunkSize] != $chunkSize} {
		error "pg_lo_read read short"
	    }
	}
	set t [expr {([clock microseconds] - $t0) / 1e6}]
	if {$buf ne $chunk} {
	    error "pg_lo_read: wrong bytes"
	}
    }
    pg_lo_close $conn $fd
    pg_result [pg_exec $conn ROLLBACK] -clear
    return $t
}
}
eval $procs

# best conn mode --
#	Best times {kavrel raw rawPeakMiB} of a case over the repetitions.
#	Each repetition runs the raw program and then the Kavrel loop, so
#	that both see the same server state (checkpoints, cache).
proc best {conn mode} {
    global mib chunkSize
    set reps $::bench::reps
    set best {}
    set rawBest {}
    set rawPeak 0
    set bench::reps 1
    try {
	for {set i 0} {$i < $reps} {incr i} {
	    lassign [bench::raw raw_lo $mode $mib $chunkSize] raw peak
	    set t [lo_case $conn $mode $mib $chunkSize]
	    if {$best eq {} || $t < $best} {
		set best $t
	    }
	    if {$rawBest eq {} || $raw < $rawBest} {
		set rawBest $raw
	    }
	    set rawPeak [expr {max($rawPeak, $peak)}]
	}
    } finally {
	set bench::reps $reps
    }
    list $best $rawBest $rawPeak
}

bench::header "Large objects, $mib MiB in [expr {$chunkSize >> 20}] MiB chunks"

foreach mode {write read} {
    lassign [best $conn $mode] t raw rawPeak
    set peak [bench::peak "$procs
	lo_case \$conn $mode $mib $chunkSize"]
    bench::row "pg_lo_$mode $mib MiB, 1 MiB chunks" $t $raw {} $peak $rawPeak
}

pg_disconnect $conn
