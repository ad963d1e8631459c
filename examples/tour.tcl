#!/usr/bin/env tclsh
#
# tour.tcl --
#
#	A guided tour of the Kavrel commands.  It connects to a PostgreSQL
#	server, runs through every command of the package and prints what
#	it does as it goes.  Everything it makes is temporary or removed at
#	the end.
#
#	Connection: the conninfo string in $env(KAVREL_CONNINFO) if that is
#	set, otherwise libpq's own defaults and PG* environment variables.
#
#	    tclsh examples/tour.tcl
#
#	Exit status 0 when every step worked; otherwise a message on stderr
#	naming the step that failed, and exit status 1.

if {[catch {package require Kavrel} msg]} {
    puts stderr "tour: cannot load the Kavrel package: $msg"
    puts stderr "tour: put the directory holding pkgIndex.tcl and libkavrel on\
	    auto_path (for example through TCLLIBPATH)"
    exit 1
}

# ----------------------------------------------------------------------
# Small helpers
# ----------------------------------------------------------------------

set currentStep "loading"

# step title --
#	Announce the next part of the tour.
proc step {title} {
    set ::currentStep $title
    puts ""
    puts "== $title"
}

# say text --
#	Print one line of commentary.
proc say {args} {
    puts "   [join $args]"
}

# expect what got want --
#	Fail the tour unless got equals want.
proc expect {what got want} {
    if {$got ne $want} {
	error "$what: expected \"$want\", got \"$got\""
    }
}

# sql conn query ?param ...? --
#	Run a statement that must succeed, clear its result and return the
#	command tag.
proc sql {conn query args} {
    set res [pg_exec $conn $query {*}$args]
    set status [pg_result $res -status]
    set tag [pg_result $res -cmdStatus]
    set err [pg_result $res -error]
    pg_result $res -clear
    if {$status ni {PGRES_COMMAND_OK PGRES_TUPLES_OK}} {
	error "\"$query\" failed ($status): $err"
    }
    return $tag
}

# query conn query ?param ...? --
#	Run a query that must return rows; return its result handle.
proc query {conn query args} {
    set res [pg_exec $conn $query {*}$args]
    if {[pg_result $res -status] ne "PGRES_TUPLES_OK"} {
	set err [pg_result $res -error]
	pg_result $res -clear
	error "\"$query\" failed: $err"
    }
    return $res
}

# wait_for varName ms --
#	Run the event loop until the global variable exists or ms
#	milliseconds have passed.  Returns 1 when it was set, 0 on timeout.
#	Never waits without a limit.
proc wait_for {varName ms} {
    set deadline [expr {[clock milliseconds] + $ms}]
    while {![info exists $varName]} {
	if {[clock milliseconds] >= $deadline} {
	    return 0
	}
	# vwait services file events, which is where the events of a
	# connection are delivered.
	after 20 {set ::tourTick 1}
	vwait ::tourTick
    }
    return 1
}

# conninfo_list conninfo --
#	Turn a simple conninfo string (keyword=value words, no quoting)
#	into the keyword/value list that pg_connect -connlist takes.
#	Returns -1 when the string uses quoting or a URI.
proc conninfo_list {conninfo} {
    if {[string match *://* $conninfo] || [string first ' $conninfo] >= 0 \
	    || [string first \\ $conninfo] >= 0} {
	return -1
    }
    set list {}
    foreach word [regexp -all -inline {\S+} $conninfo] {
	set eq [string first = $word]
	if {$eq < 1} {
	    return -1
	}
	lappend list [string range $word 0 $eq-1] [string range $word $eq+1 end]
    }
    return $list
}

# Background errors (from listen scripts and callbacks) fail the tour.
set bgErrors {}
interp bgerror {} [list apply {{msg opts} {
    lappend ::bgErrors $msg
    puts stderr "tour: background error: $msg"
}}]

# What the tour must give back at the end.
set madeObjects {}
set madeFiles {}
set conn ""
set conn2 ""

# cleanup --
#	Drop what the tour made and close its connections.  Runs on success
#	and on failure; each piece is tried on its own.
proc cleanup {} {
    if {$::conn ne "" && $::conn in [chan names]} {
	catch {pg_result_callback $::conn}
	catch {
	    if {[pg_transaction_status $::conn] ne "IDLE"} {
		pg_result [pg_exec $::conn ROLLBACK] -clear
	    }
	}
	foreach oid $::madeObjects {
	    catch {pg_lo_unlink $::conn $oid}
	}
	foreach table {tour_items tour_copy} {
	    catch {pg_result [pg_exec $::conn "DROP TABLE IF EXISTS $table"] -clear}
	}
	catch {pg_disconnect $::conn}
    }
    if {$::conn2 ne "" && $::conn2 in [chan names]} {
	catch {pg_disconnect $::conn2}
    }
    foreach f $::madeFiles {
	catch {file delete $f}
    }
}

# ----------------------------------------------------------------------
# The tour
# ----------------------------------------------------------------------

proc tour {} {
    global conn conn2 env

    # ------------------------------------------------------------------
    step "Loading and connecting"
    say "Kavrel [package present Kavrel] gives [llength [info commands pg_*]] pg_* commands"

    set conninfo ""
    if {[info exists env(KAVREL_CONNINFO)]} {
	set conninfo $env(KAVREL_CONNINFO)
    }
    say "pg_connect -conninfo {$conninfo}"
    set conn [pg_connect -conninfo $conninfo]
    say "connection handle: $conn (also a Tcl channel: [expr {$conn in [chan names]}])"
    say "channel options: -buffering [chan configure $conn -buffering]\
	    -encoding [chan configure $conn -encoding]"

    say "pg_conndefaults (a few keywords):"
    foreach opt [pg_conndefaults] {
	lassign $opt keyword label display size default
	if {$keyword in {host port dbname user password}} {
	    say [format "  %-9s %-22s default {%s}" $keyword $label $default]
	}
    }

    # ------------------------------------------------------------------
    step "Connection status"
    say "server version number: [pg_server_version $conn]"
    say "server_version parameter: [pg_parameter_status $conn server_version]"
    expect "client encoding" [pg_parameter_status $conn client_encoding] UTF8
    say "client_encoding: UTF8"
    expect "unknown parameter" [pg_parameter_status $conn no_such_parameter] ""
    set pid [pg_backend_pid $conn]
    say "backend pid: $pid"
    set res [query $conn {SELECT pg_backend_pid()}]
    expect "backend pid" [pg_result $res -getTuple 0] $pid
    pg_result $res -clear
    say "transaction status: [pg_transaction_status $conn]"
    set enc [pg_encrypt_password secret tour_user]
    say "pg_encrypt_password secret tour_user -> $enc"
    expect "encrypt twice" [pg_encrypt_password secret tour_user] $enc

    # ------------------------------------------------------------------
    step "Queries with and without parameters"
    set res [pg_exec $conn {
	CREATE TEMP TABLE tour_items (
	    id    integer PRIMARY KEY,
	    name  text NOT NULL,
	    price numeric(8,2),
	    note  text
	)
    }]
    say "CREATE TEMP TABLE -> $res: [pg_result $res -status],\
	    cmdTuples {[pg_result $res -cmdTuples]}"
    pg_result $res -clear

    set res [pg_exec $conn {INSERT INTO tour_items VALUES ($1, $2, $3, $4)} \
	    1 apple 0.50 "crisp"]
    say "pg_exec with 4 text parameters: [pg_result $res -cmdStatus]"
    pg_result $res -clear

    # Typed parameters: int4 (23), text (25), numeric left to the server.
    set res [pg_exec_params $conn \
	    {INSERT INTO tour_items (id, name, price) VALUES ($1, $2, $3)} \
	    {} {} {23 25 0} 2 pear 0.75]
    say "pg_exec_params with typed parameters: [pg_result $res -cmdStatus]"
    pg_result $res -clear
    say "several statements in one pg_exec: [sql $conn {
	INSERT INTO tour_items VALUES (3, 'plum', 1.20, NULL);
	INSERT INTO tour_items VALUES (4, 'fig', 2.00, 'dried')
    }]"

    set res [pg_exec $conn {SELECT * FROM nosuch_table}]
    say "a failing query gives a handle too: [pg_result $res -status]"
    say "  SQLSTATE [pg_result $res -errorField SQLSTATE],\
	    severity [pg_result $res -error SEVERITY]"
    say "  message: [string trim [pg_result $res -errorField MESSAGE_PRIMARY]]"
    pg_result $res -clear

    # ------------------------------------------------------------------
    step "Results as lists, dicts and arrays"
    set res [query $conn {SELECT id, name, note FROM tour_items ORDER BY id}]
    say "result handle $res of connection [pg_result $res -conn]"
    say "rows [pg_result $res -numTuples], columns [pg_result $res -numAttrs]:\
	    [pg_result $res -attributes]"
    say "-lAttributes: [pg_result $res -lAttributes]"
    say "-lxAttributes of column 0: [lindex [pg_result $res -lxAttributes] 0]"
    say "-getTuple 2: [pg_result $res -getTuple 2]"
    say "-getNull 2: [pg_result $res -getNull 2] (note is NULL in row 2)"
    say "-list: [pg_result $res -list]"
    say "-llist: [pg_result $res -llist]"
    set d [pg_result $res -dict]
    say "-dict row 1: [dict get $d 1]"
    expect "dict lookup" [dict get $d 3 name] fig
    pg_result $res -assign cells
    say "-assign: cells(0,name) = $cells(0,name), cells(3,note) = $cells(3,note)"
    pg_result $res -assignbyidx byId
    say "-assignbyidx: byId(2,name) = $byId(2,name)"
    pg_result $res -tupleArray 1 row
    say "-tupleArray 1: [lsort [array names row]] -> $row(name)"
    say "-oid [pg_result $res -oid], -cmdStatus [pg_result $res -cmdStatus]"
    pg_result $res -clear
    if {![catch {pg_result $res -status} msg]} {
	error "a cleared handle still answered"
    }
    say "after -clear: [string map {\n { / }} $msg]"

    # Binary results: resultFormat B gives byte arrays.
    set res [pg_exec_params $conn {SELECT $1::int4 AS n} B {} {} 258]
    binary scan [pg_result $res -getTuple 0] I n
    say "binary result: format [lindex [pg_result $res -lxAttributes] 0 4],\
	    value decodes to $n"
    expect "binary int4" $n 258
    pg_result $res -clear

    # ------------------------------------------------------------------
    step "Row loops: pg_select and pg_execute"
    pg_select $conn {SELECT id, name, price FROM tour_items ORDER BY id} r {
	say "pg_select row $r(.tupno) of $r(.numcols) columns\
		{$r(.headers)}: $r(id) $r(name) $r(price)"
    }
    expect "pg_select array is gone" [info exists r] 0
    set n [pg_execute -array item $conn \
	    {SELECT name FROM tour_items WHERE price > 0.60 ORDER BY name} {
	say "pg_execute -array: $item(name)"
    }]
    say "pg_execute returned the row count: $n"
    set n [pg_execute -oid oid $conn \
	    {UPDATE tour_items SET price = price * 2 WHERE id <= 2}]
    say "pg_execute of an UPDATE: $n rows, -oid variable holds $oid"
    pg_execute $conn {SELECT count(*) AS total FROM tour_items}
    say "pg_execute without a body sets variables from row 0: total = $total"

    # ------------------------------------------------------------------
    step "A prepared statement and describe"
    sql $conn {PREPARE tour_by_id (integer) AS
	SELECT name, price FROM tour_items WHERE id = $1}
    set res [pg_exec_prepared $conn tour_by_id {} {} 3]
    say "pg_exec_prepared tour_by_id 3: [pg_result $res -getTuple 0]"
    pg_result $res -clear
    set res [pg_describe_prepared $conn tour_by_id]
    say "pg_describe_prepared: [pg_result $res -numParams] parameter(s) of type\
	    [pg_result $res -paramTypes], columns [pg_result $res -attributes]"
    pg_result $res -clear
    sql $conn BEGIN
    sql $conn {DECLARE tour_cursor CURSOR FOR SELECT id, note FROM tour_items}
    set res [pg_describe_cursor $conn tour_cursor]
    say "pg_describe_cursor: columns [pg_result $res -attributes]"
    pg_result $res -clear
    sql $conn COMMIT
    sql $conn {DEALLOCATE tour_by_id}

    # ------------------------------------------------------------------
    step "Transaction status"
    say "before BEGIN: [pg_transaction_status $conn]"
    sql $conn BEGIN
    set s1 [pg_transaction_status $conn]
    pg_result [pg_exec $conn {SELECT 1/0}] -clear
    set s2 [pg_transaction_status $conn]
    sql $conn ROLLBACK
    set s3 [pg_transaction_status $conn]
    say "after BEGIN: $s1, after a failed statement: $s2, after ROLLBACK: $s3"
    expect "transaction states" [list $s1 $s2 $s3] {INTRANS INERROR IDLE}

    # ------------------------------------------------------------------
    step "Notifications through the event loop"
    # A channel name of our own, so that parallel tours do not meet.
    set channel tour_news_[pg_backend_pid $conn]
    pg_listen -pid $conn $channel {lappend ::news}
    say "pg_listen -pid $conn $channel; sending NOTIFY on the same connection"
    sql $conn {SELECT pg_notify($1, 'hello from the server')} $channel
    if {![wait_for ::news 5000]} {
	error "no notification within 5 seconds"
    }
    lassign $::news from payload
    say "listen script ran with pid $from and payload {$payload}"
    expect "notifying pid" $from [pg_backend_pid $conn]
    expect "payload" $payload "hello from the server"
    pg_listen $conn $channel
    say "stopped listening"

    # ------------------------------------------------------------------
    step "An asynchronous query with a callback"
    pg_sendquery $conn {SELECT pg_sleep(0.2), 'done' AS word}
    say "sent; pg_isbusy says [pg_isbusy $conn],\
	    transaction status [pg_transaction_status $conn]"
    pg_result_callback $conn {set ::asyncReady 1}
    if {![catch {pg_exec $conn {SELECT 1}} msg]} {
	error "pg_exec ran while a callback was pending"
    }
    say "pg_exec meanwhile: $msg"
    if {![wait_for ::asyncReady 5000]} {
	error "the result callback did not run within 5 seconds"
    }
    say "callback ran; collecting with pg_getresult"
    while {[set res [pg_getresult $conn]] ne ""} {
	say "  $res: [pg_result $res -status] [pg_result $res -list]"
	pg_result $res -clear
    }

    pg_sendquery_params $conn {SELECT $1::int + $2::int} {} {} {23 23} 20 22
    set res [pg_getresult $conn]
    say "pg_sendquery_params 20 + 22 = [pg_result $res -getTuple 0]"
    pg_result $res -clear
    expect "end of results" [pg_getresult $conn] ""

    sql $conn {PREPARE tour_twice (integer) AS SELECT $1 * 2}
    pg_sendquery_prepared $conn tour_twice {} {} 21
    set res [pg_getresult $conn]
    say "pg_sendquery_prepared tour_twice 21 = [pg_result $res -getTuple 0]"
    pg_result $res -clear
    pg_getresult $conn
    sql $conn {DEALLOCATE tour_twice}

    set was [pg_blocking $conn 0]
    say "pg_blocking: was $was, now [pg_blocking $conn 1] (non-blocking),\
	    back to blocking"

    pg_sendquery $conn {SELECT pg_sleep(20)}
    after 200
    pg_cancelrequest $conn
    set res [pg_getresult $conn]
    say "pg_cancelrequest: the query ended with [pg_result $res -status],\
	    SQLSTATE [pg_result $res -errorField SQLSTATE]"
    pg_result $res -clear
    while {[set res [pg_getresult $conn]] ne ""} {
	pg_result $res -clear
    }

    # ------------------------------------------------------------------
    step "COPY in and out through the connection channel"
    sql $conn {CREATE TEMP TABLE tour_copy (id integer, word text)}
    set res [pg_exec $conn {COPY tour_copy FROM STDIN}]
    say "COPY FROM STDIN -> [pg_result $res -status]"
    foreach {id word} {1 one 2 two 3 three} {
	puts $conn "$id\t$word"
    }
    puts $conn "\\."
    say "wrote 3 rows and the end marker; now [pg_result $res -status],\
	    cmdTuples [pg_result $res -cmdTuples]"
    expect "COPY IN final status" [pg_result $res -status] PGRES_COMMAND_OK
    pg_result $res -clear

    set res [pg_exec $conn {COPY tour_copy TO STDOUT}]
    say "COPY TO STDOUT -> [pg_result $res -status]"
    set lines {}
    while {[gets $conn line] >= 0} {
	lappend lines [split $line \t]
    }
    say "read [llength $lines] rows: $lines"
    expect "COPY OUT rows" [llength $lines] 3
    say "final status [pg_result $res -status]"
    pg_result $res -clear

    # ------------------------------------------------------------------
    step "Notices"
    set old [pg_notice_handler $conn {lappend ::notices}]
    say "pg_notice_handler: previous command {$old}"
    sql $conn {DO $$ BEGIN RAISE NOTICE 'a notice from the tour'; END $$}
    say "collected [llength $::notices] notice(s):\
	    [string trim [lindex $::notices 0]]"
    expect "notices" [llength $::notices] 1
    pg_notice_handler $conn {}
    say "notices are now dropped; the default reads\
	    {[pg_notice_handler $conn]}"

    # ------------------------------------------------------------------
    step "Large objects"
    sql $conn BEGIN
    set oid [pg_lo_creat $conn INV_READ|INV_WRITE]
    lappend ::madeObjects $oid
    say "pg_lo_creat -> OID $oid"
    set fd [pg_lo_open $conn $oid rw]
    set data "Large objects hold bytes: \x00\x01\x02 and text."
    set data [encoding convertto utf-8 $data]
    say "pg_lo_write: [pg_lo_write $conn $fd $data [string length $data]] bytes"
    say "pg_lo_tell: [pg_lo_tell $conn $fd]; pg_lo_lseek to 0:\
	    [pg_lo_lseek $conn $fd 0 SEEK_SET]"
    set n [pg_lo_read $conn $fd back 1000]
    say "pg_lo_read: $n bytes, same as written: [expr {$back eq $data}]"
    expect "large object contents" $back $data
    pg_lo_truncate $conn $fd 5
    say "pg_lo_truncate to 5; pg_lo_lseek64 to the end:\
	    [pg_lo_lseek64 $conn $fd 0 SEEK_END], pg_lo_tell64:\
	    [pg_lo_tell64 $conn $fd]"
    pg_lo_truncate64 $conn $fd 3
    pg_lo_lseek $conn $fd 0 SEEK_SET
    pg_lo_read $conn $fd back 100
    say "pg_lo_truncate64 to 3 leaves {$back}"
    pg_lo_close $conn $fd

    set in [file tempfile inName tour-in]
    fconfigure $in -translation binary
    puts -nonewline $in "file contents\n\x00\xff"
    close $in
    lappend ::madeFiles $inName
    set oid2 [pg_lo_import $conn $inName]
    lappend ::madeObjects $oid2
    say "pg_lo_import of a temporary file -> OID $oid2"
    set outName $inName.out
    lappend ::madeFiles $outName
    pg_lo_export $conn $oid2 $outName
    set f [open $outName rb]
    set copy [read $f]
    close $f
    set f [open $inName rb]
    set orig [read $f]
    close $f
    say "pg_lo_export back to a file: identical: [expr {$copy eq $orig}]"
    expect "exported file" $copy $orig
    foreach o [list $oid $oid2] {
	pg_lo_unlink $conn $o
    }
    set ::madeObjects {}
    say "pg_lo_unlink both objects"
    sql $conn COMMIT

    # ------------------------------------------------------------------
    step "Escaping"
    set text "O'Reilly \\ Sons"
    say "pg_quote without a connection: [pg_quote "it's"]"
    say "pg_quote: [pg_quote $conn $text]"
    say "pg_escape_string: [pg_escape_string $conn $text]"
    set lit [pg_escape_literal $conn $text]
    say "pg_escape_literal: {$lit}"
    set id [pg_escape_identifier $conn {Tour "Table"}]
    say "pg_escape_identifier: $id"
    set res [query $conn "SELECT $lit AS $id"]
    expect "literal round trip" [pg_result $res -getTuple 0] [list $text]
    expect "identifier round trip" [pg_result $res -attributes] [list {Tour "Table"}]
    pg_result $res -clear
    say "both came back unchanged from the server"

    set bytes [binary format c* {0 1 2 39 92 255}]
    set esc [pg_escape_bytea $conn $bytes]
    say "pg_escape_bytea of 6 bytes: $esc"
    set res [query $conn "SELECT '$esc'::bytea"]
    set text [lindex [pg_result $res -getTuple 0] 0]
    pg_result $res -clear
    set back [pg_unescape_bytea $text]
    say "the server returns $text; pg_unescape_bytea gives\
	    [string length $back] bytes, identical: [expr {$back eq $bytes}]"
    expect "bytea round trip" $back $bytes

    # ------------------------------------------------------------------
    step "Connection loss"
    set connlist [conninfo_list $conninfo]
    if {$connlist ne "-1"} {
	say "pg_connect -connlist {$connlist}"
	set conn2 [pg_connect -connlist $connlist]
    } else {
	set conn2 [pg_connect -conninfo $conninfo]
    }
    pg_notice_handler $conn2 {lappend ::conn2Notices}
    pg_on_connection_loss $conn2 {set ::lost 1}
    set pid2 [pg_backend_pid $conn2]
    say "second connection $conn2 (pid $pid2) with a connection-loss script;\
	    terminating its server process from $conn"
    sql $conn {SELECT pg_terminate_backend($1)} $pid2
    if {![wait_for ::lost 10000]} {
	error "the connection-loss script did not run within 10 seconds"
    }
    say "connection-loss script ran; transaction status of $conn2:\
	    [pg_transaction_status $conn2]"
    if {[info exists ::conn2Notices]} {
	say "the server said: [string trim [join $::conn2Notices]]"
    }
    pg_disconnect $conn2
    set conn2 ""

    # ------------------------------------------------------------------
    step "Safe interpreters"
    set safe [interp create -safe]
    load {} Kavrel $safe
    set n [llength [$safe eval {info commands pg_*}]]
    say "a safe interpreter gets $n commands, without pg_lo_import and\
	    pg_lo_export: [expr {[$safe eval {info commands pg_lo_import}] eq ""}]"
    interp delete $safe

    # ------------------------------------------------------------------
    step "Cleaning up"
    sql $conn {DROP TABLE tour_copy}
    sql $conn {DROP TABLE tour_items}
    say "dropped the temporary tables"
    pg_disconnect $conn
    say "pg_disconnect: $conn is gone: [expr {$conn ni [chan names]}]"
    set conn ""
}

if {[catch {tour} msg opts]} {
    puts stderr ""
    puts stderr "tour: FAILED in step \"$currentStep\": $msg"
    # The trace without the message that was just printed.
    set trace [dict get $opts -errorinfo]
    if {[string first $msg $trace] == 0} {
	set trace [string range $trace [string length $msg] end]
    }
    puts stderr [string trim $trace \n]
    cleanup
    exit 1
}
cleanup
if {[llength $bgErrors]} {
    puts stderr "tour: FAILED: [llength $bgErrors] background error(s)"
    exit 1
}
puts ""
puts "The tour is over: every step worked."
exit 0
