# fuzz.tcl --
#
#	Runs fuzz batches of the extension in child processes and judges
#	them.  Each batch is one child tclsh (driver.tcl) with one seed: it
#	makes a number of calls, logs each before it runs, and exits.  A
#	batch fails when the child dies of a signal, hangs (no new call for
#	-stall seconds: a backtrace is taken with gdb when there is one, then
#	the child is killed), reports an AddressSanitizer, LeakSanitizer or
#	UndefinedBehaviorSanitizer error, panics, raises an error no call
#	may raise ("internal error in Kavrel"), or exits otherwise than
#	the driver does at the end.  An error of the driver itself is kept
#	apart ("driver"), so that it is not taken for a fault of the
#	extension.  Batch seeds are -seed, -seed+1, ..., so a seed range
#	and a batch size name a run.
#
#	    tclsh tests/fuzz/fuzz.tcl ?option value ...?
#
#	-library FILE   the libkavrel to load (default: KAVREL_BUILD_DIR or
#	                build/, then libkavrel.so in it, libtcl9kavrel*.so
#	                under Tcl 9)
#	-sanitize 0|1   preload the sanitizer runtimes into the children
#	                (default: what the build directory's CMakeCache says)
#	-seed S         first batch seed (1)
#	-calls N        calls in all (10000)
#	-batch N        calls per batch (2000)
#	-jobs J         batches run in parallel (number of cores - 2)
#	-stall SECS     seconds without a new call that make a hang (30)
#	-out DIR        where failing batches are kept (fuzz-out)
#	-avoid LIST     known faults to steer clear of (see gen.tcl)
#	-stress NAME    weight the generator towards a part: "streams"
#	                (kavrel::stream, kavrel::sendstream, coroutines),
#	                "copyrows" (kavrel::copyin, kavrel::copyout) or
#	                "pipeline" (kavrel::pipeline, both modes)
#	-progress SECS  seconds between progress lines (10; 0: none)
#	-replay SEED    run the one batch SEED and print its call log
#	-script FILE    run the fz::x lines of FILE (a call log or a
#	                reproducer) as one batch
#	-shrink DIR     shrink the failure kept in DIR (by a run) to
#	                DIR/repro.tcl, a script that runs on its own
#	-wrapper WORDS  a command line the children run under (valgrind
#	                ...), before their tclsh
#
#	The server is the one KAVREL_CONNINFO (a connection string or URI;
#	the older name KAVREL_TEST_CONNINFO is read too) or libpq's PG*
#	environment names.  Exit status: 0 when every batch passed,
#	1 when an extension fault was found, 2 for driver errors only.

package require Tcl 8.6-

namespace eval fuzz {
    variable here [file dirname [file normalize [info script]]]
    variable top [file dirname [file dirname $here]]
    variable cfg
    array set cfg {
        -library {} -sanitize {} -seed 1 -calls 10000 -batch 2000 -jobs {}
        -stall 30 -out fuzz-out -avoid {} -stress {} -progress 10 -replay {}
        -script {} -shrink {} -keep 0 -wrapper {}
    }
    variable jobs;  array set jobs {}	;# running children by id
    variable serial 0
    variable results {}			;# one dict per finished batch
    variable wake 0
}

# fuzz::configure --
#	Reads options; fills in the library, sanitizer and parallelism
#	defaults.
proc fuzz::configure {argv} {
    variable cfg
    variable top
    foreach {k v} $argv {
        if {![info exists cfg($k)]} {
            return -code error "unknown option \"$k\": must be one of [join [lsort [array names cfg]] {, }]"
        }
        set cfg($k) $v
    }
    if {$cfg(-library) eq {}} {
        if {[info exists ::env(KAVREL_BUILD_DIR)]} {
            set b $::env(KAVREL_BUILD_DIR)
        } else {
            set b [file join $top build]
        }
        set cfg(-library) [file join $b libkavrel[info sharedlibextension]]
        if {[package vsatisfies [package provide Tcl] 9-]} {
            # A build for Tcl 9 names its library libtcl9kavrel<version>.
            set cfg(-library) [lindex [glob -nocomplain -directory $b \
                libtcl9kavrel*[info sharedlibextension]] 0]
        }
    }
    set cfg(-library) [file normalize $cfg(-library)]
    if {![file exists $cfg(-library)]} {
        return -code error "no library $cfg(-library): build it first"
    }
    if {$cfg(-sanitize) eq {}} {
        set cfg(-sanitize) 0
        set cache [file join [file dirname $cfg(-library)] CMakeCache.txt]
        if {[file exists $cache]} {
            set f [open $cache]
            set cfg(-sanitize) [regexp -line {^KAVREL_SANITIZE:[A-Z]+=(ON|1|TRUE|YES)$} [read $f]]
            close $f
        }
    }
    if {$cfg(-jobs) eq {}} {
        set n 4
        catch {set n [exec nproc]}
        set cfg(-jobs) [expr {max(1, $n - 2)}]
    }
    file mkdir $cfg(-out)
    set cfg(-out) [file normalize $cfg(-out)]
    if {![llength [after info]] || "fuzz::watch" ni [lmap a [after info] {lindex [after info $a] 0}]} {
        after 1000 fuzz::watch
    }
}

# fuzz::childenv --
#	The environment assignments (for env(1)) of a child.
proc fuzz::childenv {} {
    variable cfg
    variable here
    if {!$cfg(-sanitize)} {
        return {-u LD_PRELOAD}
    }
    set cxx g++
    if {[info exists ::env(CXX)]} {set cxx $::env(CXX)}
    set asan [exec $cxx -print-file-name=libasan.so]
    set ubsan [exec $cxx -print-file-name=libubsan.so]
    set supp [file join [file dirname $here] lsan.supp]
    list LD_PRELOAD=$asan\ $ubsan \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=66:detect_odr_violation=0:allocator_may_return_null=1:handle_abort=1 \
        LSAN_OPTIONS=suppressions=$supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# fuzz::launch --
#	Starts one child: a generated batch (seed) or a script.  Returns the
#	job id; fuzz::finished is called with its verdict.
proc fuzz::launch {seed {script {}} {stall {}} {onDone {}}} {
    variable cfg
    variable jobs
    variable serial
    variable here
    if {$stall eq {}} {set stall $cfg(-stall)}
    set id [incr serial]
    set dir [file join $cfg(-out) run-[pid]-$id]
    file delete -force $dir
    file mkdir $dir
    set cmd [list env {*}[childenv] {*}$cfg(-wrapper) [info nameofexecutable] \
                 [file join $here driver.tcl] -library $cfg(-library) \
                 -seed $seed -calls $cfg(-batch) -log [file join $dir log.tcl] \
                 -dir [file join $dir tmp]]
    if {$cfg(-avoid) ne {}} {lappend cmd -avoid $cfg(-avoid)}
    if {$cfg(-stress) ne {}} {lappend cmd -stress $cfg(-stress)}
    if {$script ne {}} {lappend cmd -script $script}
    set ch [open |[concat $cmd [list 2> [file join $dir stderr] < /dev/null]] r]
    fconfigure $ch -blocking 0
    set now [clock milliseconds]
    set jobs($id) [dict create id $id seed $seed dir $dir ch $ch pid [lindex [pid $ch] end] \
                       start $now size -1 changed $now out {} hung 0 stall $stall \
                       script $script onDone $onDone]
    fileevent $ch readable [list fuzz::readable $id]
    return $id
}

proc fuzz::readable {id} {
    variable jobs
    set ch [dict get $jobs($id) ch]
    dict append jobs($id) out [read $ch]
    if {![eof $ch]} {
        return
    }
    fconfigure $ch -blocking 1
    set status {exit 0}
    if {[catch {close $ch} msg opts]} {
        set ec [dict get $opts -errorcode]
        switch -- [lindex $ec 0] {
            CHILDSTATUS {set status [list exit [lindex $ec 2]]}
            CHILDKILLED {set status [list signal [lindex $ec 2]]}
            default {set status [list exit 0]}
        }
    }
    set job $jobs($id)
    unset jobs($id)
    set verdict [judge $job $status]
    set cb [dict get $job onDone]
    if {$cb ne {}} {
        {*}$cb $verdict
    }
    incr ::fuzz::wake
}

# fuzz::watch --
#	Once a second: finds children that made no call for their stall
#	time, takes a backtrace and kills them.
proc fuzz::watch {} {
    variable jobs
    set now [clock milliseconds]
    foreach id [array names jobs] {
        set job $jobs($id)
        if {[dict get $job hung]} continue
        set log [file join [dict get $job dir] log.tcl]
        set size [expr {[file exists $log] ? [file size $log] : 0}]
        if {$size != [dict get $job size]} {
            dict set jobs($id) size $size
            dict set jobs($id) changed $now
            continue
        }
        if {$now - [dict get $job changed] > 1000 * [dict get $job stall]} {
            dict set jobs($id) hung 1
            set pid [dict get $job pid]
            set bt [file join [dict get $job dir] backtrace]
            if {[auto_execok gdb] ne {}} {
                catch {exec timeout 60 gdb -p $pid -batch -nx \
                           -ex {thread apply all bt} > $bt 2>@1}
            }
            catch {exec kill -KILL $pid}
        }
    }
    after 1000 fuzz::watch
}

# fuzz::readtext --
#	A file's text (UTF-8, as the driver writes its logs), at most the
#	first and the last few megabytes.
proc fuzz::readtext {file} {
    if {![file exists $file]} {return {}}
    set f [open $file]
    fconfigure $f -encoding utf-8
    set size [file size $file]
    if {$size > 8000000} {
        set text [read $f 2000000]
        seek $f -4000000 end
        append text "\n...\n" [read $f]
    } else {
        set text [read $f]
    }
    close $f
    return $text
}

# fuzz::interesting --
#	stderr without the server messages that libpq's default notice
#	processor and the notice commands print.
proc fuzz::interesting {text} {
    set out {}
    set skip 0
    foreach line [split $text \n] {
        if {[regexp {^(NOTICE|WARNING|DEBUG|CONTEXT|DETAIL|HINT|LOG|INFO|FATAL|ERROR|PANIC):  } $line]} {
            set skip 1
            continue
        }
        if {$skip && ([string match "\t*" $line] || [string match "  *" $line])} {
            continue
        }
        set skip 0
        if {[string trim $line] ne {}} {lappend out $line}
    }
    return $out
}

# fuzz::judge --
#	The verdict on a finished child: a dict with seed, class (ok, hang,
#	asan, leak, ubsan, crash, odd, driver, exit, incomplete), signature,
#	detail, calls, dir, status.  "odd" is an error that no call may
#	raise (fz::odd in runtime.tcl).
proc fuzz::judge {job status} {
    set dir [dict get $job dir]
    set err [readtext [file join $dir stderr]]
    set logtext [readtext [file join $dir log.tcl]]
    set calls [regexp -all -line {^fz::x } $logtext]
    set done [regexp -line {^# FUZZ-DONE} $logtext]
    set frame {}
    set class ok
    set detail {}
    if {[dict get $job hung]} {
        set class hang
        set bt [readtext [file join $dir backtrace]]
        set detail [join [lrange [regexp -all -inline -line {^#\d+ .*$} $bt] 0 12] \n]
        regexp {in ([^\s(]+) \([^\n]*\) at \S*generic/} $bt -> frame
    } elseif {[regexp {ERROR: AddressSanitizer: ([\w-]+)} $err -> what]} {
        set class asan
        set detail $what
    } elseif {[regexp {ERROR: LeakSanitizer: ([\w -]+)} $err -> what]} {
        set class leak
        set detail $what
    } elseif {[regexp {runtime error: ([^\n]*)} $err -> what]} {
        set class ubsan
        set detail $what
    } elseif {[lindex $status 0] eq "signal"} {
        set class crash
        set detail [lindex $status 1]
    } elseif {[regexp {FUZZ-ODD: ([^\n]*)} $err -> what]} {
        set class odd
        set detail $what
    } elseif {[regexp {FUZZ-DRIVER-ERROR: ([^\n]*)} $err -> what]
              || [lindex $status 1] == 3} {
        set class driver
        if {[info exists what]} {set detail $what}
    } elseif {[lindex $status 1] != 0} {
        set class exit
        set detail "exit status [lindex $status 1]"
    } elseif {!$done} {
        set class incomplete
    }
    if {$class in {asan leak ubsan}} {
        # The first frame in the extension's sources.
        regexp {#\d+ 0x[0-9a-f]+ in ([^\n]+?) /\S*generic/kavrel} $err -> frame
    }
    if {$class in {crash asan}} {
        # A Tcl panic prints its message, then aborts.
        set lines [interesting $err]
        set k [lsearch -regexp $lines {AddressSanitizer:DEADLYSIGNAL|^=+$|ERROR: AddressSanitizer}]
        if {$k > 0} {
            set panic [lindex $lines $k-1]
        } elseif {$k < 0 && [llength $lines]} {
            set panic [lindex $lines end]
        }
        if {[info exists panic] && ![string match *FUZZ* $panic]
                && ![string match *AddressSanitizer* $panic]} {
            append detail " (panic: $panic)"
            if {$frame eq {}} {
                # The message without its addresses and bytes.
                set frame [join [lmap w [split $panic] {
                    expr {[regexp {[0-9]} $w] ? [continue] : $w}}] _]
            }
        }
    }
    switch -- $class {
        odd {set signature "odd [string range $detail 0 60]"}
        hang - crash - driver - exit - incomplete - ok {
            set signature [string trim "$class $frame"]
            if {$class eq "crash"} {set signature [string trim "$class $detail $frame"]}
        }
        default {set signature [string trim "$class [lindex $detail 0] $frame"]}
    }
    if {$class eq "crash"} {
        set signature [string trim "crash [lindex $status 1] $frame"]
    }
    dict create seed [dict get $job seed] class $class detail $detail \
        signature $signature frame $frame calls $calls dir $dir status $status \
        stderr [join [lrange [interesting $err] 0 60] \n] \
        script [dict get $job script]
}

# fuzz::keep --
#	Moves a failing batch's directory into -out/seed-S and writes its
#	summary; deletes the directory of a passing one.
proc fuzz::keep {v} {
    variable cfg
    set dir [dict get $v dir]
    if {[dict get $v class] eq "ok" && !$cfg(-keep)} {
        file delete -force $dir
        return $v
    }
    set dest [file join $cfg(-out) seed-[dict get $v seed]]
    set k 0
    while {[file exists $dest]} {
        set dest [file join $cfg(-out) seed-[dict get $v seed].[incr k]]
    }
    file rename $dir $dest
    file delete -force [file join $dest tmp]
    dict set v dir $dest
    set f [open [file join $dest summary] w]
    foreach key {seed class signature detail calls status} {
        puts $f [list $key [dict get $v $key]]
    }
    puts $f [list batch $cfg(-batch)]
    puts $f [list library $cfg(-library)]
    puts $f [list avoid $cfg(-avoid)]
    puts $f [list stress $cfg(-stress)]
    close $f
    return $v
}

# fuzz::report --
#	A failure in a few lines: seed, class, detail, the last calls.
proc fuzz::report {v {tail 15}} {
    set out "seed [dict get $v seed]: [dict get $v signature] -- [dict get $v detail]\n"
    append out "  kept in [dict get $v dir] (after [dict get $v calls] calls)\n"
    set log [file join [dict get $v dir] log.tcl]
    if {[file exists $log]} {
        set lines [split [string trimright [readtext $log] \n] \n]
        append out "  last calls:\n"
        foreach l [lrange $lines end-[expr {$tail - 1}] end] {
            if {[string length $l] > 300} {set l "[string range $l 0 296]..."}
            append out "    $l\n"
        }
    }
    if {[dict get $v stderr] ne {}} {
        append out "  stderr:\n"
        foreach l [lrange [split [dict get $v stderr] \n] 0 30] {
            append out "    $l\n"
        }
    }
    return $out
}

# fuzz::run --
#	Runs batches -seed ... until -calls calls are made.  Returns a dict:
#	calls, batches, seconds, first, last (seeds), failures and
#	driverErrors (lists of verdicts).
proc fuzz::run {} {
    variable cfg
    variable jobs
    variable results
    set results {}
    set nbatches [expr {($cfg(-calls) + $cfg(-batch) - 1) / $cfg(-batch)}]
    set first $cfg(-seed)
    set last [expr {$first + $nbatches - 1}]
    set start [clock milliseconds]
    set lastProgress $start
    set seed $first
    puts "fuzz: seeds $first..$last, $cfg(-batch) calls per batch, $cfg(-jobs) in parallel,\
          library $cfg(-library)[expr {$cfg(-sanitize) ? " (sanitizers)" : ""}]"
    flush stdout
    while {1} {
        while {[array size jobs] < $cfg(-jobs) && $seed <= $last} {
            launch $seed {} {} [list fuzz::collect]
            incr seed
        }
        if {![array size jobs]} break
        vwait ::fuzz::wake
        set now [clock milliseconds]
        if {$cfg(-progress) > 0 && $now - $lastProgress > 1000 * $cfg(-progress)} {
            set lastProgress $now
            progress $start
        }
    }
    set calls 0
    set failures {}
    set driver {}
    foreach v $results {
        incr calls [dict get $v calls]
        switch -- [dict get $v class] {
            ok {}
            driver {lappend driver $v}
            default {lappend failures $v}
        }
    }
    dict create calls $calls batches [llength $results] \
        seconds [expr {([clock milliseconds] - $start) / 1000.0}] \
        first $first last $last failures $failures driverErrors $driver
}

proc fuzz::collect {v} {
    variable results
    set v [keep $v]
    lappend results $v
    if {[dict get $v class] ne "ok"} {
        puts "fuzz: FAIL [report $v 8]"
        flush stdout
    }
}

proc fuzz::progress {start} {
    variable results
    variable cfg
    set calls 0
    set fails 0
    foreach v $results {
        incr calls [dict get $v calls]
        if {[dict get $v class] ne "ok"} {incr fails}
    }
    set secs [expr {max(0.001, ([clock milliseconds] - $start) / 1000.0)}]
    puts [format "fuzz: %d batches done, %d calls, %.0f calls/s, %d failed, %.0fs" \
              [llength $results] $calls [expr {$calls / $secs}] $fails $secs]
    flush stdout
}

# fuzz::summary --
#	The closing lines of a run.
proc fuzz::summary {r} {
    set out [format "fuzz: %d calls in %d batches (seeds %d..%d) in %.1fs, %.0f calls/s\n" \
                 [dict get $r calls] [dict get $r batches] [dict get $r first] \
                 [dict get $r last] [dict get $r seconds] \
                 [expr {[dict get $r calls] / max(0.001, [dict get $r seconds])}]]
    set f [dict get $r failures]
    append out "fuzz: [llength $f] failing batches"
    if {[llength $f]} {
        append out ":"
        foreach v $f {
            append out "\n  seed [dict get $v seed]: [dict get $v signature] ([dict get $v dir])"
        }
    }
    append out \n
    set d [dict get $r driverErrors]
    if {[llength $d]} {
        append out "fuzz: [llength $d] driver errors (faults of the fuzzer, not of the extension):"
        foreach v $d {
            append out "\n  seed [dict get $v seed]: [dict get $v detail] ([dict get $v dir])"
        }
        append out \n
    }
    return $out
}

# fuzz::runone --
#	Runs one child to its end and returns its verdict (not kept).
proc fuzz::runone {seed {script {}} {stall {}}} {
    variable one
    set id [launch $seed $script $stall [list set ::fuzz::one]]
    vwait ::fuzz::one
    return $one
}

# fuzz::replay --
#	Runs batch seed again, keeps it, and returns its verdict and log.
proc fuzz::replay {seed} {
    set v [keep [runone $seed]]
    return $v
}

# ---------------------------------------------------------------------
# Shrinking
# ---------------------------------------------------------------------

# fuzz::loglines --
#	The fz::x commands of a log or reproducer.
proc fuzz::loglines {file} {
    set out {}
    set cmd {}
    foreach l [split [readtext $file] \n] {
        append cmd $l \n
        if {![info complete $cmd]} continue
        set cmd [string trim $cmd]
        if {[string match "fz::x *" $cmd]} {lappend out $cmd}
        set cmd {}
    }
    return $out
}

# fuzz::attempt --
#	Starts a child on a candidate list of lines; calls back with 1 when
#	it fails the same way as the original.
proc fuzz::attempt {lines want stall cb} {
    variable cfg
    variable serial
    set file [file join $cfg(-out) cand-[pid]-[incr serial].tcl]
    set f [open $file w]
    fconfigure $f -encoding utf-8
    puts $f [join $lines \n]
    close $f
    launch 0 $file $stall [list fuzz::attempted $file $want $cb]
}

proc fuzz::attempted {file want cb v} {
    file delete $file
    file delete -force [dict get $v dir]
    {*}$cb [expr {[dict get $v signature] eq $want}]
}

# fuzz::trymany --
#	Runs the candidates (lists of lines) in parallel; returns the index
#	of the first (in list order) that fails the same way, or -1.
proc fuzz::trymany {cands want stall} {
    variable cfg
    variable tm
    array unset tm
    set tm(done) 0
    set n [llength $cands]
    set next 0
    set best -1
    while {1} {
        while {$next < $n && $next - $tm(done) < $cfg(-jobs)
               && ($best < 0 || $next < $best)} {
            attempt [lindex $cands $next] $want $stall [list fuzz::tried $next]
            incr next
        }
        if {$next == $tm(done)} break
        vwait ::fuzz::tm(done)
        foreach k [array names tm ok,*] {
            set idx [lindex [split $k ,] 1]
            if {$tm($k) && ($best < 0 || $idx < $best)} {set best $idx}
        }
        if {$best >= 0} {
            # Done when every candidate before the best one has answered.
            set open 0
            for {set k 0} {$k < $best} {incr k} {
                if {![info exists tm(ok,$k)]} {set open 1; break}
            }
            if {!$open} break
        }
    }
    # Let the children still running finish.
    while {$next > $tm(done)} {
        vwait ::fuzz::tm(done)
    }
    return $best
}

proc fuzz::tried {idx ok} {
    variable tm
    set tm(ok,$idx) $ok
    incr tm(done)
}

# fuzz::ddmin --
#	Delta debugging over the lines: the smallest list found that still
#	fails with the same signature.
proc fuzz::ddmin {lines want stall} {
    set n 2
    while {[llength $lines] >= 2} {
        set len [llength $lines]
        set size [expr {($len + $n - 1) / $n}]
        set cands {}
        for {set k 0} {$k < $len} {incr k $size} {
            lappend cands [lreplace $lines $k [expr {$k + $size - 1}]]
        }
        set hit [trymany $cands $want $stall]
        if {$hit >= 0} {
            set lines [lindex $cands $hit]
            set n [expr {max($n - 1, 2)}]
            puts "fuzz: shrink: [llength $lines] lines"
            flush stdout
            continue
        }
        if {$n >= $len} break
        set n [expr {min($len, 2 * $n)}]
    }
    return $lines
}

# fuzz::shrink --
#	Shrinks the failure kept in dir; writes dir/repro.tcl and returns
#	its path.
proc fuzz::shrink {dir} {
    variable cfg
    set f [open [file join $dir summary]]
    set summary [read $f]
    close $f
    set want [dict get $summary signature]
    set lines [loglines [file join $dir log.tcl]]
    set stall [expr {[string match hang* $want] ? min($cfg(-stall), 8) : $cfg(-stall)}]
    puts "fuzz: shrinking $dir ($want, [llength $lines] lines)"
    flush stdout
    # First make sure it fails again from its own log.
    set hit [trymany [list $lines] $want $stall]
    if {$hit < 0} {
        return -code error "the log of $dir does not fail again with \"$want\""
    }
    set lines [ddmin $lines $want $stall]
    # How reliably does the result fail?
    set ok 0
    for {set k 0} {$k < 3} {incr k} {
        if {[trymany [list $lines] $want $stall] == 0} {incr ok}
    }
    set repro [file join $dir repro.tcl]
    writerepro $repro $lines $summary $ok
    puts "fuzz: [llength $lines] lines, failing in $ok of 3 runs: $repro"
    return $repro
}

# fuzz::writerepro --
#	A reproducer that runs without the fuzz directory:
#	    tclsh -encoding utf-8 repro.tcl /path/to/libkavrel.so
proc fuzz::writerepro {file lines summary ok} {
    variable here
    set f [open [file join $here runtime.tcl]]
    fconfigure $f -encoding utf-8
    set runtime [read $f]
    close $f
    set out [open $file w]
    fconfigure $out -encoding utf-8
    puts $out "# Kavrel fuzz reproducer: [dict get $summary signature]"
    puts $out "# seed [dict get $summary seed], batch [dict get $summary batch]: [dict get $summary detail]"
    puts $out "# [llength $lines] calls; failed again in $ok of 3 runs."
    puts $out "#"
    puts $out "# Run against the server that KAVREL_CONNINFO or PG* names:"
    puts $out "#     tclsh -encoding utf-8 repro.tcl /path/to/libkavrel.so"
    puts $out "# In a sanitizer build preload the runtimes, as tests/run-test.sh does:"
    puts $out "#     LD_PRELOAD=\"\$(g++ -print-file-name=libasan.so) \$(g++ -print-file-name=libubsan.so)\" tclsh -encoding utf-8 repro.tcl build-asan/libkavrel.so"
    puts $out "#"
    puts $out "# Each fz::x line is one call: interpreter index (0 is the main one),"
    puts $out "# the words (\$C(n) connection n, \$R(n) result n, ...; see below)."
    puts $out ""
    puts $out {set lib [file normalize [lindex $argv 0]]}
    puts $out {load $lib Kavrel}
    puts $out $runtime
    puts $out {fz::setup [file join /tmp kavrel-repro-[pid]] $lib [fz::serverinfo] fzrepro[pid]}
    puts $out "# Each call waits this long first, as the shrinker's runs did."
    puts $out {set fz::pace 1}
    puts $out ""
    puts $out [join $lines \n]
    puts $out ""
    puts $out {cd /; file delete -force $fz::T}
    puts $out {exit 0}
    close $out
}

# ---------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------

proc fuzz::main {argv} {
    variable cfg
    configure $argv
    if {$cfg(-shrink) ne {}} {
        shrink [file normalize $cfg(-shrink)]
        return 0
    }
    if {$cfg(-script) ne {}} {
        set v [keep [runone 0 [file normalize $cfg(-script)]]]
        puts "fuzz: [dict get $v signature] -- [dict get $v detail] ([dict get $v calls] calls)"
        if {[dict get $v class] ne "ok"} {puts [report $v 20]}
        return [expr {[dict get $v class] eq "ok" ? 0 : 1}]
    }
    if {$cfg(-replay) ne {}} {
        set cfg(-keep) 1
        set v [replay $cfg(-replay)]
        puts "fuzz: seed $cfg(-replay) ($cfg(-batch) calls per batch):\
              [dict get $v signature] -- [dict get $v detail]"
        puts "fuzz: call log [file join [dict get $v dir] log.tcl]:"
        puts [readtext [file join [dict get $v dir] log.tcl]]
        if {[dict get $v class] ne "ok"} {puts [report $v 20]}
        return [expr {[dict get $v class] eq "ok" ? 0 : 1}]
    }
    set r [run]
    puts [summary $r]
    if {[llength [dict get $r failures]]} {return 1}
    if {[llength [dict get $r driverErrors]]} {return 2}
    return 0
}

if {[info exists ::argv0] && [file normalize $::argv0] eq [file normalize [info script]]} {
    exit [fuzz::main $::argv]
}
