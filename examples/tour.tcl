#!/usr/bin/env tclsh
#
# tour.tcl --
#
#	A guided tour of the Kavrel commands.  It connects to a PostgreSQL
#	server and runs through every command of the package.  Each command
#	is printed as you would type it, after "% ", and what it returns is
#	printed below it with a label saying what the value is; whatever
#	the command itself prints (a loop body's puts, say) appears below
#	it too.  Lines beginning with "#" are commentary.  Every command
#	the tour runs in its session is printed, so that what it prints can
#	be typed (or pasted) into a tclsh of your own and does the same; the
#	tour's checks of the values it got (expect) change nothing and are
#	not.  Everything the tour makes is temporary or removed at the end.
#
#	Connection: the conninfo string in $env(KAVREL_CONNINFO) if that is
#	set, otherwise libpq's own defaults and PG* environment variables.
#
#	    tclsh examples/tour.tcl
#
#	Exit status 0 when every step worked; otherwise a message on stderr
#	naming the step that failed, and exit status 1.
#
#	Adding a step: inside proc tour, start it with
#	    step "Title"
#	and then, for each command it runs,
#	    run {command} "label"           ;# prints, runs, prints the result
#	    check {command} "label" want    ;# the same, and the result must be want
#	    fails {command}                 ;# the command must raise an error
#	    say "commentary"
#	The commands run in the scope of proc tour; make the variables they
#	use global there if later steps or the cleanup need them.

if {[catch {package require Kavrel} msg]} {
    puts stderr "tour: cannot load the Kavrel package: $msg"
    puts stderr "tour: put the directory holding pkgIndex.tcl and libkavrel on\
	    auto_path (for example through TCLLIBPATH)"
    exit 1
}

# ----------------------------------------------------------------------
# Printing and running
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
#	Print commentary, wrapped at 76 columns.
proc say {args} {
    set line "  #"
    foreach word [split [join $args]] {
	if {[string length "$line $word"] > 76 && $line ne "  #"} {
	    puts $line
	    set line "  #"
	}
	append line " $word"
    }
    puts $line
}

# shown script --
#	The script as it is to be printed: without the white space around
#	it, and with the indentation it has in this file taken off its
#	continuation lines.  (Tcl turns a backslash-newline into a blank even
#	inside braces, so shown commands are written without them.)
proc shown {script} {
    set lines [split [string trim $script] \n]
    set rest {}
    set cut -1
    foreach line [lrange $lines 1 end] {
	set line [string map {\t "        "} $line]
	lappend rest $line
	if {[string trim $line] ne ""} {
	    set lead [expr {[string length $line]
		    - [string length [string trimleft $line " "]]}]
	    if {$cut < 0 || $lead < $cut} {
		set cut $lead
	    }
	}
    }
    set out [list [string trim [lindex $lines 0]]]
    foreach line $rest {
	lappend out [string range $line [expr {max($cut, 0)}] end]
    }
    return [join $out "\n    "]
}

# value text --
#	A value for printing: newlines of a multi-line value start lines
#	indented to the value's column.
proc value {label text} {
    set pad [string repeat " " [expr {[string length $label] + 6}]]
    return [string map [list \n "\n$pad"] [string trimright $text \n]]
}

# Output that a shown command prints itself goes below the command,
# indented like its result: a transform on stdout while it runs.
namespace eval indent {
    variable atLineStart 1
    variable pad "    "
    proc initialize {chan mode} {
	variable atLineStart 1
	return {initialize finalize write}
    }
    proc finalize {chan} {}
    proc write {chan data} {
	variable atLineStart
	variable pad
	set out [expr {$atLineStart ? $pad : ""}]
	append out [string map [list \n \n$pad] $data]
	if {[string index $data end] eq "\n"} {
	    set out [string range $out 0 end-[string length $pad]]
	    set atLineStart 1
	} elseif {$data ne ""} {
	    set atLineStart 0
	}
	return $out
    }
    namespace export *
    namespace ensemble create
}

# evaluate script --
#	Runs script two levels up (in the caller of run, check or fails)
#	with its output indented.  Returns what catch returns, and sets
#	the caller's variables result and options.
proc evaluate {script} {
    upvar 1 result result options options
    flush stdout
    chan push stdout indent
    set code [catch {uplevel 2 $script} result options]
    chan pop stdout
    return $code
}

# run script ?label? --
#	Prints script after "% ", runs it in the caller's scope and prints
#	its result after label ("result" when none is given; an empty
#	result is printed only under a label of its own).  Returns the
#	result; an error fails the tour.
proc run {script {label ""}} {
    puts "  % [shown $script]"
    if {[evaluate $script] == 1} {
	set msg "\"[shown $script]\" failed: $result"
	set info [dict get $options -errorinfo]
	if {[string first $result $info] == 0} {
	    set info $msg[string range $info [string length $result] end]
	}
	return -code error -errorinfo $info $msg
    }
    if {$label ne "" || $result ne ""} {
	if {$label eq ""} {
	    set label result
	}
	puts "    $label: [value $label $result]"
    }
    return $result
}

# check script label want --
#	As run, and the result must equal want.
proc check {script label want} {
    set got [uplevel 1 [list run $script $label]]
    if {$got ne $want} {
	error "$label: expected \"$want\", got \"$got\""
    }
    return $got
}

# fails script --
#	Prints script, runs it in the caller's scope and prints the error
#	it must raise (and its error code, when there is one).  Returns the
#	error message; no error fails the tour.
proc fails {script} {
    puts "  % [shown $script]"
    if {[evaluate $script] != 1} {
	error "\"[shown $script]\" did not fail; it returned \"$result\""
    }
    puts "    error: [value error $result]"
    if {[dict get $options -errorcode] ne "NONE"} {
	puts "    errorcode: [dict get $options -errorcode]"
    }
    return $result
}

# expect what got want --
#	Fail the tour unless got equals want.
proc expect {what got want} {
    if {$got ne $want} {
	error "$what: expected \"$want\", got \"$got\""
    }
}

# wait_for varName ms --
#	Run the event loop until the global variable exists or ms
#	milliseconds have passed.  Returns 1 when it was set, 0 on timeout.
#	Never waits without a limit.
proc wait_for {varName ms} {
    puts "  % vwait $varName    ;# (the tour gives up after [expr {$ms / 1000}] s)"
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
    say "Each command is shown after \"%\" as you would type it; below it come\
	    what it prints and, after a label, what it returns."
    run {package require Kavrel} "version"
    check {llength [info commands pg_*]} "pg_* commands" 47

    set conninfo ""
    if {[info exists env(KAVREL_CONNINFO)]} {
	set conninfo $env(KAVREL_CONNINFO)
    }
    if {$conninfo eq ""} {
	say "An empty conninfo: libpq's defaults and the PG* variables."
    }
    set vars {}
    foreach var {PGHOST PGPORT PGUSER PGDATABASE} {
	if {[info exists env($var)]} {
	    lappend vars $var=$env($var)
	}
    }
    if {[llength $vars]} {
	say "environment: [join $vars]"
    }
    run [list set conninfo $conninfo] "conninfo"
    run {set conn [pg_connect -conninfo $conninfo]} "connection handle"
    check {expr {$conn in [chan names]}} "also a Tcl channel" 1
    run {chan configure $conn -buffering} "buffering"
    run {chan configure $conn -encoding} "encoding"
    say "pg_conndefaults lists every option libpq knows:\
	    {keyword label display-char size default}"
    run {llength [pg_conndefaults]} "options"
    run {lsearch -inline -index 0 [pg_conndefaults] port} "the port option"

    # ------------------------------------------------------------------
    step "Checking for errors"
    say "A failing statement still gives a result handle: its status says\
	    it failed, -error gives the message and -error SQLSTATE (or\
	    -errorField) single fields of the server's report."
    run {set res [pg_exec $conn {SELECT * FROM nosuch_table}]} "result handle"
    check {pg_result $res -status} "status" PGRES_FATAL_ERROR
    check {pg_result $res -error SQLSTATE} "SQLSTATE (undefined_table)" 42P01
    run {pg_result $res -errorField SEVERITY} "severity"
    run {pg_result $res -errorField MESSAGE_PRIMARY} "primary message"
    run {pg_result $res -error} "message"
    run {pg_result $res -clear}
    say "So a statement that must succeed is run like this (the tour uses\
	    this procedure from here on):"
    run {
	proc sql {conn query args} {
	    set res [pg_exec $conn $query {*}$args]
	    set status [pg_result $res -status]
	    if {$status ni {PGRES_COMMAND_OK PGRES_TUPLES_OK}} {
		set state [pg_result $res -error SQLSTATE]
		set msg [string trim [pg_result $res -error]]
		pg_result $res -clear
		error "$status $state: $msg"
	    }
	    set tag [pg_result $res -cmdStatus]
	    pg_result $res -clear
	    return $tag
	}
    }
    run {sql $conn {SELECT 1}} "command tag"
    fails {sql $conn {SELECT 1/0}}

    # ------------------------------------------------------------------
    step "Connection status"
    run {pg_server_version $conn} "server version number"
    run {pg_parameter_status $conn server_version} "server_version"
    check {pg_parameter_status $conn client_encoding} "client_encoding" UTF8
    check {pg_parameter_status $conn no_such_parameter} "unknown parameter" ""
    set pid [run {pg_backend_pid $conn} "backend pid"]
    run {set res [pg_exec $conn {SELECT pg_backend_pid()}]} "result handle"
    check {pg_result $res -getTuple 0} "the server's pid" $pid
    run {pg_result $res -clear}
    run {pg_transaction_status $conn} "transaction status"
    set enc [run {pg_encrypt_password secret tour_user} "encrypted password"]
    expect "encrypt twice" [pg_encrypt_password secret tour_user] $enc

    # ------------------------------------------------------------------
    step "Queries with and without parameters"
    run {set res [pg_exec $conn {
	CREATE TEMP TABLE tour_items (
	    id    integer PRIMARY KEY,
	    name  text NOT NULL,
	    price numeric(8,2),
	    note  text
	)
    }]} "result handle"
    check {pg_result $res -status} "status" PGRES_COMMAND_OK
    run {pg_result $res -cmdTuples} "rows affected"
    run {pg_result $res -clear}

    say "Parameters \$1, \$2, ... are sent as text; the server infers their types."
    run {set res [pg_exec $conn {INSERT INTO tour_items VALUES ($1, $2, $3, $4)} 1 apple 0.50 crisp]} \
	    "result handle"
    check {pg_result $res -cmdStatus} "command tag" "INSERT 0 1"
    run {pg_result $res -clear}

    say "pg_exec_params names the types: int4 (23), text (25), 0 leaves one\
	    to the server."
    run {set query {INSERT INTO tour_items (id, name, price) VALUES ($1, $2, $3)}} "query"
    run {set res [pg_exec_params $conn $query {} {} {23 25 0} 2 pear 0.75]} "result handle"
    check {pg_result $res -cmdStatus} "command tag" "INSERT 0 1"
    run {pg_result $res -clear}
    say "Without parameters one pg_exec may hold several statements; the\
	    handle holds the result of the last."
    run {sql $conn {
	INSERT INTO tour_items VALUES (3, 'plum', 1.20, NULL);
	INSERT INTO tour_items VALUES (4, 'fig', 2.00, 'dried')
    }} "command tag"

    # ------------------------------------------------------------------
    step "Results as lists, dicts and arrays"
    run {set res [pg_exec $conn {SELECT id, name, note FROM tour_items ORDER BY id}]} \
	    "result handle"
    check {pg_result $res -status} "status" PGRES_TUPLES_OK
    run {pg_result $res -conn} "connection"
    check {pg_result $res -numTuples} "rows" 4
    run {pg_result $res -numAttrs} "columns"
    run {pg_result $res -attributes} "column names"
    run {pg_result $res -lAttributes} "{name type-oid size} per column"
    run {lindex [pg_result $res -lxAttributes] 0} \
	    "column 0 {name type-oid size typmod format table-oid column-number}"
    run {pg_result $res -getTuple 2} "row 2"
    run {pg_result $res -getNull 2} "NULL flags of row 2 (note is NULL)"
    run {pg_result $res -list} "all values"
    run {pg_result $res -llist} "all rows"
    set d [run {set d [pg_result $res -dict]} "rows by number"]
    check {dict get $d 3 name} "name in row 3" fig
    run {pg_result $res -assign cells}
    run {list $cells(0,name) $cells(3,note)} "cells(0,name) cells(3,note)"
    run {pg_result $res -assignbyidx byId}
    run {set byId(2,name)} "byId(2,name)"
    run {pg_result $res -tupleArray 1 row}
    run {array get row} "row"
    run {pg_result $res -oid} "oid"
    run {pg_result $res -cmdStatus} "command tag"
    run {pg_result $res -clear}
    fails {pg_result $res -status}

    say "resultFormat B asks for binary results: byte arrays."
    run {set res [pg_exec_params $conn {SELECT $1::int4 AS n} B {} {} 258]} "result handle"
    run {lindex [pg_result $res -lxAttributes] 0 4} "format (1 is binary)"
    run {binary scan [pg_result $res -getTuple 0] I n; set n} \
	    "the 4 bytes read as a big-endian integer"
    expect "binary int4" $n 258
    run {pg_result $res -clear}

    # ------------------------------------------------------------------
    step "Row loops: pg_select and pg_execute"
    run {pg_select $conn {SELECT id, name, price FROM tour_items ORDER BY id} r {
	puts "row $r(.tupno) of $r(.numcols) columns {$r(.headers)}:\
		$r(id) $r(name) $r(price)"
    }}
    check {info exists r} "array r left after the loop" 0
    run {set query {SELECT name FROM tour_items WHERE price > 0.60 ORDER BY name}} "query"
    set n [run {pg_execute -array item $conn $query {
	puts "item(name) = $item(name)"
    }} "rows"]
    expect "pg_execute row count" $n 3
    run {pg_execute -oid oid $conn {UPDATE tour_items SET price = price * 2 WHERE id <= 2}} \
	    "rows updated"
    run {set oid} "oid variable"
    say "Without a body, pg_execute sets variables from row 0."
    run {pg_execute $conn {SELECT count(*) AS total FROM tour_items}} "rows"
    check {set total} "total" 4

    # ------------------------------------------------------------------
    step "Trapping errors by their error code"
    say "The row loops raise the server's errors. Every error carries an" \
	"error code: POSTGRESQL, the SQLSTATE and the primary message for" \
	"what the server reported, KAVREL and a kind for the rest, so that" \
	"try ... trap picks out the errors a script can handle."
    fails {pg_execute $conn {INSERT INTO tour_items (id, name) VALUES (1, 'again')}}
    check {try {
	pg_execute $conn {INSERT INTO tour_items (id, name) VALUES (1, 'again')}
    } trap {POSTGRESQL 23505} {message} {
	set outcome "item 1 exists already"
    }} "outcome" "item 1 exists already"
    fails {pg_exec pgsql999 {SELECT 1}}

    # ------------------------------------------------------------------
    step "A prepared statement and describe"
    run {sql $conn {PREPARE tour_by_id (integer) AS SELECT name, price FROM tour_items WHERE id = $1}} \
	    "command tag"
    run {set res [pg_exec_prepared $conn tour_by_id {} {} 3]} "result handle"
    run {pg_result $res -getTuple 0} "row 0"
    run {pg_result $res -clear}
    run {set res [pg_describe_prepared $conn tour_by_id]} "result handle"
    run {pg_result $res -numParams} "parameters"
    run {pg_result $res -paramTypes} "parameter types"
    run {pg_result $res -attributes} "columns"
    run {pg_result $res -clear}
    say "A cursor lives inside a transaction."
    run {sql $conn BEGIN} "command tag"
    run {sql $conn {DECLARE tour_cursor CURSOR FOR SELECT id, note FROM tour_items}} "command tag"
    run {set res [pg_describe_cursor $conn tour_cursor]} "result handle"
    run {pg_result $res -attributes} "cursor columns"
    run {pg_result $res -clear}
    run {sql $conn COMMIT} "command tag"
    run {sql $conn {DEALLOCATE tour_by_id}} "command tag"

    # ------------------------------------------------------------------
    step "Transaction status"
    check {pg_transaction_status $conn} "before BEGIN" IDLE
    run {sql $conn BEGIN} "command tag"
    check {pg_transaction_status $conn} "after BEGIN" INTRANS
    run {pg_result [pg_exec $conn {SELECT 1/0}] -clear}
    check {pg_transaction_status $conn} "after a failed statement" INERROR
    run {sql $conn ROLLBACK} "command tag"
    check {pg_transaction_status $conn} "after ROLLBACK" IDLE

    # ------------------------------------------------------------------
    step "Notifications through the event loop"
    # A channel name of our own, so that parallel tours do not meet.
    run {set channel tour_news_[pg_backend_pid $conn]} "channel"
    say "The listen script runs from the event loop; with -pid it gets the\
	    notifying backend's pid, and the payload."
    run {pg_listen -pid $conn $channel {lappend ::news}}
    run {sql $conn {SELECT pg_notify($1, 'hello from the server')} $channel} \
	    "command tag"
    if {![wait_for ::news 5000]} {
	error "no notification within 5 seconds"
    }
    run {set ::news} "words the listen script got {pid payload}"
    lassign $::news from payload
    expect "notifying pid" $from [pg_backend_pid $conn]
    expect "payload" $payload "hello from the server"
    run {pg_listen $conn $channel}
    say "stopped listening"

    # ------------------------------------------------------------------
    step "An asynchronous query with a callback"
    run {pg_sendquery $conn {SELECT pg_sleep(0.2), 'done' AS word}}
    run {pg_isbusy $conn} "busy"
    run {pg_transaction_status $conn} "transaction status"
    run {pg_result_callback $conn {set ::asyncReady 1}}
    fails {pg_exec $conn {SELECT 1}}
    if {![wait_for ::asyncReady 5000]} {
	error "the result callback did not run within 5 seconds"
    }
    say "the callback ran; collecting with pg_getresult until it returns {}"
    run {while {[set res [pg_getresult $conn]] ne ""} {
	puts "$res: [pg_result $res -status] [pg_result $res -list]"
	pg_result $res -clear
    }}

    run {pg_sendquery_params $conn {SELECT $1::int + $2::int} {} {} {23 23} 20 22}
    run {set res [pg_getresult $conn]} "result handle"
    check {pg_result $res -getTuple 0} "20 + 22" 42
    run {pg_result $res -clear}
    check {pg_getresult $conn} "end of results" ""

    run {sql $conn {PREPARE tour_twice (integer) AS SELECT $1 * 2}} "command tag"
    run {pg_sendquery_prepared $conn tour_twice {} {} 21}
    run {set res [pg_getresult $conn]} "result handle"
    check {pg_result $res -getTuple 0} "tour_twice 21" 42
    run {pg_result $res -clear}
    check {pg_getresult $conn} "end of results" ""
    run {sql $conn {DEALLOCATE tour_twice}} "command tag"

    say "pg_blocking sets the mode (1 blocking, 0 not) and returns the one before"
    check {pg_blocking $conn 0} "blocking before" 1
    check {pg_blocking $conn 1} "blocking before" 0

    run {pg_sendquery $conn {SELECT pg_sleep(20)}}
    run {after 200}
    run {pg_cancelrequest $conn}
    run {set res [pg_getresult $conn]} "result handle"
    check {pg_result $res -status} "status" PGRES_FATAL_ERROR
    check {pg_result $res -errorField SQLSTATE} "SQLSTATE (query_canceled)" 57014
    run {pg_result $res -clear}
    check {pg_getresult $conn} "end of results" ""

    # ------------------------------------------------------------------
    step "Streaming rows as they arrive: the kavrel namespace"
    say "kavrel::stream and kavrel::sendstream put libpq into single-row\
	    mode: each row is handed over as it arrives and freed before the\
	    next one, so memory stays flat whatever the row count."
    run {lsort [info commands ::kavrel::*]} "commands"
    set n [run {kavrel::stream -params {3} $conn {
	SELECT g, g * g AS square FROM generate_series(1, $1::int) AS g
    } {
	puts "$g squared is $square"
    }} "rows"]
    expect "kavrel::stream row count" $n 3
    say "break ends the loop early: the rest of the statement is cancelled\
	    and the connection is idle again at once."
    run {kavrel::stream $conn {SELECT g FROM generate_series(1, 1000000) AS g} {
	if {$g == 3} break
    }} "rows delivered"
    check {pg_transaction_status $conn} "transaction status" IDLE
    say "A statement that fails after some rows raises the server's error;\
	    the return option -rows tells how many rows came before it."
    fails {kavrel::stream $conn {SELECT 10 / (3 - g) AS q FROM generate_series(1, 5) AS g} {}}
    check {catch {kavrel::stream $conn {SELECT 10 / (3 - g) AS q FROM generate_series(1, 5) AS g} {}} msg opts
	dict get $opts -rows} "rows before the error" 2
    say "kavrel::sendstream hands each row to a command from the event loop,\
	    while the interpreter goes on serving its other events, and then\
	    calls the completion command once with the outcome."
    run {unset -nocomplain ::streamed ::streamDone}
    run {kavrel::sendstream -headercommand {lappend ::streamed} $conn {
	SELECT id, name FROM tour_items ORDER BY id
    } {lappend ::streamed} {set ::streamDone}}
    fails {pg_exec $conn {SELECT 1}}
    if {![wait_for ::streamDone 10000]} {
	error "the stream did not end within 10 seconds"
    }
    run {set ::streamed} "the header, then the rows"
    run {set ::streamDone} "outcome"
    expect "stream status" [dict get $::streamDone status] PGRES_TUPLES_OK
    expect "stream rows" [dict get $::streamDone rows] 4

    # ------------------------------------------------------------------
    step "Pipelined statements"
    say "kavrel::pipeline runs one statement once per row of parameters\
	    without waiting for each answer (libpq's pipeline mode), with a\
	    sync point every -sync statements. -nullvalue names the string\
	    that stands for NULL."
    run {sql $conn {CREATE TEMP TABLE tour_log (n integer PRIMARY KEY, note text)}} "command tag"
    check {kavrel::pipeline -nullvalue - $conn {INSERT INTO tour_log VALUES ($1, $2)} {
	{1 one} {2 -} {3 three}
    }} "statements run" 3
    run {kavrel::pipeline -results $conn {SELECT note IS NULL, note FROM tour_log WHERE n = $1} {1 2 9}} \
	    "the rows of each statement"
    say "The first failure ends the pipeline: the return options tell which\
	    statement failed and how many after it, up to the sync, the server\
	    skipped. Outside a transaction block the statements between two\
	    syncs are one transaction, so the failed batch leaves nothing."
    check {catch {kavrel::pipeline -sync 2 $conn {INSERT INTO tour_log VALUES ($1, 'x')} {4 5 6 1 7 8}} msg opts
	list [dict get $opts -statement] [dict get $opts -aborted]} "failed statement, aborted" {3 0}
    run {set msg} "message"
    run {dict get $opts -errorcode} "error code"
    check {pg_execute $conn {SELECT string_agg(n::text, ' ' ORDER BY n) AS kept FROM tour_log}
	set kept} "rows kept" {1 2 3 4 5}

    # ------------------------------------------------------------------
    step "COPY in and out through the connection channel"
    run {sql $conn {CREATE TEMP TABLE tour_copy (id integer, word text)}} "command tag"
    run {set res [pg_exec $conn {COPY tour_copy FROM STDIN}]} "result handle"
    check {pg_result $res -status} "status" PGRES_COPY_IN
    run {foreach {id word} {1 one 2 two 3 three} {
	puts $conn "$id\t$word"
    }}
    run {puts $conn "\\."}
    check {pg_result $res -status} "status after the end marker" PGRES_COMMAND_OK
    run {pg_result $res -cmdTuples} "rows copied"
    run {pg_result $res -clear}

    run {set res [pg_exec $conn {COPY tour_copy TO STDOUT}]} "result handle"
    check {pg_result $res -status} "status" PGRES_COPY_OUT
    set lines [run {
	set lines {}
	while {[gets $conn line] >= 0} {
	    lappend lines [split $line \t]
	}
	set lines
    } "rows read"]
    expect "COPY OUT rows" [llength $lines] 3
    check {pg_result $res -status} "status at end of file" PGRES_COMMAND_OK
    run {pg_result $res -clear}

    # ------------------------------------------------------------------
    step "Rows through COPY: kavrel::copyin and kavrel::copyout"
    say "kavrel::copyin writes a list of rows (each a Tcl list) into COPY\
	    FROM STDIN, escaping every value itself, and returns the number\
	    of rows stored; with -nullvalue, the values equal to its string\
	    are sent as NULL."
    check {kavrel::copyin -nullvalue NULL $conn tour_copy {id word} [list {4 four} {5 NULL} [list 6 "tab\there"] [list 7 "back\\slash"]]} "rows stored" 4
    run {kavrel::copyout -nullvalue NULL $conn tour_copy} "rows"
    say "With a variable and a body, kavrel::copyout hands over the rows a\
	    chunk at a time (-chunk, 1000 by default), so memory stays flat;\
	    -query copies out what a query returns."
    run {set sizes {}}
    check {kavrel::copyout -chunk 3 -query $conn {SELECT id, upper(word) FROM tour_copy ORDER BY id} chunk {
	lappend sizes [llength $chunk]
    }} "rows delivered" 7
    check {set sizes} "rows in each chunk" {3 3 1}
    say "A value the server refuses fails the whole COPY with the server's\
	    message, which names the line, that is the row; the error code\
	    holds the SQLSTATE, the return option -row the row number.\
	    Nothing of that COPY is stored and the connection is idle again."
    fails {kavrel::copyin $conn tour_copy {id word} {{8 eight} {9 nine} {x ten}}}
    check {catch {kavrel::copyin $conn tour_copy {id word} {{8 eight} {9 nine} {x ten}}} msg opts
	list [lrange [dict get $opts -errorcode] 0 1] [dict get $opts -row]} "SQLSTATE and row" {{POSTGRESQL 22P02} 3}
    check {pg_transaction_status $conn} "transaction status" IDLE
    check {lindex [kavrel::copyout -query $conn {SELECT count(*) FROM tour_copy}] 0 0} "rows in the table" 7
    say "Rows are checked before anything is sent: a row of the wrong\
	    length, or a NUL character (which PostgreSQL text cannot hold),\
	    fails with KAVREL USAGE."
    fails {kavrel::copyin $conn tour_copy {id word} {{8 eight} {9}}}
    fails {kavrel::copyin $conn tour_copy {id word} [list [list 8 "a\0b"]]}

    # ------------------------------------------------------------------
    step "Notices"
    run {pg_notice_handler $conn {lappend ::notices}} "previous notice command"
    run {sql $conn {DO $$ BEGIN RAISE NOTICE 'a notice from the tour'; END $$}} \
	    "command tag"
    check {llength $::notices} "notices collected" 1
    run {lindex $::notices 0} "the notice"
    say "an empty command drops notices from now on"
    run {pg_notice_handler $conn {}} "previous notice command"
    run {pg_notice_handler $conn} "notice command now"

    # ------------------------------------------------------------------
    step "Large objects"
    say "Large-object descriptors live inside a transaction: without one,"\
	"each statement is a transaction of its own, and the descriptor that"\
	"pg_lo_open returns is gone again when it returns."
    run {sql $conn BEGIN} "command tag"
    set oid [run {set oid [pg_lo_creat $conn INV_READ|INV_WRITE]} "OID"]
    lappend ::madeObjects $oid
    run {set fd [pg_lo_open $conn $oid rw]} "descriptor"
    run {set data [encoding convertto utf-8 "Large objects hold bytes: \x00\x01\x02."]
	 string length $data} "bytes to write"
    run {pg_lo_write $conn $fd $data [string length $data]} "bytes written"
    run {pg_lo_tell $conn $fd} "position"
    run {pg_lo_lseek $conn $fd 0 SEEK_SET} "position after seeking to 0"
    run {pg_lo_read $conn $fd back 1000} "bytes read"
    check {expr {$back eq $data}} "same as written" 1
    run {pg_lo_truncate $conn $fd 5} "returns"
    run {pg_lo_lseek64 $conn $fd 0 SEEK_END} "position of the end"
    run {pg_lo_tell64 $conn $fd} "position"
    run {pg_lo_truncate64 $conn $fd 3} "returns"
    run {pg_lo_lseek $conn $fd 0 SEEK_SET} "position"
    run {pg_lo_read $conn $fd back 100; set back} "contents"
    run {pg_lo_close $conn $fd}

    say "pg_lo_import and pg_lo_export copy between a local file and an object"
    run {set in [file tempfile inName tour-in]
	fconfigure $in -translation binary
	puts -nonewline $in "file contents\n\x00\xff"
	close $in
	set inName} "file"
    lappend ::madeFiles $inName
    run {set outName $inName.out} "file"
    lappend ::madeFiles $outName
    set oid2 [run {set oid2 [pg_lo_import $conn $inName]} "OID"]
    lappend ::madeObjects $oid2
    run {pg_lo_export $conn $oid2 $outName}
    check {set f [open $outName rb]
	set copy [read $f]
	close $f
	set f [open $inName rb]
	set orig [read $f]
	close $f
	expr {$copy eq $orig}} "exported file identical" 1
    run {file delete $inName $outName}
    say "pg_lo_unlink takes the object's OID"
    run {pg_lo_unlink $conn $oid}
    run {pg_lo_unlink $conn $oid2}
    set ::madeObjects {}
    run {sql $conn COMMIT} "command tag"

    # ------------------------------------------------------------------
    step "Escaping"
    run {set text "O'Reilly \\ Sons"} "text"
    run {pg_quote "it's"} "without a connection"
    run {pg_quote $conn $text} "quoted"
    run {pg_escape_string $conn $text} "escaped"
    say "With a backslash in the text the literal gets the E prefix, and a\
	    blank before it so that it can follow any word:"
    set lit [run {set lit [pg_escape_literal $conn $text]} "literal"]
    set id [run {set id [pg_escape_identifier $conn {Tour "Table"}]} "identifier"]
    run {set res [pg_exec $conn "SELECT $lit AS $id"]} "result handle"
    check {pg_result $res -getTuple 0} "value back from the server" [list $text]
    check {pg_result $res -attributes} "column name" [list {Tour "Table"}]
    run {pg_result $res -clear}

    run {set bytes [binary format c* {0 1 2 39 92 255}]; string length $bytes} "bytes"
    set esc [run {set esc [pg_escape_bytea $conn $bytes]} "escaped bytea"]
    run {set res [pg_exec $conn "SELECT '$esc'::bytea"]} "result handle"
    set text [run {set text [lindex [pg_result $res -getTuple 0] 0]} "the server's text form"]
    run {pg_result $res -clear}
    run {set back [pg_unescape_bytea $text]; string length $back} "bytes unescaped"
    check {expr {$back eq $bytes}} "identical" 1

    # ------------------------------------------------------------------
    step "Connection loss"
    set connlist [conninfo_list $conninfo]
    if {$connlist ne "-1"} {
	say "the same connection again, as a keyword/value list"
	run [list set connlist $connlist] "keyword/value list"
	run {set conn2 [pg_connect -connlist $connlist]} "connection handle"
    } else {
	run {set conn2 [pg_connect -conninfo $conninfo]} "connection handle"
    }
    run {pg_notice_handler $conn2 {lappend ::conn2Notices}} "previous notice command"
    run {pg_on_connection_loss $conn2 {set ::lost 1}}
    set pid2 [run {pg_backend_pid $conn2} "backend pid"]
    say "terminating that server process from the first connection"
    run {sql $conn {SELECT pg_terminate_backend($1)} $pid2} "command tag"
    if {![wait_for ::lost 10000]} {
	error "the connection-loss script did not run within 10 seconds"
    }
    say "the connection-loss script ran"
    run {pg_transaction_status $conn2} "transaction status"
    if {[info exists ::conn2Notices]} {
	run {string trim [join $::conn2Notices]} "the server said"
    }
    run {pg_disconnect $conn2}
    set conn2 ""

    # ------------------------------------------------------------------
    step "TDBC: the tdbc::kavrel driver"
    if {[catch {package require tdbc::kavrel}]} {
	say "TDBC (Debian's tcl8.6-tdbc) is not installed: no TDBC step."
    } else {
	say "Code written to TDBC runs on the same engine through the driver"\
	    "tdbc::kavrel; its connection options are TDBC's."
	run {package require tdbc::kavrel} "version"
	set options {}
	set list [conninfo_list $conninfo]
	if {$list ne "-1"} {
	    foreach {key option} {host -host port -port user -user dbname -db password -password} {
		if {[dict exists $list $key]} {
		    lappend options $option [dict get $list $key]
		}
	    }
	}
	run [list set options $options] "options"
	run {tdbc::kavrel::connection create db {*}$options -isolation repeatableread} "connection"
	say "(A new session: the temporary tables of \$conn are not in it.)"
	run {set stmt [db prepare {SELECT n, n * n AS square FROM generate_series(1, 4) AS n WHERE n > :least}]} "statement"
	run {set least 1
	    $stmt allrows} "rows as dicts"
	run {$stmt allrows -as lists {least 2}} "rows as lists, parameter from a dictionary"
	run {$stmt close}
	say "-isolation and -readonly reach the server:"
	check {db transaction {
	    db allrows -as lists {SELECT current_setting('transaction_isolation')}
	}} "isolation inside a transaction" {{{repeatable read}}}
	say "db handle is the connection's Kavrel handle, for what TDBC has no"\
	    "words for (notifications, COPY, large objects, streaming):"
	run {pg_transaction_status [db handle]} "transaction status"
	run {db close}
    }

    # ------------------------------------------------------------------
    step "Safe interpreters"
    run {set safe [interp create -safe]} "interpreter"
    run {load {} Kavrel $safe}
    check {llength [$safe eval {info commands pg_*}]} "pg_* commands" 45
    check {$safe eval {info commands pg_lo_import}} "pg_lo_import there" ""
    run {interp delete $safe}

    # ------------------------------------------------------------------
    step "Cleaning up"
    run {sql $conn {DROP TABLE tour_copy}} "command tag"
    run {sql $conn {DROP TABLE tour_items}} "command tag"
    run {pg_disconnect $conn}
    check {expr {$conn in [chan names]}} "still a channel" 0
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
