# common.tcl --
#
#	Shared set-up of the test files: tcltest, the package from the build
#	directory, and the libpq environment of the test server.  Every
#	tests/*.test file sources this first and calls kt::finish last.

package require Tcl 8.6
package require tcltest 2.2
namespace import ::tcltest::*
eval ::tcltest::configure $argv

# Programs started by the tests must not inherit a sanitizer runtime.
# kt::child restores it for child tclsh processes that load the extension.
set ::kt_preload ""
if {[info exists ::env(LD_PRELOAD)]} {
    set ::kt_preload $::env(LD_PRELOAD)
    unset ::env(LD_PRELOAD)
}

namespace eval kt {
    variable here [file dirname [file normalize [info script]]]
    variable builddir
    if {[info exists ::env(KAVREL_BUILD_DIR)]} {
        set builddir [file normalize $::env(KAVREL_BUILD_DIR)]
    } else {
        set builddir [file normalize [file join $here .. build]]
    }
    variable library [file join $builddir libkavrel[info sharedlibextension]]
    variable serial 0
    # Waits are stretched by KAVREL_TEST_TIMESCALE (a factor, default 1)
    # for slow runs such as valgrind; KAVREL_TEST_CHILD_WRAPPER (a list of
    # words, such as a valgrind command line) goes before the child tclsh
    # that kt::child starts.
    variable timescale 1
    if {[info exists ::env(KAVREL_TEST_TIMESCALE)]
            && [string is double -strict $::env(KAVREL_TEST_TIMESCALE)]
            && $::env(KAVREL_TEST_TIMESCALE) >= 1} {
        set timescale $::env(KAVREL_TEST_TIMESCALE)
    }
    variable wrapper {}
    if {[info exists ::env(KAVREL_TEST_CHILD_WRAPPER)]} {
        set wrapper $::env(KAVREL_TEST_CHILD_WRAPPER)
    }
}

set ::auto_path [linsert $::auto_path 0 $kt::builddir]
load $kt::library Kavrel

# The throwaway server of this run, unless the user named one.
if {[info exists ::env(KAVREL_TEST_STATE)]
        && [file exists [file join $::env(KAVREL_TEST_STATE) env.tcl]]} {
    source [file join $::env(KAVREL_TEST_STATE) env.tcl]
}

# kt::conninfo --
#	The connection string of the test server ("" means libpq's PG*
#	environment).
proc kt::conninfo {} {
    if {[info exists ::env(KAVREL_TEST_CONNINFO)]} {
        return $::env(KAVREL_TEST_CONNINFO)
    }
    return ""
}

# kt::connect --
#	A new connection to the test server.
proc kt::connect {} {
    pg_connect -conninfo [kt::conninfo]
}

# kt::psql --
#	Runs SQL through psql on the test server (outside the extension) and
#	returns its unaligned, tuples-only output.
proc kt::psql {sql {conninfo ""}} {
    if {$conninfo eq ""} {
        set conninfo [kt::conninfo]
    }
    set cmd [list psql -X -q -A -t -v ON_ERROR_STOP=1 -c $sql]
    if {$conninfo ne ""} {
        lappend cmd $conninfo
    }
    exec {*}$cmd 2>@1
}

# kt::ms --
#	A time limit of ms milliseconds, stretched by KAVREL_TEST_TIMESCALE.
proc kt::ms {ms} {
    expr {round($ms * $kt::timescale)}
}

# kt::wait_for --
#	Services events until the global variable varName exists, for at most
#	ms milliseconds (stretched by kt::ms).  Returns 1 when it exists, 0 on
#	timeout.
proc kt::wait_for {varName ms} {
    set deadline [expr {[clock milliseconds] + [kt::ms $ms]}]
    while {![uplevel #0 [list info exists $varName]]} {
        set left [expr {$deadline - [clock milliseconds]}]
        if {$left <= 0} {
            return 0
        }
        set id [after [expr {min($left, 10)}] {set ::kt::tick 1}]
        vwait ::kt::tick
        after cancel $id
    }
    return 1
}

# kt::wait_ms --
#	Services events for ms milliseconds, stretched by kt::ms (to show that
#	nothing happens).
proc kt::wait_ms {ms} {
    set token ::kt::slept[incr kt::serial]
    after [kt::ms $ms] [list set $token 1]
    vwait $token
    unset $token
}

# kt::server_start --
#	Starts a private throwaway server in dir (for tests that stop or break
#	a server) and returns its connection string.
proc kt::server_start {dir} {
    exec bash [file join $kt::here pgserver.sh] start $dir --private
    set env [dict create]
    set f [open [file join $dir env.tcl]]
    foreach line [split [read $f] \n] {
        if {[regexp {^set ::env\((\w+)\) (.*)$} $line -> name value]} {
            dict set env $name $value
        }
    }
    close $f
    format "host=%s port=%s user=%s dbname=%s" [dict get $env PGHOST] \
        [dict get $env PGPORT] [dict get $env PGUSER] [dict get $env PGDATABASE]
}

# kt::server_stop --
#	Stops a server made by kt::server_start.
proc kt::server_stop {dir} {
    exec bash [file join $kt::here pgserver.sh] stop $dir
}

# kt::child --
#	Runs a Tcl script in a child tclsh that has the extension loaded (and,
#	in a sanitizer build, the sanitizer runtime); returns its output.
#	Extra arguments are name value pairs of environment variables.
proc kt::child {script args} {
    set file [file join [tcltest::temporaryDirectory] kt-child-[pid]-[incr kt::serial].tcl]
    set f [open $file w]
    puts $f [list load $kt::library Kavrel]
    # Programs the child starts must not inherit a sanitizer runtime either.
    puts $f {unset -nocomplain ::env(LD_PRELOAD)}
    puts $f $script
    close $f
    set vars $args
    if {$::kt_preload ne ""} {
        lappend vars LD_PRELOAD $::kt_preload
    }
    set assignments {}
    foreach {name value} $vars {
        lappend assignments $name=$value
    }
    try {
        exec env {*}$assignments {*}$kt::wrapper [info nameofexecutable] $file 2>@1
    } finally {
        file delete $file
    }
}

# kt::rows --
#	Runs sql (with text parameters) on conn and returns the rows as one
#	flat list; a failing statement raises its error message.
proc kt::rows {conn sql args} {
    set r [pg_exec $conn $sql {*}$args]
    try {
        if {[pg_result $r -status] ni {PGRES_TUPLES_OK PGRES_COMMAND_OK}} {
            error [pg_result $r -error]
        }
        return [pg_result $r -list]
    } finally {
        pg_result $r -clear
    }
}

# kt::notify --
#	Sends a notification (with an optional payload) through conn.
proc kt::notify {conn name {payload ""}} {
    pg_result [pg_exec $conn {SELECT pg_notify($1, $2)} $name $payload] -clear
}

# kt::channels --
#	The notification channels the server lists for conn's session, sorted.
proc kt::channels {conn} {
    lsort [kt::rows $conn {SELECT pg_listening_channels()}]
}

# kt::kidinterp --
#	Creates a child interpreter with the package loaded.
proc kt::kidinterp {name} {
    interp create $name
    $name eval [list set ::auto_path $::auto_path]
    $name eval {package require Kavrel}
    return $name
}

# kt::terminate --
#	Terminates the backend of conn from outside (through psql) and waits,
#	at most five seconds (stretched by kt::ms), until the server no longer
#	lists it.
proc kt::terminate {conn {conninfo ""}} {
    set pid [pg_backend_pid $conn]
    kt::psql "SELECT pg_terminate_backend($pid)" $conninfo
    for {set i 0} {$i < [kt::ms 250]} {incr i} {
        if {[kt::psql "SELECT count(*) FROM pg_stat_activity WHERE pid = $pid" $conninfo] == 0} {
            return
        }
        after 20
    }
    error "backend $pid still there"
}

# kt::rss --
#	The resident set size of this process in kB.
proc kt::rss {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    regexp -line {^VmRSS:\s+(\d+) kB} $status -> kb
    return $kb
}

# kt::memory_tool --
#	1 when this process runs under the sanitizer runtime or valgrind,
#	whose quarantine and shadow memory make the resident set say nothing
#	about the extension's memory.
proc kt::memory_tool {} {
    if {$::kt_preload ne ""
            || ([info exists ::env(KAVREL_SANITIZE)] && $::env(KAVREL_SANITIZE) eq "1")} {
        return 1
    }
    if {[catch {open /proc/self/maps} f]} {
        return 0
    }
    set maps [read $f]
    close $f
    string match *vgpreload* $maps
}

# kt::finish --
#	Reports and exits, non-zero when a test failed.
proc kt::finish {} {
    set failed $::tcltest::numTests(Failed)
    ::tcltest::cleanupTests
    exit [expr {$failed > 0 ? 1 : 0}]
}
