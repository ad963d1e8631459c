# tdbckavrel.tcl --
#
#	tdbc::kavrel, a TDBC driver for PostgreSQL on Kavrel's engine.
#
#	The classes derive from TDBC's base classes.  What runs per
#	execution and per row (binding, execute, nextlist, nextdict,
#	nextrow, allrows, foreach of a result set, paramtype, params) is
#	C++ that ::kavrel::tdbc::attach adds to them at the end of this
#	file; what is written here is the rest: options, configure,
#	transactions, introspection, and turning SQL with :name and $name
#	into the server's $1...$n.
#
#	A connection is an ordinary Kavrel connection: [$db handle] is its
#	handle, for pg_listen, COPY, large objects and the rest.

package require Tcl 8.6-
package require tdbc 1.0
package require Kavrel @KAVREL_VERSION@

namespace eval ::tdbc::kavrel {
    namespace export connection
    variable version @KAVREL_VERSION@

    # Connection options: TDBC's name -> libpq's keyword ("" when the
    # option is the driver's own).
    variable optionKeys {
	-host host
	-hostaddr hostaddr
	-port port
	-database dbname
	-db dbname
	-user user
	-password password
	-options options
	-tty {}
	-service service
	-timeout connect_timeout
	-sslmode sslmode
	-requiressl {}
	-krbsrvname krbsrvname
	-encoding client_encoding
	-isolation {}
	-readonly {}
    }
    # The order configure reports them in.
    variable optionOrder {
	-host -hostaddr -port -database -user -password -options -tty
	-service -timeout -sslmode -requiressl -krbsrvname -encoding
	-isolation -readonly
    }
    # Options a live connection takes.
    variable dynamicOptions {-encoding -isolation -readonly}
    variable isolationLevels {
	readuncommitted {READ UNCOMMITTED}
	readcommitted {READ COMMITTED}
	repeatableread {REPEATABLE READ}
	serializable SERIALIZABLE
    }
}

# tdbc::kavrel::Error --
#	Raises message with TDBC's error code {TDBC class sqlstate POSTGRES
#	detail}.
proc ::tdbc::kavrel::Error {sqlstate message {detail -1}} {
    return -code error -level 2 \
	-errorcode [list TDBC [::tdbc::mapSqlState $sqlstate] $sqlstate \
			POSTGRES $detail] \
	$message
}

oo::class create ::tdbc::kavrel::connection {
    superclass ::tdbc::connection

    # handle: the Kavrel connection; settings: the option values as given.
    variable handle settings orphans failedCommit

    constructor args {
	next
	if {[llength $args] % 2 != 0} {
	    return -code error -errorcode {TDBC GENERAL_ERROR HY000 {} wrongNumArgs} \
		"wrong # args: should be \"[lrange [info level 0] 0 1] ?-option value?...\""
	}
	my variable statementClass
	set statementClass ::tdbc::kavrel::statement
	set settings [dict create -isolation readcommitted -readonly 0]
	set conninfo {}
	foreach {option value} $args {
	    set option [my Option $option]
	    switch -- $option {
		-port {
		    my CheckPort $value
		}
		-timeout {
		    if {![string is entier -strict $value] || $value < 0} {
			return -code error "expected integer but got \"$value\""
		    }
		    # TDBC counts milliseconds, libpq whole seconds.
		    lappend conninfo connect_timeout [expr {($value + 999) / 1000}]
		}
		-requiressl {
		    if {![string is boolean -strict $value]} {
			return -code error "expected boolean value but got \"$value\""
		    }
		    if {$value && ![dict exists $args -sslmode]} {
			lappend conninfo sslmode require
		    }
		}
		-isolation {
		    my CheckIsolation $value
		}
		-readonly {
		    if {![string is boolean -strict $value]} {
			return -code error "expected boolean value but got \"$value\""
		    }
		    set value [expr {$value ? 1 : 0}]
		}
		-encoding {
		    my CheckEncoding $value
		}
	    }
	    if {$option eq "-db"} {
		set option -database
	    }
	    dict set settings $option $value
	    set key [dict get $::tdbc::kavrel::optionKeys $option]
	    if {$key ni {{} connect_timeout client_encoding}} {
		lappend conninfo $key $value
	    }
	}
	set text {}
	foreach {key value} $conninfo {
	    append text $key = ' [string map {\\ \\\\ ' \\'} $value] ' " "
	}
	if {[catch {pg_connect -conninfo $text} result]} {
	    # Kavrel's first line says the connection failed; libpq's
	    # message follows it.
	    regsub {^[^\n]*\n} $result {} result
	    ::tdbc::kavrel::Error HY000 [string trimright $result] $result
	}
	set handle $result
	# The session's transaction characteristics, so that autocommitted
	# statements have them as well as transactions.
	my ApplyCharacteristics
    }

    destructor {
	if {[info exists handle]} {
	    catch {pg_disconnect $handle}
	}
	# destroy and close return what the destructor does.
	return
    }

    # The Kavrel connection handle, for the pg_ and kavrel:: commands.
    method handle {} {
	return $handle
    }

    method Option {option} {
	::tcl::prefix match -message option \
	    [dict keys $::tdbc::kavrel::optionKeys] $option
    }

    method CheckPort {value} {
	# Tcl's C int range, the same under Tcl 8.6 and Tcl 9 (whose
	# [string is integer] takes any 64-bit value).
	if {![string is entier -strict $value]} {
	    return -code error -level 2 "expected integer but got \"$value\""
	}
	if {$value > 0xFFFFFFFF || $value < -0xFFFFFFFF} {
	    return -code error -level 2 "integer value too large to represent"
	}
	if {$value < 0 || $value > 65535} {
	    return -code error -level 2 "port number must be in range \[0..65535\]"
	}
    }

    method CheckIsolation {value} {
	if {![dict exists $::tdbc::kavrel::isolationLevels $value]} {
	    return -code error -level 2 \
		-errorcode [list TDBC GENERAL_ERROR HY000 POSTGRES -1] \
		"bad isolation level \"$value\": must be\
                 [join [dict keys $::tdbc::kavrel::isolationLevels] {, }]"
	}
    }

    # Kavrel exchanges text with the server in UTF-8 only.
    method CheckEncoding {value} {
	if {[string toupper [string map {- {} _ {}} $value]] ni {UTF8 UNICODE}} {
	    return -code error -level 2 \
		-errorcode [list TDBC GENERAL_ERROR HY000 POSTGRES -1] \
		"unsupported encoding \"$value\": Kavrel connections exchange text in UTF8"
	}
    }

    method Exec {sql} {
	set res [pg_exec $handle $sql]
	try {
	    # The server answers the COMMIT of a failed transaction with
	    # ROLLBACK and no error: the script is to hear that its work
	    # is gone.
	    if {$sql eq "COMMIT" && [pg_result $res -cmdStatus] eq "ROLLBACK"} {
		::tdbc::kavrel::Error 25P02 \
		    "the transaction had failed: COMMIT rolled it back"
	    }
	    if {[pg_result $res -status] ni {PGRES_COMMAND_OK PGRES_TUPLES_OK}} {
		set state [pg_result $res -error SQLSTATE]
		if {$state eq ""} {
		    set state HY000
		}
		set message [pg_result $res -error PRIMARY]
		if {$message eq ""} {
		    set message [string trim [pg_result $res -error]]
		}
		::tdbc::kavrel::Error $state $message [string trim [pg_result $res -error]]
	    }
	} finally {
	    pg_result $res -clear
	}
	return
    }

    method ApplyCharacteristics {} {
	set level [dict get $::tdbc::kavrel::isolationLevels \
		       [dict get $settings -isolation]]
	set access [expr {[dict get $settings -readonly] ? "READ ONLY" : "READ WRITE"}]
	my Exec "SET SESSION CHARACTERISTICS AS TRANSACTION\
                 ISOLATION LEVEL $level, $access"
    }

    method configure args {
	variable ::tdbc::kavrel::optionOrder
	if {[llength $args] == 0} {
	    set result {}
	    foreach option $optionOrder {
		lappend result $option [my Current $option]
	    }
	    return $result
	}
	if {[llength $args] == 1} {
	    set option [my Option [lindex $args 0]]
	    if {$option eq "-db"} {
		set option -database
	    }
	    return [my Current $option]
	}
	if {[llength $args] % 2 != 0} {
	    return -code error -errorcode {TDBC GENERAL_ERROR HY000 {} wrongNumArgs} \
		"wrong # args: should be \"[lrange [info level 0] 0 1] ?-option value?...\""
	}
	set changed 0
	foreach {option value} $args {
	    set option [my Option $option]
	    switch -- $option {
		-encoding {
		    my CheckEncoding $value
		    dict set settings -encoding $value
		}
		-isolation {
		    my CheckIsolation $value
		    dict set settings -isolation $value
		    set changed 1
		}
		-readonly {
		    if {![string is boolean -strict $value]} {
			return -code error "expected boolean value but got \"$value\""
		    }
		    dict set settings -readonly [expr {$value ? 1 : 0}]
		    set changed 1
		}
		default {
		    ::tdbc::kavrel::Error HY000 \
			"\"$option\" option cannot be changed dynamically"
		}
	    }
	}
	if {$changed} {
	    my ApplyCharacteristics
	}
	return
    }

    # The value configure reports: the server's for the encoding, else
    # the one given (empty when none was).
    method Current {option} {
	switch -- $option {
	    -encoding {
		return [pg_parameter_status $handle client_encoding]
	    }
	    -isolation - -readonly {
		return [dict get $settings $option]
	    }
	}
	if {[dict exists $settings $option]} {
	    return [dict get $settings $option]
	}
	return {}
    }

    method begintransaction {} {
	if {[pg_transaction_status $handle] ne "IDLE"} {
	    ::tdbc::kavrel::Error HYC00 "Postgres does not support nested transactions"
	}
	set failedCommit 0
	my Deallocate
	my Exec BEGIN
	return
    }

    method commit {} {
	if {[pg_transaction_status $handle] eq "IDLE"} {
	    ::tdbc::kavrel::Error HY010 "no transaction is in progress"
	}
	try {
	    my Exec COMMIT
	} trap {TDBC INVALID_TRANSACTION_STATE 25P02} {message options} {
	    # The transaction method rolls back after a failed commit:
	    # that rollback has nothing left to do.
	    set failedCommit 1
	    return -options $options $message
	} finally {
	    my Deallocate
	}
	return
    }

    method rollback {} {
	if {[pg_transaction_status $handle] eq "IDLE"} {
	    if {[info exists failedCommit] && $failedCommit} {
		set failedCommit 0
		return
	    }
	    ::tdbc::kavrel::Error HY010 "no transaction is in progress"
	}
	try {
	    my Exec ROLLBACK
	} finally {
	    my Deallocate
	}
	return
    }

    # Statements closed while a transaction had failed could not be
    # deallocated then: Forget keeps their names, Deallocate ends them
    # once the connection is idle again.
    method Forget {native} {
	lappend orphans $native
	return
    }

    method Deallocate {} {
	if {![info exists orphans] || [pg_transaction_status $handle] ne "IDLE"} {
	    return
	}
	foreach native $orphans {
	    catch {pg_result [pg_exec $handle "DEALLOCATE $native"] -clear}
	}
	set orphans {}
	return
    }

    # The tables (and views) the search path shows whose names match the
    # LIKE pattern, each with its schema and kind.
    method tables {{pattern %}} {
	set result {}
	foreach row [my allrows {
	    SELECT c.relname AS name, n.nspname AS schema,
		   CASE c.relkind WHEN 'v' THEN 'VIEW'
				  WHEN 'm' THEN 'MATERIALIZED VIEW'
				  WHEN 'f' THEN 'FOREIGN TABLE'
				  ELSE 'TABLE' END AS type
	    FROM pg_catalog.pg_class c
	    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
	    WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')
	      AND pg_catalog.pg_table_is_visible(c.oid)
	      AND c.relname LIKE :pattern
	    ORDER BY c.relname
	}] {
	    dict set result [dict get $row name] $row
	}
	return $result
    }

    # The columns of a table whose names match the LIKE pattern: type,
    # precision (length for character types), scale, nullable.
    method columns {table {pattern %}} {
	set result {}
	foreach row [my allrows {
	    SELECT a.attname AS name, a.atttypid AS oid,
		   COALESCE(information_schema._pg_char_max_length(a.atttypid, a.atttypmod),
			    information_schema._pg_numeric_precision(a.atttypid, a.atttypmod),
			    information_schema._pg_datetime_precision(a.atttypid, a.atttypmod))
		       AS precision,
		   information_schema._pg_numeric_scale(a.atttypid, a.atttypmod) AS scale,
		   CASE WHEN a.attnotnull THEN 0 ELSE 1 END AS nullable
	    FROM pg_catalog.pg_attribute a
	    WHERE a.attrelid = CAST(:table AS pg_catalog.regclass)
	      AND a.attnum > 0 AND NOT a.attisdropped
	      AND a.attname LIKE :pattern
	    ORDER BY a.attnum
	}] {
	    set name [dict get $row name]
	    dict set row type [::kavrel::tdbc::typename [dict get $row oid]]
	    dict unset row oid
	    if {![dict exists $row scale]} {
		dict set row scale 0
	    }
	    dict set result $name $row
	}
	return $result
    }

    # allrows and foreach with -stream, which TDBC's base methods do not
    # know: the other options are checked as they check them, before the
    # statement is prepared; the statement runs with them all.
    method allrows args {
        lassign [my StreamArgs $args] stream opts rest
        if {[llength $rest] ni {1 2}} {
            return -code error -errorcode {TDBC GENERAL_ERROR HY000 {} wrongNumArgs} \
                "wrong # args: should be [lrange [info level 0] 0 1]\
                 ?-option value?... ?--? sqlcode ?dictionary?"
        }
        set stmt [uplevel 1 [list [self] prepare [lindex $rest 0]]]
        set status [catch {
            uplevel 1 [list $stmt allrows {*}$opts {*}$stream -- {*}[lrange $rest 1 end]]
        } result options]
        catch {$stmt close}
        return -options $options $result
    }

    method foreach args {
        lassign [my StreamArgs $args] stream opts rest
        if {[llength $rest] == 3} {
            lassign $rest varname sqlcode script
            set dict {}
        } elseif {[llength $rest] == 4} {
            lassign $rest varname sqlcode dict script
            set dict [list $dict]
        } else {
            return -code error -errorcode {TDBC GENERAL_ERROR HY000 {} wrongNumArgs} \
                "wrong # args: should be [lrange [info level 0] 0 1]\
                 ?-option value?... ?--? varname sqlcode ?dictionary? script"
        }
        set stmt [uplevel 1 [list [self] prepare $sqlcode]]
        set status [catch {
            uplevel 1 [list $stmt foreach {*}$opts {*}$stream -- $varname {*}$dict $script]
        } result options]
        catch {$stmt close}
        # A return in the script returns from the caller.
        if {$status == 2} {
            set options [dict merge {-level 1} $options]
            dict incr options -level
        }
        return -options $options $result
    }

    # {-stream value} (or nothing), the other options as TDBC's parser
    # leaves them, and the words after the options.
    method StreamArgs {words} {
        set stream {}
        set others {}
        set i 0
        while {$i + 1 < [llength $words]} {
            set word [lindex $words $i]
            if {$word eq "--"} {
                incr i
                break
            }
            if {[string index $word 0] ne "-"} {
                break
            }
            if {$word eq "-stream"} {
                set stream [list -stream [lindex $words $i+1]]
            } else {
                lappend others $word [lindex $words $i+1]
            }
            incr i 2
        }
        set rest [lrange $words $i end]
        # Raises TDBC's errors for a bad option or -as value.
        ::tdbc::ParseConvenienceArgs [list {*}$others --] opts
        if {[llength $stream] && ![string is boolean -strict [lindex $stream 1]]} {
            return -code error -level 2 \
                -errorcode {TDBC GENERAL_ERROR HY000 {} badOption} \
                "expected boolean value but got \"[lindex $stream 1]\""
        }
        return [list $stream $opts $rest]
    }

    method prepareCall {call} {
	::tdbc::kavrel::Error HYC00 "stored procedure calls are not supported: use CALL or SELECT in a statement"
    }
}

oo::class create ::tdbc::kavrel::statement {
    superclass ::tdbc::statement

    # owner: the connection object; handle: its Kavrel handle; native:
    # the server-side statement.
    variable owner handle native

    constructor {connection sqlcode} {
	if {![info object isa object $connection]} {
	    return -code error "$connection does not refer to an object"
	}
	if {![info object isa typeof $connection ::tdbc::kavrel::connection]} {
	    return -code error "$connection does not refer to a Postgres connection"
	}
	next
	my variable resultSetClass
	set resultSetClass ::tdbc::kavrel::resultset
	# :name and $name become $1...$n, one number per distinct name.
	set sql {}
	set names {}
	foreach token [::tdbc::tokenize $sqlcode] {
	    if {$token eq ";"} {
		return -code error \
		    -errorcode {TDBC SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION 42000 POSTGRES -1} \
		    "tdbc::kavrel does not support semicolons in statements"
	    }
	    if {[string length $token] > 1 && [string index $token 0] in {: $}
		    && ![string match ::* $token]} {
		set name [string range $token 1 end]
		set n [lsearch -exact $names $name]
		if {$n < 0} {
		    lappend names $name
		    set n [expr {[llength $names] - 1}]
		}
		append sql \$[incr n]
	    } else {
		append sql $token
	    }
	}
	set owner $connection
	set handle [$connection handle]
	set native [my Prepare $handle $sql $names $resultSetClass]
    }

    destructor {
	# The server keeps the statement until told otherwise.  In a
	# failed transaction it refuses DEALLOCATE: the connection does
	# it when the transaction has ended.  A connection that is gone
	# or busy takes the statement along when it ends.
	my Closed
	if {[info exists native]} {
	    if {[catch {pg_transaction_status $handle} status]} {
		return
	    }
	    if {$status eq "INERROR"} {
		catch {[info object namespace $owner]::my Forget $native}
	    } else {
		catch {pg_result [pg_exec $handle "DEALLOCATE $native"] -clear}
	    }
	}
	return
    }
}

oo::class create ::tdbc::kavrel::resultset {
    superclass ::tdbc::resultset
}

::kavrel::tdbc::attach ::tdbc::kavrel::statement ::tdbc::kavrel::resultset

package provide tdbc::kavrel @KAVREL_VERSION@
