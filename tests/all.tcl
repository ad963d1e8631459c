# all.tcl --
#
#	Runs every tests/*.test file (or those named), each in its own tclsh
#	of the kind that runs this file, outside CTest:
#	    KAVREL_BUILD_DIR=build tclsh tests/all.tcl ?-noserver? ?file.test ...?
#	Starts a throwaway server for the run unless one is named, and exits
#	non-zero when any file fails.  -noserver (or KAVREL_NO_SERVER=1) runs
#	without a server: only the tests that need none.

set here [file dirname [file normalize [info script]]]
if {[lindex $argv 0] eq "-noserver"} {
    set ::env(KAVREL_NO_SERVER) 1
    set argv [lrange $argv 1 end]
}
# The files run under this tclsh (run-test.sh would take the one on PATH).
if {![info exists ::env(KAVREL_TCLSH)]} {
    set ::env(KAVREL_TCLSH) [info nameofexecutable]
}
set state ""
if {![info exists ::env(KAVREL_TEST_STATE)]} {
    set state [file join [pwd] kavrel-test-state-[pid]]
    exec bash [file join $here pgserver.sh] start $state >@ stdout 2>@ stderr
    set ::env(KAVREL_TEST_STATE) $state
}
set files $argv
if {[llength $files] == 0} {
    set files [lsort [glob -directory $here *.test]]
}
set passed 0
set failed {}
try {
    foreach file $files {
        if {[file pathtype $file] ne "absolute" && ![file exists $file]} {
            set file [file join $here $file]
        }
        set code [catch {
            exec bash [file join $here run-test.sh] $file >@ stdout 2>@ stderr
        }]
        if {$code} {
            lappend failed [file tail $file]
        } else {
            incr passed
        }
    }
} finally {
    if {$state ne ""} {
        exec bash [file join $here pgserver.sh] stop $state >@ stdout 2>@ stderr
        file delete -force $state
    }
}
if {[llength $failed]} {
    puts "failed files: [join $failed {, }]"
}
puts "files: $passed passed, [llength $failed] failed"
exit [expr {[llength $failed] > 0}]
