# driver.tcl --
#
#	One fuzz batch, run in a child tclsh by fuzz.tcl:
#
#	    tclsh driver.tcl -library LIB -seed S -calls N -log FILE -dir DIR
#	                     ?-script FILE? ?-pace MS? ?-nomutate? ?-avoid LIST?
#	                     ?-stress NAME?
#
#	Logs and scripts are UTF-8 whatever the locale.
#
#	-pace MS waits MS milliseconds before each call (default 1 with
#	-script, else 0): a log runs faster than its batch did, since
#	nothing is generated between the calls, and without the pause the
#	answers of asynchronous queries come in at other points.
#
#	Loads the extension, generates N calls from seed S (or, with -script,
#	runs the fz::x lines of a call log instead), writes each call to the
#	log before it runs, and ends the batch with fz::teardown and exit, so
#	that leaks and faults at exit show too.  The last log line is then
#	"# FUZZ-DONE ...".  An error in the driver itself (not in a call)
#	prints "FUZZ-DRIVER-ERROR" and exits with status 3.

set here [file dirname [file normalize [info script]]]
array set opt {-library {} -seed 1 -calls 1000 -log {} -dir {} -script {} -nomutate 0 -avoid {} -pace {} -stress {}}
for {set k 0} {$k < [llength $argv]} {incr k} {
    set a [lindex $argv $k]
    if {$a eq "-nomutate"} {
        set opt(-nomutate) 1
    } elseif {[info exists opt($a)]} {
        set opt($a) [lindex $argv [incr k]]
    } else {
        puts stderr "FUZZ-DRIVER-ERROR: unknown option $a"
        exit 3
    }
}

proc driver_error {msg} {
    catch {puts $::fz::log "# FUZZ-DRIVER-ERROR [string map {\n { | }} $msg]"}
    catch {close $::fz::log}
    puts stderr "FUZZ-DRIVER-ERROR: $msg"
    exit 3
}

foreach k {-library -log -dir -script} {
    if {$opt($k) ne {}} {set opt($k) [file normalize $opt($k)]}
}
if {[catch {
    load $opt(-library) Kavrel
    source -encoding utf-8 [file join $here runtime.tcl]
    source -encoding utf-8 [file join $here gen.tcl]
    set tag fz[format %x $opt(-seed)]p[pid]
    fz::setup $opt(-dir) $opt(-library) [fz::serverinfo] $tag
    set fz::log [open $opt(-log) w]
    fconfigure $fz::log -buffering line -encoding utf-8
    puts $fz::log "# kavrel fuzz batch: seed $opt(-seed) calls $opt(-calls) tag $tag"
    g::init $opt(-seed) $tag
    if {$opt(-nomutate)} {set g::mutate 0}
    set g::avoid $opt(-avoid)
    set g::stress $opt(-stress)
    set fz::avoid $opt(-avoid)
} msg]} {
    driver_error "set-up: $::errorInfo"
}

# run_line --
#	Logs one call line and runs it.
proc run_line {line} {
    puts $::fz::log $line
    set t0 [clock milliseconds]
    if {[catch {eval $line} msg]} {
        driver_error "executing: $line: $::errorInfo"
    }
    set ms [expr {[clock milliseconds] - $t0}]
    if {$ms >= 500} {
        puts $::fz::log "# took $ms ms"
    }
}

if {$opt(-pace) eq {}} {
    set opt(-pace) [expr {$opt(-script) ne {} ? 1 : 0}]
}
set fz::pace $opt(-pace)
if {$opt(-script) ne {}} {
    if {[catch {
        set f [open $opt(-script)]
        fconfigure $f -encoding utf-8
        set text [read $f]
        close $f
    }]} {
        driver_error "reading the script: $::errorInfo"
    }
    set cmd {}
    foreach l [split $text \n] {
        append cmd $l \n
        if {![info complete $cmd]} {continue}
        set cmd [string trim $cmd]
        if {[string match "fz::x *" $cmd]} {
            run_line $cmd
        }
        set cmd {}
    }
} else {
    for {set k 0} {$k < $opt(-calls)} {incr k} {
        if {[catch {g::next} line]} {
            driver_error "generating call [expr {$k + 1}]: $::errorInfo"
        }
        lassign $line i words table index
        set l [list fz::x $i "list [join $words]"]
        if {$table ne {}} {
            lappend l $table $index
        }
        run_line $l
    }
    run_line {fz::x 0 {list fz::teardown}}
}
foreach l [fz::stats] {
    puts $fz::log "# stats $l"
}
puts $fz::log "# FUZZ-DONE calls $fz::calls errors $fz::failed bgerrors $fz::bgerrors"
close $fz::log
catch {puts "FUZZ-DONE calls $fz::calls"}
exit 0
