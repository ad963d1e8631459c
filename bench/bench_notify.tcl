# bench_notify.tcl --
#
#	Notifications: $KAVREL_BENCH_COUNT (default 10,000) notifications with
#	distinct payloads, sent by one connection in one transaction and
#	received by another through pg_listen and the event loop; the time
#	runs from the send until the last listen script has run.  Compared
#	with raw libpq waiting on the socket with poll().

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set count 10000
if {[info exists env(KAVREL_BENCH_COUNT)]} {
    set count $env(KAVREL_BENCH_COUNT)
}
set conn [bench::connect]

set procs {
    proc got {payload} {
	global received expected
	if {[incr received] == $expected} {
	    set ::done 1
	}
    }
    proc notify_run {listener sender count} {
	set ::received 0
	set ::expected $count
	unset -nocomplain ::done
	set timeout [after 60000 {set ::done timeout}]
	set r [pg_exec $sender "BEGIN; SELECT pg_notify('bench_notify', i::text)\
		FROM generate_series(1, $count) i; COMMIT"]
	pg_result $r -clear
	vwait ::done
	after cancel $timeout
	if {$::done ne "1"} {
	    error "timed out after $::received notifications"
	}
    }
}
eval $procs

set sender [bench::connect]
pg_listen $conn bench_notify got
lassign [bench::raw raw_notify notify $count] rawS rawPeak

bench::header "notifications: $count in one transaction, pg_listen to last script"
set kavrelS [bench::best {notify_run $conn $sender $count}]
set peak [bench::peak "$procs
    set s \[bench::connect\]
    pg_listen \$conn bench_notify got
    notify_run \$conn \$s $count"]
bench::row "pg_listen + event loop" $kavrelS $rawS {} $peak $rawPeak

pg_disconnect $sender
pg_disconnect $conn
