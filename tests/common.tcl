# common.tcl --
#
#	Shared set-up of the test files: tcltest, the package from the build
#	directory, and the libpq environment of the test server.  Every
#	tests/*.test file sources this first and calls kt::finish last.

package require Tcl 8.6-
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
    # The library: the one CTest names, else the one in the build
    # directory for this Tcl (libtcl9kavrel<version>.so for Tcl 9).
    variable library
    if {[info exists ::env(KAVREL_LIBRARY)]} {
        set library [file normalize $::env(KAVREL_LIBRARY)]
    } elseif {[package vsatisfies [package provide Tcl] 9-]} {
        set library [lindex [glob -nocomplain -directory $builddir \
            libtcl9kavrel*[info sharedlibextension]] 0]
    } else {
        set library [file join $builddir libkavrel[info sharedlibextension]]
    }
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
    # Tcl's texts for the POSIX errors that the channel procedures report
    # (Tcl 9 words them as the C library does).
    variable posix [dict create EBUSY "file busy" EIO "I/O error"]
    if {[package vsatisfies [package provide Tcl] 9-]} {
        set posix [dict create EBUSY "device or resource busy" \
                       EIO "input/output error"]
    }
    variable tcl9 [package vsatisfies [package provide Tcl] 9-]
}

testConstraint tcl9 $::kt::tcl9

# kt::posix --
#	Tcl's text for the POSIX error name (EBUSY, EIO) in this Tcl.
proc kt::posix {name} {
    dict get $::kt::posix $name
}

# kt::posix_texts --
#	The text with Tcl 8's wording of the POSIX errors replaced by this
#	Tcl's (for expectations written once for both).
proc kt::posix_texts {text} {
    string map [list "file busy" [kt::posix EBUSY] "I/O error" [kt::posix EIO]] $text
}

set ::auto_path [linsert $::auto_path 0 $kt::builddir]
load $kt::library Kavrel

# The server of this run, decided in one place.  In order:
#   - KAVREL_CONNINFO (or its older name KAVREL_TEST_CONNINFO): a libpq
#     connection string, keyword=value pairs or a postgresql:// URI, with
#     the PG* environment filling in whatever it leaves out;
#   - the PG* environment (any subset libpq accepts) when PGHOST,
#     PGHOSTADDR or PGSERVICE names a server;
#   - otherwise the throwaway server that tests/pgserver.sh started for
#     this run, whose PG* environment env.tcl sets here.
# KAVREL_NO_SERVER=1 runs without any server: only the tests that need
# none run (see kt::needs_server).
if {[info exists ::env(KAVREL_TEST_STATE)]
        && [file exists [file join $::env(KAVREL_TEST_STATE) env.tcl]]} {
    source [file join $::env(KAVREL_TEST_STATE) env.tcl]
}
namespace eval kt {
    # Scripts kt::finish runs after the tests (servers a file started).
    variable atfinish {}
    variable noserver [expr {[info exists ::env(KAVREL_NO_SERVER)]
                             && $::env(KAVREL_NO_SERVER) eq "1"}]
}

# kt::conninfo --
#	The connection string of the test server in keyword=value form, so
#	that callers may append keywords of their own ("" means libpq's PG*
#	environment alone).
proc kt::conninfo {} {
    foreach name {KAVREL_CONNINFO KAVREL_TEST_CONNINFO} {
        if {[info exists ::env($name)] && [string trim $::env($name)] ne ""} {
            set conninfo [string trim $::env($name)]
            if {[regexp {^postgres(ql)?://} $conninfo]} {
                set conninfo [kt::uri_keywords $conninfo]
            }
            return $conninfo
        }
    }
    return ""
}

# kt::uri_keywords --
#	Rewrites a postgresql:// URI as the equivalent keyword=value string,
#	following libpq's reading of URIs: user and password, a list of hosts
#	with ports (IPv6 addresses in brackets), the database and the query
#	parameters, all percent-decoded.
proc kt::uri_keywords {uri} {
    regexp {^postgres(?:ql)?://([^/?]*)(?:/([^?]*))?(?:\?(.*))?$} $uri -> authority dbname query
    set pairs {}
    set at [string first @ $authority]
    if {$at >= 0} {
        set userinfo [string range $authority 0 $at-1]
        set authority [string range $authority $at+1 end]
        set colon [string first : $userinfo]
        if {$colon < 0} {
            set colon [string length $userinfo]
        }
        lappend pairs user [kt::percent_decode [string range $userinfo 0 $colon-1]] \
            password [kt::percent_decode [string range $userinfo $colon+1 end]]
    }
    set hosts {}
    set ports {}
    foreach entry [split $authority ,] {
        if {![regexp {^\[([^\]]*)\](?::(.*))?$} $entry -> host port]} {
            regexp {^([^:]*)(?::(.*))?$} $entry -> host port
        }
        lappend hosts [kt::percent_decode $host]
        lappend ports [kt::percent_decode $port]
    }
    # An empty entry in a list stands for libpq's default.
    foreach key {host port} list [list $hosts $ports] {
        if {[join $list ""] ne ""} {
            lappend pairs $key [join $list ,]
        }
    }
    lappend pairs dbname [kt::percent_decode $dbname]
    if {$query ne ""} {
        foreach param [split $query &] {
            set eq [string first = $param]
            set key [kt::percent_decode [string range $param 0 $eq-1]]
            set value [kt::percent_decode [string range $param $eq+1 end]]
            if {$key eq "ssl" && $value eq "true"} {
                lappend pairs sslmode require
            } else {
                lappend pairs $key $value
            }
        }
    }
    set words {}
    foreach {key value} $pairs {
        if {$value ne ""} {
            lappend words "$key='[string map {\\ \\\\ ' \\'} $value]'"
        }
    }
    join $words
}

# kt::percent_decode --
#	The text that a percent-encoded URI part stands for (UTF-8).
proc kt::percent_decode {text} {
    set bytes [encoding convertto utf-8 $text]
    set out ""
    for {set i 0} {$i < [string length $bytes]} {incr i} {
        set hex [string range $bytes $i+1 $i+2]
        if {[string index $bytes $i] eq "%" && [string length $hex] == 2
                && [string is xdigit -strict $hex]} {
            append out [binary format H2 $hex]
            incr i 2
        } else {
            append out [string index $bytes $i]
        }
    }
    encoding convertfrom utf-8 $out
}

# kt::parse_conninfo --
#	The keyword value pairs of a keyword=value connection string, read
#	as libpq reads them (values optionally in single quotes, backslash
#	escapes).
proc kt::parse_conninfo {conninfo} {
    set pairs {}
    set n [string length $conninfo]
    set i 0
    while {1} {
        while {$i < $n && [string is space [string index $conninfo $i]]} {incr i}
        if {$i >= $n} {
            return $pairs
        }
        set eq [string first = $conninfo $i]
        if {$eq < 0} {
            error "no \"=\" after \"[string range $conninfo $i end]\" in the connection string"
        }
        set key [string trim [string range $conninfo $i $eq-1]]
        set i [expr {$eq + 1}]
        while {$i < $n && [string is space [string index $conninfo $i]]} {incr i}
        set quoted [expr {[string index $conninfo $i] eq "'"}]
        if {$quoted} {
            incr i
        }
        set value ""
        while {$i < $n} {
            set ch [string index $conninfo $i]
            if {$quoted ? $ch eq "'" : [string is space $ch]} {
                break
            }
            if {$ch eq "\\"} {
                set ch [string index $conninfo [incr i]]
            }
            append value $ch
            incr i
        }
        if {$quoted} {
            incr i
        }
        lappend pairs $key $value
    }
}

# kt::safe_reachable --
#	Whether a safe interpreter may connect with kt::conninfo: a safe
#	interpreter refuses a host that names a socket directory, so a run
#	whose connection string names one skips the safe-interpreter
#	connections.
proc kt::safe_reachable {} {
    set settings [kt::parse_conninfo [kt::conninfo]]
    if {[dict exists $settings host]} {
        foreach host [split [dict get $settings host] ,] {
            if {[string match /* [string trim $host]]} {
                return 0
            }
        }
    }
    return 1
}

# kt::param --
#	One of dbname, user, host or port: what libpq settled on for a
#	connection to the test server (asked once through psql, which reads
#	the connection string and the environment exactly as the extension
#	does).
proc kt::param {name} {
    variable params
    if {![info exists params]} {
        kt::require_server
        set cmd [list psql -X -q -A -t]
        foreach var {DBNAME USER HOST PORT} {
            lappend cmd -c "\\echo :$var"
        }
        if {[kt::conninfo] ne ""} {
            lappend cmd [kt::conninfo]
        }
        set params [dict create]
        foreach key {dbname user host port} value [split [exec {*}$cmd 2>@1] \n] {
            dict set params $key $value
        }
    }
    dict get $params $name
}

# kt::connlist --
#	The test server as a keyword value list for pg_connect -connlist:
#	libpq's dbname, user, host and port, with every setting of the
#	connection string on top.
proc kt::connlist {} {
    set list {}
    foreach key {dbname user host port} {
        lappend list $key [kt::param $key]
    }
    dict merge $list [kt::parse_conninfo [kt::conninfo]]
}

# kt::with_pgenv --
#	Runs script in the caller with libpq's environment variables set to
#	reach the test server (for the connection styles that take the rest
#	from the environment) and restores the environment afterwards.
proc kt::with_pgenv {script} {
    set names {
        host PGHOST hostaddr PGHOSTADDR port PGPORT dbname PGDATABASE
        user PGUSER password PGPASSWORD passfile PGPASSFILE
        service PGSERVICE servicefile PGSERVICEFILE options PGOPTIONS
        application_name PGAPPNAME connect_timeout PGCONNECT_TIMEOUT
        client_encoding PGCLIENTENCODING sslmode PGSSLMODE
        sslcert PGSSLCERT sslkey PGSSLKEY sslrootcert PGSSLROOTCERT
        sslcrl PGSSLCRL sslcrldir PGSSLCRLDIR sslsni PGSSLSNI
        requirepeer PGREQUIREPEER gssencmode PGGSSENCMODE
        krbsrvname PGKRBSRVNAME gsslib PGGSSLIB
        channel_binding PGCHANNELBINDING
        target_session_attrs PGTARGETSESSIONATTRS
        ssl_min_protocol_version PGSSLMINPROTOCOLVERSION
        ssl_max_protocol_version PGSSLMAXPROTOCOLVERSION
    }
    set saved [array get ::env PG*]
    try {
        foreach {key value} [kt::connlist] {
            if {[dict exists $names $key]} {
                set ::env([dict get $names $key]) $value
            }
        }
        uplevel 1 $script
    } finally {
        foreach name [array names ::env PG*] {
            unset ::env($name)
        }
        array set ::env $saved
    }
}

# kt::socket --
#	{host DIR port PORT}: a Unix socket through which this machine
#	reaches the test server itself, or {} when there is none (the server
#	is elsewhere, or its socket is out of reach).
proc kt::socket {} {
    variable socket
    if {[info exists socket]} {
        return $socket
    }
    set socket {}
    set c [kt::connect]
    try {
        lassign [kt::rows $c {SELECT current_setting('port'), pg_postmaster_start_time()}] \
            port started
        set dirs [kt::socket_dirs $c]
    } finally {
        pg_disconnect $c
    }
    foreach dir $dirs {
        if {![file exists [file join $dir .s.PGSQL.$port]]} {
            continue
        }
        # A socket of that name may belong to another server on this machine.
        set try [list host $dir port $port]
        if {![catch {pg_connect -connlist [dict merge [kt::connlist] $try]} s]} {
            set same [expr {[lindex [kt::rows $s {SELECT pg_postmaster_start_time()}] 0] eq $started}]
            pg_disconnect $s
            if {$same} {
                set socket $try
                break
            }
        }
    }
    return $socket
}

# kt::socket_dirs --
#	The directories where the server of conn may have its Unix sockets:
#	its unix_socket_directories when the role may read that (a superuser
#	or a member of pg_read_all_settings), else the ones this run knows of
#	(the socket directory that libpq used, the throwaway server's, and
#	libpq's usual defaults), for the caller to check.
proc kt::socket_dirs {conn} {
    set r [pg_exec $conn {SELECT current_setting('unix_socket_directories')}]
    try {
        if {[pg_result $r -status] eq "PGRES_TUPLES_OK"} {
            set dirs [split [lindex [pg_result $r -list] 0] ,]
        } else {
            set dirs [list [kt::param host]]
            if {[info exists ::env(KAVREL_TEST_SOCKDIR)]} {
                lappend dirs $::env(KAVREL_TEST_SOCKDIR)
            }
            lappend dirs /var/run/postgresql /run/postgresql /tmp
        }
    } finally {
        pg_result $r -clear
    }
    set found {}
    foreach dir $dirs {
        set dir [string trim $dir]
        if {[string match /* $dir] && $dir ni $found} {
            lappend found $dir
        }
    }
    return $found
}

# kt::connect --
#	A new connection to the test server.
proc kt::connect {} {
    kt::require_server
    pg_connect -conninfo [kt::conninfo]
}

# kt::psql_command --
#	The psql command line (a list) that runs sql on the test server, or
#	on the server of conninfo, and prints unaligned, tuples-only output.
proc kt::psql_command {sql {conninfo ""}} {
    kt::require_server
    if {$conninfo eq ""} {
        set conninfo [kt::conninfo]
    }
    set cmd [list psql -X -q -A -t -v ON_ERROR_STOP=1 -c $sql]
    if {$conninfo ne ""} {
        lappend cmd $conninfo
    }
    return $cmd
}

# kt::psql --
#	Runs SQL through psql on the test server (outside the extension) and
#	returns its unaligned, tuples-only output.
proc kt::psql {sql {conninfo ""}} {
    exec {*}[kt::psql_command $sql $conninfo] 2>@1
}

# kt::needs_server --
#	Marks the rest of a test file as needing the test server: the tests
#	above it need none.  Without a server (KAVREL_NO_SERVER=1) the file
#	ends here, reporting the tests that ran.
proc kt::needs_server {} {
    variable noserver
    if {$noserver} {
        puts [::tcltest::outputChannel] "[file tail [info script]]: the rest of the file needs a server (KAVREL_NO_SERVER is set)"
        kt::finish
    }
}

# kt::require_server --
#	Called by everything that reaches a server.  Without a server, a test
#	that needs one fails, and file-level set-up ends the file as
#	kt::needs_server does.
proc kt::require_server {} {
    variable noserver
    if {!$noserver} {
        return
    }
    if {$::tcltest::testLevel > 0} {
        error "this test needs a server, and KAVREL_NO_SERVER is set"
    }
    kt::needs_server
}

# kt::ms --
#	A time limit of ms milliseconds, stretched by KAVREL_TEST_TIMESCALE.
proc kt::ms {ms} {
    expr {round($ms * $::kt::timescale)}
}

# kt::until --
#	Services events until the expression expr, evaluated in the caller,
#	is true, for at most ms milliseconds (stretched by kt::ms).  Returns 1
#	when it became true, 0 on timeout.
proc kt::until {expr ms} {
    set deadline [expr {[clock milliseconds] + [kt::ms $ms]}]
    while {![uplevel 1 [list expr $expr]]} {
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

# kt::poll --
#	kt::until without servicing events (for what the server shows of a
#	session, which needs nothing of this process's event loop): checks
#	expr every 20 ms.
proc kt::poll {expr ms} {
    set deadline [expr {[clock milliseconds] + [kt::ms $ms]}]
    while {![uplevel 1 [list expr $expr]]} {
        if {[clock milliseconds] >= $deadline} {
            return 0
        }
        after 20
    }
    return 1
}

# kt::wait_for --
#	kt::until the global variable varName exists.
proc kt::wait_for {varName ms} {
    upvar #0 $varName var
    kt::until {[info exists var]} $ms
}

# kt::wait_ms --
#	Services events for ms milliseconds, stretched by kt::ms (to show that
#	nothing happens).
proc kt::wait_ms {ms} {
    set token ::kt::slept[incr ::kt::serial]
    after [kt::ms $ms] [list set $token 1]
    vwait $token
    unset $token
}

# kt::server_start --
#	Starts a private throwaway server in dir (for tests that stop or break
#	a server) and returns its connection string.  Flags go to pgserver.sh
#	(--stock: PostgreSQL's default max_connections).
proc kt::server_start {dir args} {
    kt::require_server
    exec bash [file join $::kt::here pgserver.sh] start $dir --private {*}$args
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

# kt::server_unless_create --
#	For a file whose tests make tables and functions of their own: when
#	the test role may not create them in the test database (a role with
#	no more than LOGIN, in PostgreSQL 15's public schema), the rest of the
#	file runs against a throwaway server of its own, started here and
#	stopped by kt::finish, and a line says so.
proc kt::server_unless_create {} {
    kt::require_server
    set c [kt::connect]
    try {
        set ok [kt::rows $c {SELECT coalesce(has_schema_privilege(current_schema(), 'CREATE'), false)::int}]
    } finally {
        pg_disconnect $c
    }
    if {$ok} {
        return
    }
    set file [file rootname [file tail [info script]]]
    set dir [file join $::kt::builddir server-$file-[pid]]
    set conninfo [kt::server_start $dir]
    puts [::tcltest::outputChannel] "$file.test: the test role may not create tables in the test database; the file runs against a throwaway server of its own"
    set ::env(KAVREL_CONNINFO) $conninfo
    unset -nocomplain ::env(KAVREL_TEST_CONNINFO) ::kt::params ::kt::socket
    lappend ::kt::atfinish [list kt::server_stop $dir] [list file delete $dir]
}

# kt::server_stop --
#	Stops a server made by kt::server_start.
proc kt::server_stop {dir} {
    exec bash [file join $::kt::here pgserver.sh] stop $dir
}

# kt::child ?-timeout seconds? ?-status? script ?name value ...? --
#	Runs a Tcl script in a child tclsh that has the extension loaded (and,
#	in a sanitizer build, the sanitizer runtime); returns its output.
#	Extra arguments are name value pairs of environment variables.  With
#	-timeout the child is killed after that many seconds (stretched by
#	kt::ms), for a fault that would hang it.  A child that fails raises
#	the error, or with -status returns "exit N: " and the error (for
#	tests whose outcome may be the child's failure).
#	The script and its output travel as UTF-8 whatever the locale: under
#	the POSIX locale the system encoding is ISO 8859-1, which would turn
#	every character beyond it into "?" on the way back.
proc kt::child {args} {
    set limit {}
    set status 0
    while {[string match -* [lindex $args 0]]} {
        set args [lassign $args option]
        switch -- $option {
            -timeout {
                set args [lassign $args seconds]
                set limit [list timeout [expr {[kt::ms [expr {1000 * $seconds}]] / 1000.0}]]
            }
            -status {
                set status 1
            }
            default {
                error "kt::child: unknown option \"$option\""
            }
        }
    }
    set args [lassign $args script]
    set file [file join [tcltest::temporaryDirectory] kt-child-[pid]-[incr ::kt::serial].tcl]
    set f [open $file w]
    fconfigure $f -encoding utf-8
    puts $f [list load $::kt::library Kavrel]
    # Programs the child starts must not inherit a sanitizer runtime either.
    puts $f {unset -nocomplain ::env(LD_PRELOAD)}
    puts $f {fconfigure stdout -encoding utf-8; fconfigure stderr -encoding utf-8}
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
    # As exec would: the output without its last newline, and an error
    # (the output, then why) when the child fails.
    try {
        set pipe [open |[list env {*}$assignments {*}$limit {*}$::kt::wrapper \
                             [info nameofexecutable] -encoding utf-8 $file 2>@1] r]
        fconfigure $pipe -encoding utf-8
        if {$::kt::tcl9} {
            # exec's leniency: a stray byte comes back, not an error.
            fconfigure $pipe -profile tcl8
        }
        set out [read $pipe]
        if {[string index $out end] eq "\n"} {
            set out [string range $out 0 end-1]
        }
        try {
            close $pipe
        } trap CHILDSTATUS {why options} - trap CHILDKILLED {why options} {
            set why [expr {$out eq "" ? $why : "$out\n$why"}]
            set code [dict get $options -errorcode]
            if {$status && [lindex $code 0] eq "CHILDSTATUS"} {
                return "exit [lindex $code 2]: $why"
            }
            return -code error -errorcode $code $why
        }
        return $out
    } finally {
        file delete $file
    }
}

# kt::interleave --
#	Resumes the coroutines named (fully qualified) in turn, one step each,
#	until none is left or after rounds turns, and returns what the steps
#	gave: the values yielded and, last for each, its return value.
proc kt::interleave {names {rounds 1000}} {
    set out {}
    while {[incr rounds -1] >= 0} {
        set live [lmap name $names {
            if {[info commands $name] eq ""} continue
            set name
        }]
        if {![llength $live]} {
            break
        }
        foreach name $live {
            lappend out [$name]
        }
    }
    return $out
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

# kt::exec_status --
#	Runs sql (with text parameters) on conn and returns its status,
#	SQLSTATE and error message (trimmed), for statements that may fail.
proc kt::exec_status {conn sql args} {
    set r [pg_exec $conn $sql {*}$args]
    try {
        list [pg_result $r -status] [pg_result $r -errorField SQLSTATE] \
            [string trim [pg_result $r -error]]
    } finally {
        pg_result $r -clear
    }
}

# kt::value --
#	The first value of the first row that sql (with text parameters)
#	returns on conn; a failing statement raises its error message.
proc kt::value {conn sql args} {
    lindex [kt::rows $conn $sql {*}$args] 0
}

# kt::bgerrors --
#	Collects the background errors from now on in the global list ::bg
#	instead of reporting them: for each, its message and its error
#	information, or with "context" the last line of that, the one that
#	names the kind of script that failed.  ::bg comes into being with the
#	first error, so that kt::wait_for ::bg waits for one.
#	kt::bgerrors_end ends the collection.
proc kt::bgerrors {{what info}} {
    variable bgsaved
    if {![info exists bgsaved]} {
        set bgsaved [interp bgerror {}]
    }
    unset -nocomplain ::bg
    interp bgerror {} [list kt::CollectBgerror $what]
}

proc kt::CollectBgerror {what msg opts} {
    set info [dict get $opts -errorinfo]
    if {$what eq "context"} {
        set info [lindex [split $info \n] end]
    }
    lappend ::bg $msg $info
}

# kt::bgerrors_end --
#	Gives back the background error handler that kt::bgerrors replaced
#	and removes ::bg.
proc kt::bgerrors_end {} {
    variable bgsaved
    if {[info exists bgsaved]} {
        interp bgerror {} $bgsaved
        unset bgsaved
    }
    unset -nocomplain ::bg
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
    if {![kt::poll {[kt::psql "SELECT count(*) FROM pg_stat_activity WHERE pid = $pid" $conninfo] == 0} 5000]} {
        error "backend $pid still there"
    }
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

# kt::setting --
#	The positive integer in the environment variable name, else the
#	default of the ordinary run or, with KAVREL_LONG=1, of the long run
#	(the sizes of the soak and load tests).
proc kt::setting {name ordinary long} {
    if {[info exists ::env($name)] && $::env($name) ne ""} {
        if {![string is integer -strict $::env($name)] || $::env($name) < 1} {
            error "$name must be a positive integer, not \"$::env($name)\""
        }
        return $::env($name)
    }
    expr {[info exists ::env(KAVREL_LONG)] && $::env(KAVREL_LONG) eq "1" ? $long : $ordinary}
}

# kt::figure --
#	Prints one line of measured figures to the test output; "memory"
#	marks figures of memory, which a memory tool makes meaningless, so
#	they are said not to be asserted then.
proc kt::figure {text {what ""}} {
    if {$what eq "memory" && [kt::memory_tool]} {
        append text "  (memory tool: not asserted)"
    }
    puts [::tcltest::outputChannel] "    $text"
    flush [::tcltest::outputChannel]
}

# kt::finish --
#	Reports and exits, non-zero when a test failed.
proc kt::finish {} {
    set failed $::tcltest::numTests(Failed)
    ::tcltest::cleanupTests
    foreach script $::kt::atfinish {
        catch {uplevel #0 $script}
    }
    exit [expr {$failed > 0 ? 1 : 0}]
}
