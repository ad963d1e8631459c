# runtime.tcl --
#
#	The executing half of the fuzz driver, and everything a call log needs
#	to run again on its own: the call executor fz::x, the symbolic handle
#	tables, and the helpers that generated calls use (large values, near
#	misses of handle names, event servicing, child interpreters).
#
#	A call log is a Tcl script of lines
#
#	    fz::x INTERP EXPR ?TABLE INDEX?
#
#	INTERP is an index into fz::I (0 is the main interpreter).  EXPR is a
#	script evaluated in namespace ::fz that returns the words of the call;
#	it names handles symbolically ($C(3) is the third connection of the
#	batch, $R(12) a result handle, $O(2) a large object, $F(1) a large
#	object descriptor, $P(3) a backend pid), so that a log replays with
#	whatever socket numbers the replay gets.  With TABLE INDEX, a
#	successful call stores its result in fz::TABLE(INDEX).
#
#	A shrunk reproducer is this file followed by the lines that are left.

namespace eval fz {
    variable C;  array set C {}	;# connections
    variable R;  array set R {}	;# result handles
    variable O;  array set O {}	;# large object OIDs
    variable F;  array set F {}	;# large object descriptors
    variable P;  array set P {}	;# backend pids
    variable V;  array set V {}	;# other values (file channels)
    variable I;  array set I {0 {}}	;# interpreters; 0 is this one
    variable calls 0		;# calls executed
    variable failed 0		;# calls that raised an error
    variable bgerrors 0		;# background errors reported
    variable lastCode 0		;# completion code of the last call
    variable lastResult {}	;# its result
    variable blobs;  array set blobs {}
    variable rowcache;  array set rowcache {}	;# see fz::crows
    variable pipecache;  array set pipecache {}	;# see fz::prows
    variable tick 0
    variable serviceDepth 0
    variable fresh 1		;# no service yet in this call (fz::service)
    # Set by the driver (or by the header of a reproducer).
    variable lib {}		;# path of libkavrel
    variable T {}		;# private temporary directory of the batch
    variable CI {}		;# base connection string of the fuzz server
    variable tag fz		;# unique prefix of notification names
    variable log {}		;# channel the driver logs to, if any
    variable avoid {}		;# known faults to steer clear of (gen.tcl)
    variable pace 0		;# milliseconds to wait before each call
    variable bound;  array set bound {}	;# see fz::notebound
    variable outcome;  array set outcome {}	;# see fz::stats
}

# fz::x --
#
#	Executes one logged call.
#
# Results:
#	None; fz::lastCode and fz::lastResult hold the outcome (an EXPR that
#	cannot be resolved any more, as after shrinking, gives code -1).
#
# Side effects:
#	Whatever the call does; with a table and index, stores the result.

proc fz::x {i expr args} {
    variable calls
    variable lastCode
    variable lastResult
    variable failed
    variable pace
    incr calls
    set ::fz::fresh 1
    if {$pace > 0} {
        after $pace
    }
    if {![info exists ::fz::I($i)]
            || ($i != 0 && ![interp exists $::fz::I($i)])} {
        set lastCode -1
        set lastResult "no interpreter $i"
        return
    }
    set path $::fz::I($i)
    if {[catch {namespace eval ::fz $expr} words]} {
        set lastCode -1
        set lastResult $words
        return
    }
    if {$i != 0 && "kid-bindings" in $::fz::avoid} {
        notebound $i $words
    }
    if {$path eq {}} {
        set lastCode [catch {uplevel #0 $words} lastResult]
    } else {
        set lastCode [catch {interp eval $path $words} lastResult]
    }
    if {$lastCode == 1} {
        incr failed
    }
    # Outcomes by command: fz::stats shows how many calls got past the
    # argument checks.
    set cmd [lindex $words 0]
    if {$cmd eq "eval"} {
        regexp {^\s*([^\s\[\]]*)} [lindex $words 1] -> cmd
    }
    if {[string match pg_* $cmd] || [string match kavrel::* $cmd]} {
        incr ::fz::outcome($cmd,[expr {$lastCode == 1 ? "error" : "ok"}])
    }
    if {$lastCode == 1} {
        odd $lastResult
    }
    if {$lastCode == 0 && [llength $args] == 2} {
        set ::fz::[lindex $args 0]([lindex $args 1]) $lastResult
    }
    if {$lastCode == 0} {
        keepsmall $path $words
        strictless $path $words
    }
    return
}

# fz::strictless --
#	Under Tcl 9, a channel that a call left non-blocking gets the tcl8
#	encoding profile, as the generator's own configures ask
#	(g::nonblocking_profile), also after a mutated configure that lost
#	those words: Tcl 9.0 panics ("Buffer Underflow, BUFFER_PADDING not
#	enough") when a non-blocking read meets bytes its strict profile
#	refuses, on a file channel too (a large object exported into the
#	file that $V(filer) reads, say), which is Tcl's fault, not the
#	extension's.
proc fz::strictless {path words} {
    if {![package vsatisfies [package provide Tcl] 9-]} {
        return
    }
    if {[lrange $words 0 1] eq {chan configure}} {
        set ch [lindex $words 2]
    } elseif {[lindex $words 0] eq "fconfigure"} {
        set ch [lindex $words 1]
    } else {
        return
    }
    if {![catch {interp eval $path [list chan configure $ch -blocking]} b]
            && $b eq "0"} {
        catch {interp eval $path [list chan configure $ch -profile tcl8]}
    }
}

# fz::keepsmall --
#	Large objects stay small: a truncate to a length past 16 MB, or a
#	write that ends past 16 MB (after a far seek), is followed by a
#	truncate to nothing, or exporting the object would read gigabytes.
#	The calls at those positions are made all the same.
proc fz::keepsmall {path words} {
    lassign $words cmd conn fd len
    switch -- $cmd {
        pg_lo_truncate - pg_lo_truncate64 {
            if {![string is wideinteger -strict $len] || $len <= 16777216} {
                return
            }
        }
        pg_lo_write {
            set tell [list pg_lo_tell64 $conn $fd]
            if {[catch {interp eval $path $tell} pos]
                    || ![string is wideinteger -strict $pos] || $pos <= 16777216} {
                return
            }
        }
        default {return}
    }
    catch {interp eval $path [list pg_lo_truncate64 $conn $fd 0]}
}

# fz::stats --
#	Lines "command ok N error M", one per command called.
proc fz::stats {} {
    variable outcome
    set out {}
    foreach cmd [lsort -unique [lmap k [array names outcome] {lindex [split $k ,] 0}]] {
        set ok 0
        set err 0
        if {[info exists outcome($cmd,ok)]} {set ok $outcome($cmd,ok)}
        if {[info exists outcome($cmd,error)]} {set err $outcome($cmd,error)}
        lappend out "$cmd ok $ok error $err"
    }
    return $out
}

# fz::ref --
#	The value of a symbolic reference, or a word that names nothing when
#	it is unset.
proc fz::ref {table n} {
    if {[info exists ::fz::${table}($n)]} {
        return [set ::fz::${table}($n)]
    }
    return fz_unset_$table$n
}

# fz::S --
#	A script template with its references @C3@, @R7@, @I2@ ... replaced
#	by the current values.
proc fz::S {template} {
    set map {}
    foreach {tok table n} [regexp -all -inline {@([CRIOFPV])(\d+)@} $template] {
        lappend map $tok [ref $table $n]
    }
    string map $map $template
}

# fz::blob --
#	A large or special value of the given kind and length, made once per
#	process.
proc fz::blob {kind len} {
    variable blobs
    if {[info exists blobs($kind,$len)]} {
        return $blobs($kind,$len)
    }
    switch -- $kind {
        x   {set unit x}
        mb  {set unit "\u017c\u00f3\u0142\u0107"}
        q   {set unit "a'b\"c\\d"}
        nul {set unit "a\0"}
        nl  {set unit "1\tx\n"}
        bin {
            set l {}
            for {set b 0} {$b < 256} {incr b} {lappend l $b}
            set unit [binary format c* $l]
        }
        inv {set unit [fz::raw "\xff\xfe\xc3("]}
        default {set unit ?}
    }
    set ulen [string length $unit]
    if {$ulen == 0} {set ulen 1}
    set v [string range [string repeat $unit [expr {$len / $ulen + 1}]] 0 [expr {$len - 1}]]
    if {$kind eq "bin"} {
        # string range keeps a byte array a byte array.
        set v [binary format a* $v]
    }
    set blobs($kind,$len) $v
}

# fz::crows --
#	A row list for kavrel::copyin, made once per process: n rows of
#	width values each (the first an integer, then text, then text that
#	fz_t's bytea column takes), of a kind:
#	    plain    ordinary values
#	    special  every character COPY text escapes (backslash, tab, line
#	             feed, carriage return, \N, \., controls, characters
#	             beyond U+FFFF, the NULL marker words) in the text column
#	    nul      a NUL character in the middle row
#	    width    the last row one value too many, or (odd n) one short
#	    badint   "x" for the integer of the last row (a server error
#	             that names that row)
#	    notlist  the last row no list
#	    big      a megabyte value in the first row
#	    raw      strings Tcl cannot make from a literal (fz::bad)
proc fz::crows {kind n {width 3}} {
    variable rowcache
    if {[info exists rowcache($kind,$n,$width)]} {
        return $rowcache($kind,$n,$width)
    }
    set smile [encoding convertfrom utf-8 "\xf0\x9f\x98\x80"]
    set specials [list "a\\b" "ab\\" "\\N" "\\." "x\ty" "x\ny" "x\ry" "\r\n" \
                      "\b\f\v\x01" {} NULL - "\u00e9\u4e2d" "$smile|$smile" "\x7f" \
                      "\\\t\n\r\\N$smile" { } "\{" "\}"]
    set raws [list [bad ff] [bad trunc] [bad lone] [bad surr] [bad bytes] [bad emptyb]]
    set rows {}
    set mid [expr {$n / 2 + 1}]
    for {set k 1} {$k <= $n} {incr k} {
        set row [list $k t$k "\\x00ff"]
        switch -- $kind {
            special {lset row 1 [lindex $specials [expr {$k % [llength $specials]}]]; lset row 2 {}}
            raw {lset row 1 [lindex $raws [expr {$k % [llength $raws]}]]}
            nul {if {$k == $mid} {lset row 1 "a\0b"}}
            big {if {$k == 1} {lset row 1 [blob x 1048576]}}
            badint {if {$k == $n} {lset row 0 x}}
        }
        set row [lrange $row 0 [expr {$width - 1}]]
        while {[llength $row] < $width} {lappend row v[llength $row]}
        if {$k == $n} {
            switch -- $kind {
                width {
                    if {$n % 2} {set row [lrange $row 0 end-1]} else {lappend row extra}
                }
                notlist {set row "\{unbalanced $k"}
            }
        }
        lappend rows $row
    }
    set rowcache($kind,$n,$width) $rows
}

# fz::prows --
#	A parameter row list for kavrel::pipeline, made once per process: n
#	rows of width parameters each (row k holds the text of k, which the
#	integer, text and bytea parameters of the pipeline statements all
#	take), of a kind:
#	    plain     ordinary values
#	    nulls     the NULL marker words (NULL, -, \N, the empty string)
#	              among them
#	    failfirst "x" for the integer of the first row, failmid of the
#	    failmid   middle one, faillast of the last one
#	    faillast
#	    nul       a NUL character in the middle row
#	    notlist   the last row no list
#	    count     the last row one parameter too many, or (odd n) one
#	              short
#	    wide      the last row of 65536 parameters, one too many for the
#	              protocol
#	    max       the last row of exactly 65535 parameters
#	    big       a megabyte value in the first row
#	    raw       strings Tcl cannot make from a literal (fz::bad)
proc fz::prows {kind n {width 1}} {
    variable pipecache
    if {[info exists pipecache($kind,$n,$width)]} {
        return $pipecache($kind,$n,$width)
    }
    set raws [list [bad ff] [bad trunc] [bad lone] [bad surr] [bad bytes] [bad emptyb]]
    set nulls {NULL - \\N {}}
    set rows {}
    set mid [expr {$n / 2 + 1}]
    for {set k 1} {$k <= $n} {incr k} {
        set row [lrepeat $width $k]
        if {$width > 0} {
            switch -- $kind {
                nulls {lset row [expr {$k % $width}] [lindex $nulls [expr {$k % 4}]]}
                failfirst {if {$k == 1} {lset row 0 x}}
                failmid {if {$k == $mid} {lset row 0 x}}
                faillast {if {$k == $n} {lset row 0 x}}
                nul {if {$k == $mid} {lset row end "a\0b"}}
                big {if {$k == 1} {lset row end [blob x 1048576]}}
                raw {lset row end [lindex $raws [expr {$k % [llength $raws]}]]}
            }
        }
        if {$k == $n} {
            switch -- $kind {
                notlist {set row "\{unbalanced $k"}
                count {
                    if {$n % 2 && $width > 0} {set row [lrange $row 0 end-1]} else {lappend row extra}
                }
                wide {set row [lrepeat 65536 1]}
                max {set row [lrepeat 65535 1]}
            }
        }
        lappend rows $row
    }
    set pipecache($kind,$n,$width) $rows
}

# fz::raw --
#	A string whose bytes are the given ones, as far as this Tcl allows:
#	Tcl 8's identity encoding takes any bytes; Tcl 9 has none, and its
#	tcl8 profile of utf-8 gives Tcl's own two-byte NUL and lone
#	surrogates the same bytes, and every other byte that is not UTF-8
#	a character of its own.
proc fz::raw {bytes} {
    if {"identity" in [encoding names]} {
        return [encoding convertfrom identity $bytes]
    }
    encoding convertfrom -profile tcl8 utf-8 $bytes
}

# fz::bad --
#	Strings that Tcl cannot make from a literal: invalid UTF-8 (through
#	fz::raw) and byte arrays.
proc fz::bad {kind} {
    switch -- $kind {
        ff      {fz::raw "\xff"}
        c080    {fz::raw "a\xc0\x80b"}
        trunc   {fz::raw "ab\xe2\x82"}
        lone    {fz::raw "\x80\x80"}
        surr    {fz::raw "\xed\xa0\x80"}
        over    {fz::raw "\xf8\x88\x80\x80\x80"}
        bytes   {binary format H* 00ff7f80c3}
        nulbyte {binary format H* 00}
        emptyb  {binary format H* {}}
        default {return $kind}
    }
}

# fz::near --
#	A near miss of a handle name: variant k of name.
proc fz::near {name k} {
    regexp {^(\D*)(\d*)(.*)$} $name -> prefix num rest
    if {$num eq ""} {set num 0}
    switch -- [expr {$k % 18}] {
        0  {return ${name}_1}
        1  {return ${name}x}
        2  {return "$name "}
        3  {return " $name"}
        4  {return [string toupper $name]}
        5  {return ${prefix}0$num$rest}
        6  {return [string range $name 0 end-1]}
        7  {return $prefix[expr {$num + 1}]$rest}
        8  {return $prefix[expr {$num + 1000}]$rest}
        9  {return ${prefix}-1}
        10 {return ${prefix}99999999999999999999}
        11 {return $name.0}
        12 {return $prefix}
        13 {return "$name\0"}
        14 {return ${name}_0}
        15 {return $prefix[expr {$num - 1}]$rest}
        16 {return ${name}.}
        default {return ${prefix}0x[format %x $num]$rest}
    }
}

# fz::nearres --
#	A near miss of a result handle name: variant k of name.
proc fz::nearres {name k} {
    if {![regexp {^(.*)\.(\d+)$} $name -> conn slot]} {
        set conn $name
        set slot 0
    }
    switch -- [expr {$k % 20}] {
        0  {return $conn.0x[format %x $slot]}
        1  {return $conn.-1}
        2  {return $conn.128}
        3  {return $conn.99999999999}
        4  {return $conn.}
        5  {return $conn}
        6  {return $conn.$slot.0}
        7  {return "$conn. $slot"}
        8  {return $conn.1e2}
        9  {return [near $conn 7].$slot}
        10 {return $conn.[expr {$slot + 1}]}
        11 {return .$slot}
        12 {return $conn.$slot.}
        13 {return $conn.18446744073709551616}
        14 {return $conn.2147483648}
        15 {return "$conn.$slot "}
        16 {return $conn.0$slot}
        17 {return $conn.[expr {$slot + 16}]}
        18 {return $conn.127}
        default {return $conn.x}
    }
}

# fz::service --
#	Services the event loop: `update` for 0, else for ms milliseconds.
proc fz::service {ms} {
    if {![string is integer -strict $ms] || $ms > 100} {
        return -code error "fzsvc: bad time \"$ms\""
    }
    # Listen scripts stop after a few runs per call of the batch
    # (g::guard): the count is reset by the first service of a call only.
    # A reset at every outermost service let a listen script that notifies
    # its own channel and services the event loop, run from an `update`,
    # start a fresh round of runs from each of the notifications it had
    # sent, for ever.
    variable serviceDepth
    variable fresh
    if {$serviceDepth == 0 && $fresh} {
        set fresh 0
        foreach n [array names ::fz::I] {
            if {$n == 0} {
                set ::fzruns 0
            } elseif {[interp exists $::fz::I($n)]} {
                interp eval $::fz::I($n) {set ::fzruns 0}
            }
        }
    }
    incr serviceDepth
    try {
        if {$ms <= 0} {
            update
        } else {
            set token ::fz::wait[incr ::fz::tick]
            set id [after $ms [list set $token 1]]
            vwait $token
            after cancel $id
            unset -nocomplain $token
        }
    } finally {
        incr serviceDepth -1
    }
    return
}

# fz::bgerr --
#	Background error handler of every interpreter: counts and forgets.
proc fz::bgerr {args} {
    incr ::fz::bgerrors
    odd [lindex $args 0]
    return
}

# fz::odd --
#	Errors no call may raise however it is made: the extension's own
#	"internal error in Kavrel" (an unexpected internal failure).  One is
#	reported on stderr as "FUZZ-ODD: message", which fuzz.tcl judges a
#	fault of the batch.
proc fz::odd {msg} {
    if {[string match "*internal error in Kavrel*" $msg]} {
        puts stderr "FUZZ-ODD: [string map {\n { | }} [string range $msg 0 300]]"
        catch {puts $::fz::log "# FUZZ-ODD [string map {\n { | }} [string range $msg 0 300]]"}
    }
}

# fz::newkid --
#	Creates interpreter n (safe or not) with the package loaded and the
#	helper commands fzkill, fzsvc and fzbg.
proc fz::newkid {n safe} {
    variable I
    if {[info exists I($n)] && [interp exists $I($n)]} {
        return -code error "interpreter $n exists"
    }
    set path fzk$n
    if {$safe} {
        interp create -safe $path
        load {} Kavrel $path
    } else {
        interp create $path
        $path eval [list load $::fz::lib Kavrel]
    }
    foreach ch [list $::fz::V(file) $::fz::V(filer)] {
        catch {interp share {} $ch $path}
    }
    $path alias fzkill ::fz::killkid
    $path alias fzsvc ::fz::service
    $path alias fzbg ::fz::bgerr
    interp bgerror $path fzbg
    set I($n) $path
}

# fz::notebound --
#	For "kid-bindings": remembers the connections that a call of child
#	interpreter i may have given a listen or loss script of i (every
#	connection named in a call that mentions pg_listen or
#	pg_on_connection_loss, itself or in a script).
proc fz::notebound {i words} {
    variable bound
    set text [join $words]
    if {[string length $text] > 100000
            || ![regexp {pg_listen|pg_on_connection_loss} $text]} {
        return
    }
    foreach ch [regexp -all -inline {pgsql[0-9_]+} $text] {
        set bound($i,$ch) 1
    }
}

# fz::killkid --
#	Deletes interpreter n, if it is a live child.
proc fz::killkid {n} {
    variable I
    variable avoid
    variable bound
    if {$n != 0 && [info exists I($n)] && [interp exists $I($n)]} {
        if {"kid-callback" in $avoid} {
            # Steering clear of a known fault: no result callback of the
            # interpreter stays pending when it is deleted.
            foreach ch [interp eval $I($n) {chan names pgsql*}] {
                catch {interp eval $I($n) [list pg_result_callback $ch]}
            }
        }
        if {"kid-bindings" in $avoid} {
            # Steering clear of a known fault: no connection that may
            # hold a listen or loss script of the interpreter closes while
            # the interpreter is being deleted.  Those that no other
            # interpreter shares are closed first.
            set others {}
            foreach k [array names I] {
                if {$k != $n && ($k == 0 || [interp exists $I($k)])} {
                    lappend others {*}[interp eval $I($k) {chan names pgsql*}]
                }
            }
            foreach ch [interp eval $I($n) {chan names pgsql*}] {
                if {[info exists bound($n,$ch)] && $ch ni $others} {
                    catch {interp eval $I($n) [list close $ch]}
                }
            }
            array unset bound $n,*
        }
        if {[interp exists $I($n)]} {
            interp delete $I($n)
        }
    }
    return
}

# fz::teardown --
#	End of a batch: deletes the children, closes the connections of this
#	interpreter, and removes the batch's large objects through a fresh
#	connection.
proc fz::teardown {} {
    variable I
    foreach n [array names I] {
        killkid $n
    }
    foreach ch [chan names pgsql*] {
        catch {pg_disconnect $ch}
    }
    set oids {}
    foreach {n oid} [array get ::fz::O] {
        if {[string is integer -strict $oid]} {
            lappend oids [expr {$oid & 0xffffffff}]
        }
    }
    if {[llength $oids]} {
        if {![catch {pg_connect -conninfo $::fz::CI} c]} {
            catch {
                pg_result [pg_exec $c "SELECT lo_unlink(oid) FROM pg_largeobject_metadata WHERE oid IN ([join $oids ,])"] -clear
            }
            catch {pg_disconnect $c}
        }
    }
    return
}

# Command helpers every interpreter has, so that scripts read the same.
proc ::fzkill {n} {::fz::killkid $n}
proc ::fzsvc {ms} {::fz::service $ms}
interp bgerror {} ::fz::bgerr

# fz::setup --
#	Prepares a batch (or a reproducer): the private directory and its
#	files, the two file channels that calls use as foreign channels, and
#	the environment every connection of the batch inherits.
proc fz::setup {dir library conninfo batchTag} {
    variable T [file normalize $dir]
    variable lib $library
    variable CI $conninfo
    variable tag $batchTag
    file mkdir $T
    cd $T
    set f [open [file join $T in_small] w]
    puts -nonewline $f "small large object\n"
    close $f
    set f [open [file join $T in_big] w]
    fconfigure $f -translation binary
    puts -nonewline $f [string repeat "0123456789abcdef" 65536]
    close $f
    close [open [file join $T in_empty] w]
    set ::fz::V(file) [open [file join $T chan] w+]
    set ::fz::V(filer) [open [file join $T in_small] r]
    # Every connection: bounded statements, a name that marks it as the
    # fuzzer's, no encryption negotiation.
    set ::env(PGOPTIONS) "-c statement_timeout=2000 -c lock_timeout=1000"
    set ::env(PGAPPNAME) kavrel-fuzz
    set ::env(PGCONNECT_TIMEOUT) 5
    set ::env(PGSSLMODE) disable
    set ::env(PGGSSENCMODE) disable
    return
}

# fz::connlist --
#	The connection of the batch as a -connlist list.
proc fz::connlist {} {
    set out {}
    foreach {key var} {host PGHOST port PGPORT user PGUSER dbname PGDATABASE} {
        if {[info exists ::env($var)]} {
            lappend out $key $::env($var)
        }
    }
    return $out
}

# fz::serverinfo --
#	The connection string of the fuzz server: KAVREL_CONNINFO (or its
#	older name KAVREL_TEST_CONNINFO), else empty, libpq's PG* environment
#	alone.
proc fz::serverinfo {} {
    foreach name {KAVREL_CONNINFO KAVREL_TEST_CONNINFO} {
        if {[info exists ::env($name)] && [string trim $::env($name)] ne {}} {
            return [string trim $::env($name)]
        }
    }
    return {}
}

# fz::ci --
#	The connection string of the batch with more settings (key=value
#	words): appended as quoted pairs to a keyword=value string, as query
#	parameters to a postgresql:// URI.
proc fz::ci {args} {
    variable CI
    set uri [regexp {^postgres(ql)?://} $CI]
    set out $CI
    set sep [expr {[string first ? $CI] >= 0 ? "&" : "?"}]
    foreach kv $args {
        regexp {^([^=]*)=(.*)$} $kv -> key value
        if {$uri} {
            set enc {}
            foreach byte [split [encoding convertto utf-8 $value] {}] {
                if {[regexp {[A-Za-z0-9._~/-]} $byte]} {
                    append enc $byte
                } else {
                    append enc [format %%%02X [scan $byte %c]]
                }
            }
            append out $sep $key = $enc
            set sep &
        } else {
            append out " $key='[string map {\\ \\\\ ' \\'} $value]'"
        }
    }
    string trim $out
}

# fz::envv --
#	An environment variable, or a default.
proc fz::envv {name default} {
    if {[info exists ::env($name)]} {
        return $::env($name)
    }
    return $default
}
