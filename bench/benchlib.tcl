# benchlib.tcl --
#
#	Shared helpers of the Kavrel benchmarks.  A benchmark script sources
#	this file, prepares its data, and for each case prints one row with
#	bench::row:
#
#	    case | kavrel s | raw libpq s | ratio | tdbc s | peak MiB kavrel | peak MiB raw
#
#	Times are the best of $KAVREL_BENCH_REPS runs (default 3) in this
#	process; peak memory is measured once per case in a child process
#	(VmHWM of a child tclsh; the raw program reports its own VmHWM).
#
#	Raw programs ($KAVREL_BENCH_BIN/raw_*) take the conninfo string as
#	their first argument (empty: libpq's PG* environment), then a case
#	name and its arguments; they connect, do the work once and print
#	"seconds S" and "maxrss_kib K" lines, timing the work only.
#
#	Environment: KAVREL_BUILD_DIR (libkavrel.so and pkgIndex.tcl),
#	KAVREL_BENCH_BIN, KAVREL_CONNINFO (or its older name
#	KAVREL_TEST_CONNINFO) or PGHOST/PGPORT/PGUSER/PGDATABASE.
#
#	KAVREL_BENCH_PIN "clientCPU serverCPU" binds this process (and so the
#	raw programs it starts) to clientCPU and the server process of every
#	connection, Kavrel's, tdbc's and the raw programs', to serverCPU.
#	Where the two ends of a round trip run decides its time more than
#	anything either does: on a virtual machine a wake-up on another CPU
#	costs several times one on the same CPU, and the scheduler places a
#	long-lived connection once while each raw program draws anew, so an
#	unbound comparison of round trips measures placement.

namespace eval bench {
    variable reps 3
    if {[info exists ::env(KAVREL_BENCH_REPS)]} {
	set reps $::env(KAVREL_BENCH_REPS)
    }
    variable libdir [file normalize [file dirname [info script]]]
}

lappend auto_path $::env(KAVREL_BUILD_DIR)
package require Kavrel

# bench::pin_cpus --
#	{clientCPU serverCPU} from KAVREL_BENCH_PIN, or {} when unset.
proc bench::pin_cpus {} {
    if {![info exists ::env(KAVREL_BENCH_PIN)] ||
	[llength $::env(KAVREL_BENCH_PIN)] != 2} {
	return {}
    }
    return $::env(KAVREL_BENCH_PIN)
}

# bench::pin_server pid --
#	Binds a server process to the server CPU (see KAVREL_BENCH_PIN).
proc bench::pin_server {pid} {
    set cpus [pin_cpus]
    if {$cpus ne {}} {
	exec taskset -pc [lindex $cpus 1] $pid >/dev/null
    }
}
if {[bench::pin_cpus] ne {}} {
    exec taskset -pc [lindex [bench::pin_cpus] 0] [pid] >/dev/null
}

# bench::conninfo --
#	The conninfo string of the benchmark server ("" means the PG* env).
proc bench::conninfo {} {
    foreach name {KAVREL_CONNINFO KAVREL_TEST_CONNINFO} {
	if {[info exists ::env($name)] && $::env($name) ne ""} {
	    return $::env($name)
	}
    }
    return ""
}

# bench::connect --
#	A new Kavrel connection to the benchmark server.
proc bench::connect {} {
    set conn [pg_connect -conninfo [conninfo]]
    if {[pin_cpus] ne {}} {
	set r [pg_exec $conn {SELECT pg_backend_pid()}]
	pin_server [lindex [pg_result $r -getTuple 0] 0]
	pg_result $r -clear
    }
    return $conn
}

# bench::rows_table conn table rows ?nameExpr? --
#	Makes table anew with rows rows of (id int PRIMARY KEY, name text,
#	score float8, note text): note is NULL in every other row, name is
#	nameExpr of i (by default of varying length).
proc bench::rows_table {conn table rows
	{nameExpr {'name-' || repeat('x', i % 11) || lpad(i::text, 10, '0')}}} {
    pg_execute $conn {SET client_min_messages = warning}
    pg_execute $conn "DROP TABLE IF EXISTS $table"
    pg_execute $conn "CREATE TABLE $table (id int PRIMARY KEY, name text,
	score float8, note text)"
    pg_execute $conn "INSERT INTO $table
	SELECT i, $nameExpr, i * 0.25,
	       CASE WHEN i % 2 = 0 THEN NULL ELSE 'note ' || i END
	FROM generate_series(1, [expr {int($rows)}]) AS i"
    pg_execute $conn "ANALYZE $table"
}

# bench::have_tdbc --
#	1 when tdbc::postgres can be loaded.
proc bench::have_tdbc {} {
    variable tdbc
    if {![info exists tdbc]} {
	set tdbc [expr {![catch {package require tdbc::postgres}]}]
    }
    return $tdbc
}

# bench::tdbc_connect name --
#	Creates the tdbc::postgres connection command $name for the server.
proc bench::tdbc_connect {name} {
    package require tdbc::postgres
    set opts {}
    set map {PGHOST host PGPORT port PGUSER user PGDATABASE dbname
	     PGPASSWORD password}
    foreach {var key} $map {
	if {[info exists ::env($var)]} {
	    dict set info $key $::env($var)
	}
    }
    foreach pair [conninfo] {
	if {[regexp {^([^=]+)=(.*)$} $pair -> k v]} {
	    dict set info $k $v
	}
    }
    foreach {key opt} {host -host port -port user -user dbname -db
		       password -passwd} {
	if {[info exists info] && [dict exists $info $key]} {
	    lappend opts $opt [dict get $info $key]
	}
    }
    set db [uplevel #0 [list tdbc::postgres::connection create $name {*}$opts]]
    if {[pin_cpus] ne {}} {
	pin_server [lindex [$db allrows -as lists {SELECT pg_backend_pid()}] 0 0]
    }
    return $db
}

# bench::setting name default --
#	The value of the environment variable name, or default.
proc bench::setting {name default} {
    if {[info exists ::env($name)]} {
	return $::env($name)
    }
    return $default
}

# bench::tdbc_open --
#	Connects the tdbc::postgres connection "db" when tdbc is installed.
#	Returns 1 when it did, 0 when tdbc is not available.
proc bench::tdbc_open {} {
    if {![have_tdbc]} {
	return 0
    }
    tdbc_connect db
    return 1
}

# bench::best script ?setup? --
#	Runs script in the caller's scope $reps times, each time after the
#	untimed setup script; the best time in seconds.
proc bench::best {script {setup {}}} {
    variable reps
    set best {}
    for {set i 0} {$i < $reps} {incr i} {
	uplevel 1 $setup
	set t0 [clock microseconds]
	uplevel 1 $script
	set t [expr {([clock microseconds] - $t0) / 1e6}]
	if {$best eq {} || $t < $best} {
	    set best $t
	}
    }
    return $best
}

# bench::spawn cmd ?arg ...? --
#	Runs a program and returns its output (stdout and stderr); fails
#	when it exits non-zero.  Programs are started by a small shell that
#	this file starts while the process is still small: Tcl's exec forks
#	the calling process, and forking a tclsh that holds a large result
#	write-protects all its pages, so the timed work after it would pay a
#	page fault for every page it writes again.
proc bench::spawn {args} {
    variable helper
    if {![info exists helper]} {
	set loop {while IFS= read -r line; do eval "$line"; echo "__bench_done__ $?"; done}
	set helper [open |[list sh -c $loop] r+]
	fconfigure $helper -buffering line
    }
    set words [lmap a $args {string cat ' [string map {' '\\''} $a] '}]
    puts $helper "[join $words] </dev/null 2>&1"
    set out {}
    while {[gets $helper line] >= 0} {
	if {[regexp {^__bench_done__ (\d+)$} $line -> rc]} {
	    if {$rc != 0} {
		error "[lindex $args 0] exited with $rc: [join $out \n]"
	    }
	    return [join $out \n]
	}
	lappend out $line
    }
    error "the benchmark helper shell has gone"
}
if {![info exists ::env(KAVREL_BENCH_CHILD)]} {
    bench::spawn true
}

# bench::raw prog args --
#	Runs a raw libpq program $reps times; returns {seconds peakMiB}
#	with the best time and the largest peak.
proc bench::raw {prog args} {
    variable reps
    set exe [file join $::env(KAVREL_BENCH_BIN) $prog]
    set best {}
    set peak 0
    for {set i 0} {$i < $reps} {incr i} {
	set out [spawn $exe [conninfo] {*}$args]
	set s [dict get $out seconds]
	set kib [dict get $out maxrss_kib]
	if {$best eq {} || $s < $best} {
	    set best $s
	}
	if {$kib > $peak} {
	    set peak $kib
	}
    }
    return [list $best [expr {$peak / 1024.0}]]
}

# bench::compare rawArgs kavrel ?tdbc? ?setup? --
#	Runs, in turns for $reps rounds, the raw program (rawArgs: program
#	name and arguments, see bench::raw), the Kavrel script and the tdbc
#	script (skipped when empty), each after the untimed setup script;
#	scripts run in the caller's scope.  Taking turns keeps a passing
#	load on the machine from favouring one side.  Returns {kavrel raw
#	tdbc rawPeakMiB} with the best time of each side.
proc bench::compare {rawArgs kavrel {tdbc {}} {setup {}}} {
    variable reps
    set best [dict create kavrel {} raw {} tdbc {}]
    set peak 0
    set keep $reps
    set reps 1
    try {
	for {set i 0} {$i < $keep} {incr i} {
	    uplevel 1 $setup
	    lassign [raw {*}$rawArgs] t p
	    set times [dict create raw $t]
	    set peak [expr {max($peak, $p)}]
	    dict set times kavrel [uplevel 1 [list bench::best $kavrel $setup]]
	    if {$tdbc ne {}} {
		dict set times tdbc [uplevel 1 [list bench::best $tdbc $setup]]
	    }
	    dict for {side t} $times {
		if {[dict get $best $side] eq {} || $t < [dict get $best $side]} {
		    dict set best $side $t
		}
	    }
	}
    } finally {
	set reps $keep
    }
    return [list [dict get $best kavrel] [dict get $best raw] \
		[dict get $best tdbc] $peak]
}

# bench::peak script --
#	Runs script once in a child tclsh that has Kavrel and this library
#	loaded and a connection in $conn (and tdbc connection "db" when the
#	script mentions tdbc); returns the child's peak resident size in MiB.
proc bench::peak {script} {
    variable libdir
    set child [string map [list @LIB@ [list [file join $libdir benchlib.tcl]] \
			       @SCRIPT@ [list $script]] {
	source @LIB@
	set conn [bench::connect]
	if {[string match *tdbc* @SCRIPT@]} {
	    bench::tdbc_connect db
	}
	eval @SCRIPT@
	set f [open /proc/self/status]
	set status [read $f]
	close $f
	regexp {VmHWM:\s+(\d+)} $status -> kib
	puts $kib
    }]
    set f [file tempfile path kavrel-bench.tcl]
    puts $f $child
    close $f
    try {
	set kib [spawn env KAVREL_BENCH_CHILD=1 [info nameofexecutable] $path]
    } finally {
	file delete $path
    }
    return [expr {[lindex $kib end] / 1024.0}]
}

# bench::header title --
#	Prints the table header.
proc bench::header {title} {
    puts "$title (best of $::bench::reps)"
    puts [format "%-36s | %8s | %11s | %5s | %7s | %15s | %12s" \
	      case "kavrel s" "raw libpq s" ratio "tdbc s" \
	      "peak MiB kavrel" "peak MiB raw"]
    puts [string repeat - 112]
}

# bench::row case kavrel raw ?tdbc? ?peakKavrel? ?peakRaw? --
#	Prints one row; empty arguments print as "-".
proc bench::row {name kavrel raw {tdbc {}} {peakK {}} {peakR {}}} {
    set f3 {{v} {if {$v eq {}} {return -} {format %.3f $v}}}
    set f1 {{v} {if {$v eq {}} {return -} {format %.1f $v}}}
    set ratio -
    if {$kavrel ne {} && $raw ne {} && $raw > 0} {
	set ratio [format %.2f [expr {$kavrel / $raw}]]
    }
    puts [format "%-36s | %8s | %11s | %5s | %7s | %15s | %12s" $name \
	      [apply $f3 $kavrel] [apply $f3 $raw] $ratio [apply $f3 $tdbc] \
	      [apply $f1 $peakK] [apply $f1 $peakR]]
    flush stdout
    bench::record $name $kavrel $raw $tdbc
}

# bench::record case kavrel raw tdbc --
#	Appends the times of one row to $KAVREL_BENCH_DATA (when set), the
#	tab-separated file that bench/run.sh draws its chart from: the
#	benchmark's name, the case, then the three times ("-" when none).
proc bench::record {name kavrel raw tdbc} {
    if {![info exists ::env(KAVREL_BENCH_DATA)]} {
	return
    }
    set bench [regsub {^bench_} [file rootname [file tail $::argv0]] {}]
    set fields [list $bench $name]
    foreach v [list $kavrel $raw $tdbc] {
	lappend fields [expr {$v eq {} ? "-" : $v}]
    }
    set f [open $::env(KAVREL_BENCH_DATA) a]
    puts $f [join $fields \t]
    close $f
}
