# valgrind-summary.tcl --
#
#	Summarises a run of scripts/valgrind.sh:
#	    tclsh valgrind-summary.tcl LOGDIR FILE.test ...
#	For each test file: its exit status and time, the tests passed and
#	failed (from tcltest's last line), memcheck's errors by kind, and the
#	definite leaks, all and those with the extension in their stack, over
#	the logs of the file's tclsh and of its child tclsh processes, and the
#	suppressions that memcheck applied (it reports them with -s).  Prints
#	every error and extension leak in full after the table.  Exits 1 when a
#	file failed or memcheck found an error or a definite leak.

lassign $argv logs
set files [lrange $argv 1 end]

# The records of one memcheck log: a list of {kind text} pairs, one per
# error or definite-leak record, the log's error count, and the
# suppressions used (a dictionary: name -> times).  With -s memcheck lists
# the errors once more after the first ERROR SUMMARY; those are skipped.
proc records {log} {
    set f [open $log]
    set lines [split [read $f] \n]
    close $f
    set out {}
    set current {}
    set count 0
    set summaries 0
    set used [dict create]
    foreach line $lines {
        if {[regexp {^--\d+-- used_suppression:\s+(\d+) (\S+)} $line -> times name]} {
            dict incr used $name $times
            continue
        }
        if {![regexp {^==\d+== ?(.*)$} $line -> text]} {
            continue
        }
        if {[regexp {ERROR SUMMARY: (\d+) errors} $text -> n]} {
            set count $n
            incr summaries
            continue
        }
        if {$summaries > 0} {
            continue
        }
        if {$text eq ""} {
            if {$current ne ""} {
                lappend out $current
                set current {}
            }
            continue
        }
        if {$current ne ""} {
            lset current 1 "[lindex $current 1]\n$text"
            continue
        }
        foreach {pattern kind} {
            {^Invalid (read|write)}                 invalid
            {^Invalid free|^Mismatched free}        free
            {^Conditional jump|^Use of uninitialised|^Syscall param} uninit
            {^Source and destination overlap}       overlap
            {^Argument .* of function}              argument
            {definitely lost in loss record}        leak
        } {
            if {[regexp $pattern $text]} {
                set current [list $kind $text]
                break
            }
        }
    }
    if {$current ne ""} {
        lappend out $current
    }
    list $out $count $used
}

# Whether a record's stack passes through the extension.
proc ours {text} {
    regexp {libkavrel|kavrel[A-Za-z]*\.(cpp|h)} $text
}

set status 0
set details {}
set allUsed [dict create]
puts [format "%-14s %5s %6s %7s %7s %7s %7s %7s %9s  %s" file exit time passed failed \
          errors invalid leaks "ext.leaks" "suppressed"]
foreach file $files {
    set name [file rootname [file tail $file]]
    set exit ? ; set secs ?
    if {[file exists [file join $logs $name.status]]} {
        set f [open [file join $logs $name.status]]
        lassign [read $f] exit secs
        close $f
    }
    set passed ? ; set failed ?
    if {[file exists [file join $logs $name.out]]} {
        set f [open [file join $logs $name.out]]
        set out [read $f]
        close $f
        regexp {Total\s+\d+\s+Passed\s+(\d+)\s+Skipped\s+\d+\s+Failed\s+(\d+)} $out -> passed failed
    }
    set errors 0 ; set invalid 0 ; set leaks 0 ; set extleaks 0
    set used [dict create]
    set logfiles [glob -nocomplain -directory $logs $name.*.log]
    foreach log [lsort $logfiles] {
        lassign [records $log] recs count logUsed
        incr errors $count
        dict for {sup times} $logUsed {
            dict incr used $sup $times
            dict incr allUsed $sup $times
        }
        foreach rec $recs {
            lassign $rec kind text
            switch $kind {
                leak {
                    incr leaks
                    if {[ours $text]} {
                        incr extleaks
                    }
                }
                invalid {
                    incr invalid
                }
            }
            lappend details "--- [file tail $log] ([expr {[ours $text] ? {extension} : {elsewhere}}]):\n$text"
        }
    }
    if {$exit ne "0" || $errors > 0 || $failed ne "0"} {
        set status 1
    }
    set usedText [join [lmap {sup times} $used {string cat $sup " x" $times}] ", "]
    puts [format "%-14s %5s %5ss %7s %7s %7s %7s %7s %9s  %s" $name $exit $secs $passed $failed \
              $errors $invalid $leaks $extleaks [expr {$usedText eq "" ? "-" : $usedText}]]
}
puts "\nSuppressions used (tests/valgrind.supp), over all logs:"
if {[dict size $allUsed] == 0} {
    puts "    none"
}
dict for {sup times} $allUsed {
    puts "    $sup: $times"
}
if {[llength $details]} {
    puts "\nRecords (errors and definite leaks):"
    puts [join $details \n\n]
}
puts [expr {$status ? "valgrind: FAILED (see above and $logs)" : "valgrind: clean"}]
exit $status
