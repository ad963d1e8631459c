#!/usr/bin/env tclsh
#
# browser.tcl --
#
#	A small Tk database browser built on Kavrel.  A connect form
#	prefilled from libpq's defaults (or a connection string), a query
#	box with history, results that arrive row by row into a table while
#	the window stays live, a Cancel button, a pane that shows the
#	notifications of the channels you listen to, and a banner with a
#	Reconnect button when the connection is lost.
#
#	    tclsh examples/browser.tcl ?-connect? ?-query sql? ?-maxrows n? ?conninfo?
#
#	With a conninfo string (or -connect) it connects at once and runs
#	the -query given; otherwise press Connect.  Keys in the query box:
#	Control-Return or F5 runs the query, Control-Up and Control-Down
#	walk the history; Escape cancels the running query wherever the
#	focus is.  NULL shows as the value of
#	browser::nullText (an empty set sign); an empty string shows as an
#	empty cell.
#
#	Everything lives in the browser namespace.  The procedures that
#	connect, run, cancel, listen and reconnect, and those that read the
#	window's state (browser::state, browser::treeRows, browser::widget),
#	are also what tests/browser.test drives.

package require Tk 8.6-
package require Kavrel

namespace eval browser {
    # Settings.
    variable maxRows 10000	;# rows kept in the table; the rest are counted
    variable nullText \u2205	;# how a NULL field is shown
    variable maxHistory 200	;# queries kept in the history
    variable maxNotes 500	;# notifications kept in the pane
    variable formKeys {host port dbname user password}

    # State.
    variable w			;# array: widget paths by role
    variable form		;# array: connect form values by keyword
    variable connString ""	;# the connection-string field
    variable conn ""		;# the connection handle, "" when none
    variable connArgs {}	;# pg_connect arguments of the last connect
    variable lost 0		;# 1 while the connection is lost
    variable lostText ""	;# the banner's text
    variable history {}		;# queries run, oldest first
    variable histPos 0		;# position while walking the history
    variable channels {}	;# channels listened to (survive reconnects)
    variable notes {}		;# notifications received: list of dicts
    variable statusText ""	;# the status bar's text
    variable errorInfo {}	;# dict of the last server error, empty if none
    variable deferred {}	;# scripts to run once the query has ended
    variable serial 0		;# numbers the queries
    variable q			;# array: the query being run (see run)
    array set q {id 0 busy 0 rows 0 shown 0 start 0 elapsed 0 cancelled 0
	columns {} sql {} ticker {} streaming 0 stop 0 after {}}
}

# ----------------------------------------------------------------------
# Window
# ----------------------------------------------------------------------

# browser::build --
#
#	Creates the browser's widgets in the main window.
#
# Results:
#	None.
#
# Side effects:
#	Fills "." with the connect form, banner, query box, result table,
#	notifications pane and status bar; binds the keys.

proc browser::build {} {
    variable w
    variable form
    variable formKeys

    if {"clam" in [ttk::style theme names]} {
	ttk::style theme use clam
    }
    wm title . "Kavrel browser"
    wm geometry . 1100x680
    wm protocol . WM_DELETE_WINDOW browser::quit
    set mono TkFixedFont

    # Connect form: the main libpq options, labelled and prefilled as
    # pg_conndefaults describes them (a password field is masked).
    set f [ttk::labelframe .conn -text "Connection" -padding 4]
    set defaults [dict create]
    foreach opt [pg_conndefaults] {
	dict set defaults [lindex $opt 0] [lrange $opt 1 end]
    }
    set col 0
    foreach key $formKeys {
	if {![dict exists $defaults $key]} {
	    continue
	}
	lassign [dict get $defaults $key] label dispchar size value
	set form($key) $value
	set label [string map {Database-Name Database Database- {}} $label]
	ttk::label $f.l$key -text $label:
	ttk::entry $f.e$key -textvariable browser::form($key) \
	    -width [expr {min(max($size, 8), 18)}]
	if {$dispchar eq "*"} {
	    $f.e$key configure -show *
	}
	grid $f.l$key -row 0 -column $col -sticky e -padx {6 2}
	grid $f.e$key -row 0 -column [incr col] -sticky ew
	incr col
	set w(form,$key) $f.e$key
    }
    ttk::label $f.lstr -text "or connection string:"
    ttk::entry $f.estr -textvariable browser::connString
    ttk::button $f.connect -text Connect -command browser::connect
    ttk::button $f.disconnect -text Disconnect -command browser::disconnect
    grid $f.lstr -row 1 -column 0 -columnspan 2 -sticky e -padx {6 2} -pady {4 0}
    grid $f.estr -row 1 -column 2 -columnspan [expr {$col - 2}] -sticky ew -pady {4 0}
    grid $f.connect -row 0 -column $col -padx {10 2}
    grid $f.disconnect -row 1 -column $col -padx {10 2} -pady {4 0}
    grid columnconfigure $f {1 3 5 7 9} -weight 1
    bind $f.estr <Return> browser::connect
    array set w [list connect $f.connect disconnect $f.disconnect \
		     connstr $f.estr]

    # Banner shown while the connection is lost.
    set b [frame .banner -background #b3261e]
    label $b.text -textvariable browser::lostText -background #b3261e \
	-foreground white -font {TkDefaultFont 11 bold} -anchor w
    ttk::button $b.reconnect -text Reconnect -command browser::reconnect
    pack $b.reconnect -side right -padx 6 -pady 4
    pack $b.text -side left -fill x -expand 1 -padx 8
    array set w [list banner $b bannerText $b.text reconnect $b.reconnect]

    # Query box with its buttons and history, then the error panel and the
    # result table, beside the notifications pane.
    ttk::panedwindow .pw -orient horizontal
    set left [ttk::frame .pw.left]
    set bar [ttk::frame $left.bar]
    ttk::button $bar.run -text "Run (Ctrl-Enter)" -command browser::run
    ttk::button $bar.cancel -text "Cancel (Esc)" -command browser::cancel
    ttk::label $bar.lhist -text "History:"
    ttk::combobox $bar.hist -state readonly -width 50 -values {}
    bind $bar.hist <<ComboboxSelected>> {browser::HistoryPick %W}
    pack $bar.run $bar.cancel -side left -padx {0 4}
    pack $bar.lhist -side left -padx {8 2}
    pack $bar.hist -side left -fill x -expand 1
    text $left.query -height 5 -width 60 -wrap word -font $mono -undo 1
    $left.query tag configure errpos -background #f4b6b0 -underline 1
    bind $left.query <Control-Return> {browser::run; break}
    bind $left.query <F5> {browser::run; break}
    bind $left.query <Control-Up> {browser::historyStep -1; break}
    bind $left.query <Control-Down> {browser::historyStep 1; break}

    text $left.error -height 4 -wrap word -font $mono -foreground #8c1d18 \
	-background #fdf0ef -relief flat -state disabled

    set tf [ttk::frame $left.table]
    ttk::treeview $tf.tree -show {tree headings} -selectmode extended \
	-yscrollcommand [list $tf.ys set] -xscrollcommand [list $tf.xs set]
    $tf.tree column #0 -width 52 -minwidth 40 -stretch 0 -anchor center
    $tf.tree tag configure odd -background #eef2f7
    $tf.tree heading #0 -text "#"
    ttk::scrollbar $tf.ys -orient vertical -command [list $tf.tree yview]
    ttk::scrollbar $tf.xs -orient horizontal -command [list $tf.tree xview]
    grid $tf.tree $tf.ys -sticky nsew
    grid $tf.xs -sticky ew
    grid rowconfigure $tf 0 -weight 1
    grid columnconfigure $tf 0 -weight 1

    grid $bar -sticky ew -pady {0 4}
    grid $left.query -sticky nsew
    grid $left.error -sticky ew -pady {4 0}
    grid $tf -sticky nsew -pady {4 0}
    grid remove $left.error
    grid rowconfigure $left 3 -weight 1
    grid columnconfigure $left 0 -weight 1
    array set w [list query $left.query run $bar.run cancel $bar.cancel \
		     history $bar.hist error $left.error tree $tf.tree]

    # Notifications pane: the channels listened to and what arrives.
    set right [ttk::labelframe .pw.notes -text "Notifications" -padding 4]
    ttk::entry $right.chan -width 14
    ttk::button $right.listen -text Listen -width 8 \
	-command {browser::listen [$::browser::w(channel) get]}
    ttk::button $right.unlisten -text Unlisten -width 8 \
	-command {browser::unlisten [$::browser::w(channel) get]}
    ttk::label $right.chans -text "Listening: (none)" -wraplength 300 \
	-foreground gray30
    set nf [ttk::frame $right.list]
    ttk::treeview $nf.tree -show headings -columns {time channel pid payload} \
	-height 8 -yscrollcommand [list $nf.ys set]
    foreach {c text width} {time Time 70 channel Channel 90 pid PID 60
	payload Payload 150} {
	$nf.tree heading $c -text $text -anchor w
	$nf.tree column $c -width $width -stretch [expr {$c in {channel payload}}]
    }
    ttk::scrollbar $nf.ys -orient vertical -command [list $nf.tree yview]
    grid $nf.tree $nf.ys -sticky nsew
    grid rowconfigure $nf 0 -weight 1
    grid columnconfigure $nf 0 -weight 1
    ttk::button $right.clear -text Clear -command browser::clearNotes
    grid $right.chan $right.listen $right.unlisten -sticky ew -padx 2
    grid $right.chans - - -sticky w -pady 4
    grid $nf - - -sticky nsew
    grid $right.clear - - -sticky e -pady {4 0}
    grid rowconfigure $right 2 -weight 1
    grid columnconfigure $right 0 -weight 1
    bind $right.chan <Return> {browser::listen [%W get]}
    array set w [list channel $right.chan listen $right.listen \
		     unlisten $right.unlisten channels $right.chans \
		     notes $nf.tree]

    .pw add $left -weight 3
    .pw add $right -weight 1

    # Status bar: busy indicator, text, elapsed time and row count.
    set s [ttk::frame .status -padding {4 2}]
    ttk::progressbar $s.busy -mode determinate -value 0 -length 90
    ttk::label $s.text -textvariable browser::statusText -anchor w
    ttk::label $s.time -text "" -width 10 -anchor e
    ttk::label $s.rows -text "" -width 24 -anchor e
    pack $s.busy -side left
    pack $s.text -side left -fill x -expand 1 -padx 6
    pack $s.rows $s.time -side right
    array set w [list busy $s.busy status $s.text elapsed $s.time rows $s.rows]

    grid .conn -sticky ew -padx 6 -pady {6 2}
    grid .banner -sticky ew -padx 6 -pady 2
    grid .pw -sticky nsew -padx 6 -pady 2
    grid .status -sticky ew
    grid remove .banner
    grid rowconfigure . 2 -weight 1
    grid columnconfigure . 0 -weight 1

    bind . <Control-q> browser::quit
    # On the toplevel, so that Escape cancels whichever widget has the
    # focus (the query box, the table, a button, the connect form).
    bind . <Escape> browser::cancel
    SetStatus "Not connected."
    UpdateButtons
    focus $left.query
}

# browser::widget --
#
#	The path of one of the browser's widgets, by role (connect,
#	disconnect, connstr, form,KEY, banner, reconnect, query, run,
#	cancel, history, error, tree, channel, listen, unlisten, notes,
#	busy, status, elapsed, rows).
#
# Results:
#	The widget path.
#
# Side effects:
#	None.

proc browser::widget {role} {
    variable w
    return $w($role)
}

# browser::state --
#
#	What the window shows, for scripts and tests.
#
# Results:
#	A dict: connected, busy, lost, banner (1 when the banner is shown),
#	bannerText, status, rows (rows received), shown (rows in the table),
#	elapsed (ms), columns, error (dict of the last server error:
#	message, sqlstate, position), history, channels, notifications
#	(list of dicts: time, channel, pid, payload), conn.
#
# Side effects:
#	None.

proc browser::state {} {
    variable q
    variable w
    dict create connected [expr {[Connected] && !$::browser::lost}] \
	busy $q(busy) lost $::browser::lost \
	banner [expr {[winfo manager $w(banner)] ne ""}] \
	bannerText $::browser::lostText status $::browser::statusText \
	rows $q(rows) shown $q(shown) elapsed $q(elapsed) \
	columns $q(columns) error $::browser::errorInfo \
	history $::browser::history channels $::browser::channels \
	notifications $::browser::notes conn $::browser::conn
}

# browser::treeRows --
#
#	The rows the result table holds.
#
# Results:
#	A list with one list of cell texts per row, top to bottom.
#
# Side effects:
#	None.

proc browser::treeRows {} {
    variable w
    lmap item [$w(tree) children {}] {
	$w(tree) item $item -values
    }
}

# browser::SetStatus --
#
#	Sets the status bar's text.

proc browser::SetStatus {text} {
    variable statusText $text
}

# browser::UpdateButtons --
#
#	Enables the buttons that make sense in the current state.

proc browser::UpdateButtons {} {
    variable w
    variable q
    variable lost
    set up [expr {[Connected] && !$lost}]
    $w(run) state [expr {$up && !$q(busy) ? "!disabled" : "disabled"}]
    $w(cancel) state [expr {$q(busy) ? "!disabled" : "disabled"}]
    $w(disconnect) state [expr {[Connected] ? "!disabled" : "disabled"}]
}

# browser::quit --
#
#	Closes the connection and the window.

proc browser::quit {} {
    catch {disconnect}
    destroy .
}

# ----------------------------------------------------------------------
# Connecting
# ----------------------------------------------------------------------

# browser::Connected --
#	1 when the browser holds a connection handle.

proc browser::Connected {} {
    variable conn
    expr {$conn ne ""}
}

# browser::connect --
#
#	Connects with the connection string when one is given, otherwise
#	with the non-empty fields of the connect form.
#
# Results:
#	1 when connected, 0 when the connection failed (the message is in
#	the error panel and the status bar).
#
# Side effects:
#	Closes the current connection first.

proc browser::connect {} {
    variable connString
    variable form
    variable formKeys
    if {[string trim $connString] ne ""} {
	return [Open [list -conninfo [string trim $connString]]]
    }
    set list {}
    foreach key $formKeys {
	if {[info exists form($key)] && $form($key) ne ""} {
	    lappend list $key $form($key)
	}
    }
    # A window should not hang for ever on a host that does not answer.
    lappend list connect_timeout 10
    return [Open [list -connlist $list]]
}

# browser::reconnect --
#
#	Connects again with the arguments of the last successful connect
#	and listens again on the channels listened to before.
#
# Results:
#	1 when connected, 0 otherwise.
#
# Side effects:
#	Closes the old (lost) connection handle.

proc browser::reconnect {} {
    variable connArgs
    if {$connArgs eq {}} {
	return [connect]
    }
    if {[Open $connArgs]} {
	return 1
    }
    # Keep the banner, and its button, for the next try.
    ShowBanner 1 "Reconnecting failed at [clock format [clock seconds] -format %H:%M:%S]:\
	[lindex [split [string trim [Get $::browser::errorInfo message]] \n] end]"
    return 0
}

# browser::disconnect --
#
#	Closes the connection, ending a running query.
#
# Results:
#	None.

proc browser::disconnect {} {
    variable conn
    variable q
    variable lost
    if {$conn eq ""} {
	return
    }
    set old $conn
    set conn ""
    if {$q(busy)} {
	Done $q(id) [Failed "the connection was closed while the query ran"]
    }
    catch {pg_disconnect $old}
    set lost 0
    ShowBanner 0
    SetStatus "Disconnected."
    UpdateButtons
}

# browser::Open --
#
#	Opens a connection with the given pg_connect arguments and sets up
#	its connection-loss script, notice command and listens.
#
# Results:
#	1 when connected, 0 when pg_connect failed.
#
# Side effects:
#	Replaces the browser's connection.

proc browser::Open {connectArgs} {
    variable conn
    variable connArgs
    variable channels
    variable lost

    disconnect
    SetStatus "Connecting..."
    update idletasks
    if {[catch {pg_connect {*}$connectArgs} c]} {
	ShowError [dict create message $c]
	SetStatus "Connection failed: [lindex [split [string trim $c] \n] end]"
	UpdateButtons
	return 0
    }
    set conn $c
    set connArgs $connectArgs
    set lost 0
    ShowError {}
    ShowBanner 0
    pg_on_connection_loss $c [list browser::Lost $c]
    pg_notice_handler $c [list browser::Notice $c]
    set failed {}
    foreach chan $channels {
	if {[catch {pg_listen -pid $c $chan [list browser::Notified $chan]}]} {
	    lappend failed $chan
	}
    }
    ShowChannels
    set who ""
    catch {
	set r [pg_exec $c {SELECT current_database(), current_user}]
	lassign [pg_result $r -getTuple 0] db user
	pg_result $r -clear
	set who "$db as $user, "
    }
    set version [pg_parameter_status $c server_version]
    if {$who ne ""} {
	wm title . "Kavrel browser: [string trimright $who {, }]"
    }
    SetStatus "Connected to ${who}PostgreSQL $version, backend [pg_backend_pid $c]."
    if {$failed ne {}} {
	SetStatus "[set ::browser::statusText] Could not listen on: [join $failed {, }]"
    }
    UpdateButtons
    return 1
}

# browser::Lost --
#
#	The connection-loss script: shows the banner and ends a running
#	query.
#
# Results:
#	None.

proc browser::Lost {c} {
    variable conn
    variable q
    variable lost
    if {$c ne $conn || $lost} {
	return
    }
    set lost 1
    if {$q(busy)} {
	Done $q(id) [Failed "the connection was lost while the query ran"]
    }
    ShowBanner 1 "Connection lost at [clock format [clock seconds] -format %H:%M:%S]:\
	the server closed the connection."
    SetStatus "Connection lost."
    UpdateButtons
}

# browser::ShowBanner --
#	Shows (with the given text) or hides the connection-loss banner.

proc browser::ShowBanner {on {text ""}} {
    variable w
    variable lostText
    if {$on} {
	set lostText $text
	grid $w(banner)
    } else {
	set lostText ""
	grid remove $w(banner)
    }
}

# browser::Notice --
#	The notice command: shows a server notice in the error panel.

proc browser::Notice {c text} {
    variable w
    set t $w(error)
    $t configure -state normal
    $t insert end [string trimright $text]\n
    $t see end
    $t configure -state disabled
    grid $t
}

# ----------------------------------------------------------------------
# Queries
# ----------------------------------------------------------------------

# browser::run --
#
#	Starts a query (the query box's text unless sql is given) with
#	kavrel::sendstream: libpq reads the result one row at a time, and
#	each row goes to browser::Row and is freed before the next is read,
#	from the event loop, so the window stays live and memory does not
#	grow with the number of rows.  A NULL arrives as nullText
#	(-nullvalue); browser::Done gets the stream's outcome.  The status
#	bar shows the elapsed time and row count until the query ends.
#
# Results:
#	1 when the query was sent, 0 when it could not be (not connected,
#	another query running, or an empty query).
#
# Side effects:
#	Clears the table and the error panel, adds the query to the
#	history.

proc browser::run {{sql ""}} {
    variable w
    variable q
    variable lost
    variable conn
    variable nullText
    if {$sql eq ""} {
	set sql [$w(query) get 1.0 end-1c]
    } else {
	$w(query) delete 1.0 end
	$w(query) insert 1.0 $sql
    }
    if {[string trim $sql] eq ""} {
	return 0
    }
    if {![Connected] || $lost} {
	SetStatus "Not connected."
	return 0
    }
    if {$q(busy)} {
	SetStatus "A query is still running."
	return 0
    }
    Remember $sql
    ClearTable
    ShowError {}
    $w(query) tag remove errpos 1.0 end
    set id [incr ::browser::serial]
    array set q [list id $id busy 1 rows 0 shown 0 cancelled 0 columns {} \
		     sql $sql start [clock milliseconds] elapsed 0 \
		     streaming 0 stop 0 after {}]
    Busy 1
    if {[catch {
	kavrel::sendstream -nullvalue $nullText \
	    -headercommand [list browser::Header $id] \
	    $conn $sql [list browser::Row $id] [list browser::Done $id]
    } msg]} {
	Done $id [Failed $msg]
	return 0
    }
    return 1
}

# browser::Failed --
#	An outcome in the form of the stream's, for a query that ended
#	without the stream reporting it (not sent, connection closed).

proc browser::Failed {message} {
    dict create status PGRES_FATAL_ERROR rows 0 error $message sqlstate {} \
	columns {} lost 0 position {} cmdstatus {}
}

# browser::cancel --
#
#	Cancels the running query.  Once rows arrive, the rows shown stay
#	and the next row stops the stream (which cancels or reads the rest
#	itself, so a transaction block goes on); a query that has sent no
#	row yet, or sends none for a while, is cancelled with
#	pg_cancelrequest and ends with the server's cancel error.
#
# Results:
#	1 when the query is being cancelled, 0 when none was running or
#	the cancel request failed.

proc browser::cancel {} {
    variable q
    variable conn
    if {!$q(busy)} {
	return 0
    }
    set q(cancelled) 1
    SetStatus "Cancelling..."
    if {$q(streaming)} {
	set q(stop) 1
	set q(after) [after 250 [list browser::CancelRequest $q(id)]]
	return 1
    }
    if {[catch {pg_cancelrequest $conn} msg]} {
	SetStatus "Cancel failed: $msg"
	return 0
    }
    return 1
}

# browser::CancelRequest --
#	Sends the cancel request when a stopped stream has sent no row
#	since.

proc browser::CancelRequest {id} {
    variable q
    variable conn
    if {$q(id) == $id && $q(busy)} {
	catch {pg_cancelrequest $conn}
    }
}

# browser::Busy --
#	Starts or stops the busy indication and the elapsed-time ticker.

proc browser::Busy {on} {
    variable w
    variable q
    after cancel $q(ticker)
    if {$on} {
	$w(busy) configure -mode indeterminate
	$w(busy) start 80
	$w(tree) configure -cursor watch
	Tick
    } else {
	$w(busy) stop
	$w(busy) configure -mode determinate -value 0
	$w(tree) configure -cursor {}
    }
    UpdateButtons
}

# browser::Tick --
#	Shows the elapsed time and row count of the running query, ten
#	times a second.

proc browser::Tick {} {
    variable q
    set q(elapsed) [expr {[clock milliseconds] - $q(start)}]
    ShowCounts
    set doing [expr {$q(cancelled) ? "Cancelling..." : "Running..."}]
    SetStatus "$doing [format %.1f [expr {$q(elapsed) / 1000.0}]] s,\
	[Rows $q(rows)] so far"
    set q(ticker) [after 100 browser::Tick]
}

# browser::ShowCounts --
#	Updates the elapsed-time and row-count fields of the status bar.

proc browser::ShowCounts {} {
    variable q
    variable w
    $w(elapsed) configure -text [format "%.2f s" [expr {$q(elapsed) / 1000.0}]]
    if {$q(shown) < $q(rows)} {
	$w(rows) configure -text "[Rows $q(rows)] ($q(shown) shown)"
    } else {
	$w(rows) configure -text [Rows $q(rows)]
    }
}

# browser::Rows --
#	"1 row", "2 rows".

proc browser::Rows {n} {
    expr {$n == 1 ? "1 row" : "$n rows"}
}

# browser::Header --
#	The stream's header command: sets the table's columns.  After a
#	cancel, later statements of the query string do not replace the
#	rows shown.

proc browser::Header {id names} {
    variable q
    variable w
    if {$id != $q(id) || $q(stop)} {
	return -code break
    }
    set q(streaming) 1
    # A later result of the same query string replaces the earlier one.
    ClearTable
    set q(rows) 0
    set q(shown) 0
    set q(columns) $names
    set t $w(tree)
    set ids {}
    for {set i 0} {$i < [llength $names]} {incr i} {
	lappend ids c$i
    }
    $t configure -columns $ids -displaycolumns $ids
    set font [ttk::style lookup Treeview -font]
    if {$font eq ""} {
	set font TkDefaultFont
    }
    foreach c $ids name $names {
	$t heading $c -text $name -anchor w
	$t column $c -width [expr {min(max([font measure $font $name] + 24, 60), 320)}] \
	    -stretch 0 -anchor w
    }
}

# browser::Row --
#	The stream's row command: counts the row and shows it while the
#	table holds fewer than maxRows rows; stops the stream once the
#	query has been cancelled.

proc browser::Row {id values} {
    variable q
    variable w
    variable maxRows
    if {$id != $q(id) || $q(stop)} {
	return -code break
    }
    incr q(rows)
    if {$q(shown) < $maxRows} {
	incr q(shown)
	$w(tree) insert {} end -text $q(rows) -values $values \
	    -tags [expr {$q(rows) % 2 ? "" : "odd"}]
	if {$q(shown) <= 50} {
	    Widen $values
	}
    }
}

# browser::Widen --
#	Widens the columns to the values of the first rows (within limits).

proc browser::Widen {values} {
    variable w
    set font [ttk::style lookup Treeview -font]
    if {$font eq ""} {
	set font TkDefaultFont
    }
    set i 0
    foreach v $values {
	set want [expr {min([font measure $font $v] + 16, 320)}]
	if {$want > [$w(tree) column c$i -width]} {
	    $w(tree) column c$i -width $want
	}
	incr i
    }
}

# browser::Done --
#
#	The stream's done command: ends the busy state and shows how the
#	query ended.  info is the stream's outcome: status, rows, error,
#	sqlstate, columns, lost, position (the server's, in characters)
#	and cmdstatus.  A statement without rows shows its command tag.
#
# Results:
#	None.
#
# Side effects:
#	Runs the listen changes deferred while the query ran.

proc browser::Done {id info} {
    variable q
    variable deferred
    if {$id != $q(id) || !$q(busy)} {
	return
    }
    set q(busy) 0
    after cancel $q(after)
    set q(elapsed) [expr {[clock milliseconds] - $q(start)}]
    Busy 0
    ShowCounts
    set secs [format %.3f [expr {$q(elapsed) / 1000.0}]]
    set status [dict get $info status]
    if {[dict get $info error] ne "" || $status in {PGRES_FATAL_ERROR PGRES_BAD_RESPONSE}} {
	set err [dict create message [dict get $info error] \
		     sqlstate [dict get $info sqlstate] position [dict get $info position]]
	ShowError $err
	if {$q(cancelled) && [dict get $err sqlstate] eq "57014"} {
	    SetStatus "Cancelled after $secs s, [Rows $q(rows)] received."
	} else {
	    set text Error
	    if {[dict get $err sqlstate] ne ""} {
		append text " " [dict get $err sqlstate]
	    }
	    SetStatus "$text after $secs s."
	}
    } elseif {$q(cancelled)} {
	SetStatus "Stopped after $secs s, [Rows $q(rows)] received."
    } elseif {$q(columns) ne {}} {
	set text "[Rows $q(rows)] in $secs s."
	if {$q(shown) < $q(rows)} {
	    append text " The table shows the first $q(shown)\
		(browser::maxRows); the rest were counted."
	}
	SetStatus $text
    } elseif {[dict get $info cmdstatus] ne ""} {
	SetStatus "[dict get $info cmdstatus] in $secs s."
    } else {
	SetStatus "[string map {PGRES_ ""} $status] in $secs s."
    }
    set scripts $deferred
    set deferred {}
    foreach script $scripts {
	uplevel #0 $script
    }
}

# browser::Get --
#	A dict value, or "" when the key is missing.

proc browser::Get {dict key} {
    if {[dict exists $dict $key]} {
	return [dict get $dict $key]
    }
    return ""
}

# browser::ShowError --
#
#	Shows a server error (dict: message, sqlstate, position) in the
#	error panel and marks the position in the query box; an empty dict
#	hides the panel.

proc browser::ShowError {err} {
    variable w
    variable errorInfo $err
    set t $w(error)
    $t configure -state normal
    $t delete 1.0 end
    if {$err eq {}} {
	$t configure -state disabled
	grid remove $t
	return
    }
    set lines {}
    set head {}
    if {[Get $err sqlstate] ne ""} {
	lappend head "SQLSTATE [dict get $err sqlstate]"
    }
    if {[Get $err position] ne ""} {
	set pos [dict get $err position]
	lappend head "position $pos"
	# The position counts characters from 1; one past the end means the
	# input ended too early, so the last character is marked then.
	set at [$w(query) index "1.0 + [expr {$pos - 1}] chars"]
	if {[$w(query) compare $at >= "end - 1 chars"]} {
	    set at [$w(query) index "end - 2 chars"]
	}
	$w(query) tag remove errpos 1.0 end
	$w(query) tag add errpos $at
	$w(query) see $at
    }
    if {$head ne {}} {
	lappend lines [join $head ", "]
    }
    lappend lines [string trimright [dict get $err message]]
    $t insert end [join $lines \n]
    $t configure -state disabled -height [expr {min([llength [split [join $lines \n] \n]], 8)}]
    grid $t
}

# browser::errorText --
#	The text of the error panel.

proc browser::errorText {} {
    variable w
    $w(error) get 1.0 end-1c
}

# browser::ClearTable --
#	Empties the result table.

proc browser::ClearTable {} {
    variable w
    $w(tree) delete [$w(tree) children {}]
    $w(tree) configure -columns {} -displaycolumns {}
}

# ----------------------------------------------------------------------
# History
# ----------------------------------------------------------------------

# browser::Remember --
#	Adds a query to the history (not twice in a row).

proc browser::Remember {sql} {
    variable history
    variable histPos
    variable maxHistory
    variable w
    if {[lindex $history end] ne $sql} {
	lappend history $sql
	if {[llength $history] > $maxHistory} {
	    set history [lrange $history end-[expr {$maxHistory - 1}] end]
	}
    }
    set histPos [llength $history]
    $w(history) configure -values [lmap s [lreverse $history] {
	string map {\n " "} $s
    }]
}

# browser::historyStep --
#
#	Replaces the query box's text with the previous (-1) or next (1)
#	query of the history; past the newest the box is emptied.
#
# Results:
#	The text now in the query box.

proc browser::historyStep {step} {
    variable history
    variable histPos
    variable w
    set histPos [expr {max(0, min([llength $history], $histPos + $step))}]
    $w(query) delete 1.0 end
    $w(query) insert 1.0 [lindex $history $histPos]
    $w(query) mark set insert end
    return [$w(query) get 1.0 end-1c]
}

# browser::HistoryPick --
#	Loads the query chosen in the history box.

proc browser::HistoryPick {cb} {
    variable history
    variable histPos
    variable w
    set i [$cb current]
    if {$i < 0} {
	return
    }
    set histPos [expr {[llength $history] - 1 - $i}]
    $w(query) delete 1.0 end
    $w(query) insert 1.0 [lindex $history $histPos]
    $cb set ""
    focus $w(query)
}

# ----------------------------------------------------------------------
# Notifications
# ----------------------------------------------------------------------

# browser::listen --
#
#	Listens on a notification channel (pg_listen); its notifications
#	show in the pane.  The channel is listened on again after a
#	reconnect.  While a query runs the LISTEN waits until it has
#	ended.
#
# Results:
#	1 when listening (or when the LISTEN waits for the query), 0 when
#	it failed.

proc browser::listen {chan} {
    variable channels
    variable conn
    variable q
    variable deferred
    set chan [string trim $chan]
    if {$chan eq ""} {
	return 0
    }
    if {$q(busy)} {
	lappend deferred [list browser::listen $chan]
	SetStatus "Listening on $chan once the query has ended."
	return 1
    }
    if {[Connected] && !$::browser::lost} {
	if {[catch {pg_listen -pid $conn $chan [list browser::Notified $chan]} msg]} {
	    SetStatus "Cannot listen on $chan: [string trim $msg]"
	    return 0
	}
    }
    if {$chan ni $channels} {
	lappend channels $chan
    }
    ShowChannels
    SetStatus "Listening on $chan."
    return 1
}

# browser::unlisten --
#
#	Stops listening on a channel.
#
# Results:
#	1 when it was listened on, 0 otherwise.

proc browser::unlisten {chan} {
    variable channels
    variable conn
    variable q
    variable deferred
    set chan [string trim $chan]
    if {$chan ni $channels} {
	return 0
    }
    if {$q(busy)} {
	lappend deferred [list browser::unlisten $chan]
	return 1
    }
    set channels [lsearch -all -inline -exact -not $channels $chan]
    if {[Connected] && !$::browser::lost} {
	catch {pg_listen $conn $chan}
    }
    ShowChannels
    SetStatus "Stopped listening on $chan."
    return 1
}

# browser::ShowChannels --
#	Shows the channels listened to.

proc browser::ShowChannels {} {
    variable channels
    variable w
    if {$channels eq {}} {
	$w(channels) configure -text "Listening: (none)"
    } else {
	$w(channels) configure -text "Listening: [join $channels {, }]"
    }
}

# browser::Notified --
#	The listen script: adds a notification to the pane.

proc browser::Notified {chan pid {payload ""}} {
    variable notes
    variable maxNotes
    variable w
    set time [clock format [clock seconds] -format %H:%M:%S]
    lappend notes [dict create time $time channel $chan pid $pid payload $payload]
    set t $w(notes)
    set item [$t insert {} end -values [list $time $chan $pid $payload]]
    if {[llength $notes] > $maxNotes} {
	set notes [lrange $notes 1 end]
	$t delete [lindex [$t children {}] 0]
    }
    $t see $item
}

# browser::clearNotes --
#	Empties the notifications pane.

proc browser::clearNotes {} {
    variable notes {}
    variable w
    $w(notes) delete [$w(notes) children {}]
}

# ----------------------------------------------------------------------
# Main
# ----------------------------------------------------------------------

# browser::main --
#
#	Builds the window, reads the command line and runs until the
#	window is closed.

proc browser::main {argv} {
    variable connString
    variable maxRows
    set connectNow 0
    set query ""
    while {[llength $argv]} {
	set argv [lassign $argv arg]
	switch -- $arg {
	    -connect {
		set connectNow 1
	    }
	    -query {
		set argv [lassign $argv query]
	    }
	    -maxrows {
		set argv [lassign $argv maxRows]
	    }
	    default {
		set connString $arg
		set connectNow 1
	    }
	}
    }
    build
    if {$query ne ""} {
	$::browser::w(query) insert 1.0 $query
    }
    if {$connectNow} {
	# Connect once the window is up; a query given runs at once.
	after idle [list apply {{query} {
	    if {[browser::connect] && $query ne ""} {
		browser::run
	    }
	}} $query]
    }
    tkwait window .
}

if {[::info exists ::argv0]
	&& [file normalize $::argv0] eq [file normalize [::info script]]} {
    browser::main $::argv
    exit 0
}
