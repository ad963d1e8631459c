# clusters.tcl --
#
#	Helpers of the pooler and replica tests, sourced after common.tcl:
#	a throwaway pgbouncer in front of the test server (pgbouncer.sh), a
#	throwaway primary with a streaming standby (pgstandby.sh), and the
#	code samples of the manual.

namespace eval kt {}

# kt::bouncer_binary --
#	The pgbouncer program, or "" when it is not installed.
proc kt::bouncer_binary {} {
    foreach b [list [auto_execok pgbouncer] /usr/sbin/pgbouncer] {
        if {$b ne "" && [file executable $b]} {
            return $b
        }
    }
    return ""
}

# kt::server_address --
#	Where the test server is, as the server itself reports it: a dict
#	of host (an address, or the socket directory for a socket
#	connection), port, user and dbname.
proc kt::server_address {} {
    set c [kt::connect]
    try {
        lassign [kt::rows $c {
            SELECT coalesce(host(inet_server_addr()), ''),
                   current_setting('port'), current_user, current_database()
        }] host port user dbname
        if {$host eq ""} {
            # A socket connection: the first directory that holds the
            # server's socket (kt::socket_dirs needs no privilege).
            foreach dir [kt::socket_dirs $c] {
                if {[file exists [file join $dir .s.PGSQL.$port]]} {
                    set host $dir
                    break
                }
            }
        }
    } finally {
        pg_disconnect $c
    }
    dict create host $host port $port user $user dbname $dbname
}

# kt::bouncer_start --
#	Starts a pgbouncer in front of the test server (see pgbouncer.sh for
#	its databases) and returns a dict of port, host and dir.
proc kt::bouncer_start {} {
    set a [kt::server_address]
    set dir [exec mktemp -d /tmp/kavrel-bouncer.XXXXXX]
    try {
        exec bash [file join $::kt::here pgbouncer.sh] start $dir \
            [dict get $a host] [dict get $a port] [dict get $a user] \
            [dict get $a dbname]
        source [file join $dir env.tcl]
    } on error {msg opts} {
        catch {exec bash [file join $::kt::here pgbouncer.sh] stop $dir}
        return -options $opts $msg
    }
    dict create port $::kt_bouncer(port) host $::kt_bouncer(host) \
        dir $dir dbname [dict get $a dbname]
}

# kt::bouncer_stop --
#	Stops a pgbouncer made by kt::bouncer_start and removes its files.
proc kt::bouncer_stop {bouncer} {
    exec bash [file join $::kt::here pgbouncer.sh] stop [dict get $bouncer dir]
}

# kt::standby_have --
#	1 when the server programs for a primary and a standby are there.
proc kt::standby_have {} {
    set bins [glob -nocomplain /usr/lib/postgresql/*/bin/pg_basebackup]
    if {[info exists ::env(KAVREL_PGBIN)]} {
        set bins [glob -nocomplain [file join $::env(KAVREL_PGBIN) pg_basebackup]]
    }
    expr {[llength $bins] > 0 || [auto_execok pg_basebackup] ne ""}
}

# kt::standby --
#	Runs a verb of pgstandby.sh (start, stop-primary, promote, stop) on
#	dir.  start returns a dict of host, primary and standby (their ports)
#	and user.
proc kt::standby {verb dir args} {
    set script [file join $::kt::here pgstandby.sh]
    if {[catch {exec bash $script $verb $dir {*}$args} msg opts]} {
        if {$verb eq "start"} {
            catch {exec bash $script stop $dir}
        }
        return -options $opts $msg
    }
    if {$verb eq "start"} {
        source [file join $dir env.tcl]
        return [array get ::kt_standby]
    }
    return
}

# kt::manual_code --
#	The Tcl code of the manual's code sample that follows the comment line
#	'.\" code: name' in doc/kavrel.n, with the page's escapes undone.
proc kt::manual_code {name} {
    set f [open [file join $::kt::here .. doc kavrel.n]]
    set lines [split [read $f] \n]
    close $f
    set start [lsearch -exact $lines ".\\\" code: $name"]
    if {$start < 0} {
        error "no code sample \"$name\" in the manual"
    }
    set code {}
    set in 0
    foreach line [lrange $lines [expr {$start + 1}] end] {
        if {$line eq ".CS"} {
            set in 1
        } elseif {$line eq ".CE"} {
            break
        } elseif {$in} {
            lappend code [string map [list \\e \\ \\- - \\(lq \" \\(rq \" {\&} {}] $line]
        }
    }
    join $code \n
}
