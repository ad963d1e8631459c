# all.tcl --
#
#	Runs every tests/*.test file, each in its own tclsh, outside CTest:
#	    KAVREL_BUILD_DIR=build tclsh tests/all.tcl ?tcltest options?
#	Starts a throwaway server for the run unless one is named.

package require Tcl 8.6
package require tcltest 2.2
set here [file dirname [file normalize [info script]]]
set state ""
if {![info exists ::env(KAVREL_TEST_STATE)]} {
    set state [file join [pwd] kavrel-test-state-[pid]]
    exec bash [file join $here pgserver.sh] start $state >@ stdout 2>@ stderr
    set ::env(KAVREL_TEST_STATE) $state
}
set code [catch {
    ::tcltest::configure -testdir $here -singleproc 0 {*}$argv
    ::tcltest::runAllTests
} msg]
if {$state ne ""} {
    exec bash [file join $here pgserver.sh] stop $state >@ stdout 2>@ stderr
    file delete -force $state
}
if {$code} {
    puts stderr $msg
    exit 1
}
