# gen.tcl --
#
#	The generating half of the fuzz driver.  g::next returns the next
#	call as {INTERP WORDS ?TABLE INDEX?}: WORDS is a list of word
#	expressions (see runtime.tcl) that the driver joins into the EXPR of
#	an fz::x line.  Every decision comes from expr's rand(), seeded once
#	per batch, and from the driver's tables, so a seed names a batch.
#
#	Calls come from scenario threads (an asynchronous query and its
#	collection, a COPY in or out, a large object transaction, a LISTEN
#	and its notifications, a connection loss, notices, row loops, child
#	interpreters sharing a connection, streams run or sent and what is
#	done to their connection meanwhile, rows copied in and out with
#	kavrel::copyin and kavrel::copyout among all of that, coroutines
#	whose loop bodies yield), several active at once on one or more connections so that
#	they interleave, and from single calls of a random command with
#	generated arguments.  A share of the calls get mutated: arguments
#	dropped or added, one replaced by a hostile value.
#
#	Whether a loop body can yield depends on the version: the coroutine
#	thread makes the same calls either way, and the call that starts a
#	coroutine either fails ("cannot yield: C stack busy") or leaves it
#	suspended in the middle of the loop for the later steps to resume,
#	delete or close the connection under.

namespace eval g {
    variable next;  array set next {C 0 R 0 O 0 F 0 I 0}
    variable threads {}		;# active scenario threads (dicts)
    variable focus {}		;# {interp conn} most calls go to
    variable rconn;  array set rconn {}	;# result index -> conn index
    variable recent;  array set recent {}	;# conn index -> recent result indexes
    variable oids {}		;# large object indexes made
    variable fds;  array set fds {}	;# conn index -> descriptor indexes
    variable step 0
    variable tid 0
    variable tv;  array set tv {}
    variable mutate 1		;# 0 turns argument mutation off
    # Known faults to steer clear of while they are being mended (empty
    # by default): "notice-requery" keeps notice commands from using
    # their own connection's libpq state (queries, reads, event loops);
    # "kid-callback" drops the pending result callbacks of an interpreter
    # before fz::killkid deletes it; "kid-bindings" closes first the
    # connections only that interpreter holds that may carry a listen or
    # loss script of it (fz::notebound).
    variable avoid {}
    # "streams" makes stream and coroutine threads and the two streaming
    # commands several times more frequent (-stress of fuzz.tcl);
    # "copyrows" does the same for kavrel::copyin and kavrel::copyout,
    # "pipeline" for kavrel::pipeline.
    variable stress {}
    variable inNotice 0		;# generating a notice command
    variable guards 0		;# row guards made (g::rowguard)
    variable tag fz
    variable sqlPool;  array set sqlPool {}

    # Every command of the package; the last two are absent in safe
    # interpreters.  The streaming pair, the COPY rows pair and the
    # pipeline are drawn as often as a pg_ command here and get scenario
    # threads of their own (g::newthread).
    variable commands {
        pg_conndefaults pg_connect pg_disconnect pg_exec pg_select pg_result
        pg_execute pg_lo_open pg_lo_close pg_lo_read pg_lo_write pg_lo_lseek
        pg_lo_creat pg_lo_tell pg_lo_unlink pg_listen pg_sendquery
        pg_sendquery_prepared pg_sendquery_params pg_getresult pg_isbusy
        pg_blocking pg_cancelrequest pg_on_connection_loss pg_escape_string
        pg_quote pg_escape_bytea pg_unescape_bytea pg_transaction_status
        pg_parameter_status pg_exec_prepared pg_exec_params
        pg_notice_handler pg_result_callback pg_encrypt_password
        pg_lo_truncate pg_describe_cursor pg_describe_prepared
        pg_backend_pid pg_server_version pg_lo_tell64 pg_lo_lseek64
        pg_lo_truncate64 pg_escape_literal pg_escape_identifier
        kavrel::stream kavrel::sendstream kavrel::copyin kavrel::copyout
        kavrel::pipeline pg_lo_import pg_lo_export
    }

    variable ints {
        0 1 -1 2 3 7 16 100 255 256 1023 1024 8191 8192 16383 65536
        2147483647 2147483648 -2147483648 -2147483649 4294967295 4294967296
        -4294967296 9223372036854775807 9223372036854775808
        -9223372036854775808 -9223372036854775809 18446744073709551615
        18446744073709551616 340282366920938463463374607431768211456
        1.5 -0.5 1e3 1e400 0x10 0x7fffffff 0xffffffff 0xffffffffffffffff
        010 0o17 0b101 { 1} {1 } {} abc 1a - + -0 +5 inf nan 0x
        12345678901234567890123 -99999999999999999999999
    }
    variable smallInts {0 1 2 5 10 100 1000 8192 65536 -1}
    variable strings {
        {} a abc it's {a"b} \\ a\\b {a b} { } \{ \} \[ $x ; %s%n
        line1\nline2 \t \n \r\n a\0b \0 \u017c\u00f3\u0142w \u00ff
        \x7f \u20ac\u0000 \ud83d {'; SELECT 1; --} \\. \\N {{a} {b}}
    }
    variable badKinds {ff c080 trunc lone surr over bytes nulbyte emptyb}
    variable blobKinds {x mb q nul nl bin inv}
    variable blobLens {0 1 7 1000 8191 8192 65536 1048576 1048577}
    variable lists {
        {} B T b 0 1 text binary BINARY Binary {B B} {T B} {B T T}
        {text text text} {{} B} \{ \} a\ \{b \{a\}b {"a} a\\ \{\}\{\}
    }
    variable typeLists {
        {} 23 25 17 {23 25} {25 17} {23 25 17} 0 x -1 4294967295
        99999999999 {23 {}} {25 25 25 25} 1.5 \{
    }
    variable varNames {
        fzv ::fzv fzarr(x) {} {a b} ::nosuch::v fzv(1)(2) fzs fzarr
        ::fzarr(y) fzarr(
    }
    variable fields {
        SEVERITY C c M m sqlstate SQLSTATE MESSAGE_PRIMARY message_detail
        D H P W F L R s t d n x {} STATEMENT_POSITION PRIMARY Z severity
        CONSTRAINT_NAME SCHEMA_NAME SEVERITYX
    }
    variable resultOptions {
        -status -error -errorField -conn -oid -numTuples -cmdTuples
        -numAttrs -assign -assignbyidx -getTuple -tupleArray -attributes
        -lAttributes -lxAttributes -clear -list -llist -getNull -cmdStatus
        -dict -numParams -paramTypes
    }
    variable nearOptions {
        -stat -Status status --status -statusx -errorfield -ERROR
        -numtuples -dic {} - -clearx -getnull -assignByIdx -tuplearray
        -lattributes -conninfo -llis
    }
    variable params {
        1 42 {} abc {it's} -1 2147483648 1.5 \u017c \\x00ff {a b}
        t true 2000-01-01 NULL \0
    }
    variable pnames {
        server_version client_encoding TimeZone standard_conforming_strings
        integer_datetimes is_superuser application_name {} nosuch
        DateStyle SERVER_VERSION
    }
    variable stmtNames {fzp fzq fzr {} nosuch FZP fzp\0 fzc}
    variable cursorNames {fzc fzc2 {} nosuch FZC {fzc }}
}

# ---------------------------------------------------------------------
# Randomness
# ---------------------------------------------------------------------

proc g::r {n} {expr {int(rand() * $n)}}
proc g::pick {list} {lindex $list [expr {int(rand() * [llength $list])}]}
proc g::chance {p} {expr {rand() < $p}}

# g::weighted --
#	Picks a key of a {key weight ...} list.
proc g::weighted {pairs} {
    set total 0
    foreach {k w} $pairs {set total [expr {$total + $w}]}
    set x [expr {rand() * $total}]
    foreach {k w} $pairs {
        set x [expr {$x - $w}]
        if {$x < 0} {return $k}
    }
    return $k
}

# g::lit --
#	A literal value as one word of a word expression; control and
#	non-ASCII characters are written as \u escapes, so the log stays
#	plain text.
proc g::lit {v} {
    if {[regexp {^[\x20-\x7e]*$} $v]} {
        return [list $v]
    }
    set out \"
    foreach ch [split $v ""] {
        scan $ch %c code
        if {$code >= 0x20 && $code < 0x7f && $ch ni {\\ \" $ [ ]}} {
            append out $ch
        } else {
            append out [format \\u%04x $code]
        }
    }
    append out \"
}

# ---------------------------------------------------------------------
# State
# ---------------------------------------------------------------------

# g::live --
#	Indexes of the interpreters that exist, 0 first.
proc g::live {} {
    set out 0
    foreach n [lsort -integer [array names ::fz::I]] {
        if {$n != 0 && [interp exists $::fz::I($n)]} {
            lappend out $n
        }
    }
    return $out
}

proc g::path {i} {
    set ::fz::I($i)
}

proc g::ieval {i script} {
    if {$i == 0} {
        return [uplevel #0 $script]
    }
    interp eval $::fz::I($i) $script
}

proc g::issafe {i} {
    expr {$i != 0 && [interp exists $::fz::I($i)] && [interp issafe $::fz::I($i)]}
}

proc g::alive {i} {
    expr {$i == 0 || ([info exists ::fz::I($i)] && [interp exists $::fz::I($i)])}
}

# g::conns --
#	Connection indexes whose handle is a channel of interpreter i.
proc g::conns {i} {
    if {[catch {ieval $i {chan names pgsql*}} chans]} {
        return {}
    }
    if {![llength $chans]} {
        return {}
    }
    set out {}
    foreach {n name} [array get ::fz::C] {
        if {$name in $chans} {
            lappend out $n
        }
    }
    return [lsort -integer $out]
}

# g::others i n --
#	The open connections of interpreter i other than n.
proc g::others {i n} {
    lsearch -all -inline -not [conns $i] $n
}

# g::allconns --
#	Every {interp conn} pair that is open.
proc g::allconns {} {
    set out {}
    foreach i [live] {
        foreach n [conns $i] {
            lappend out [list $i $n]
        }
    }
    return $out
}

proc g::newidx {table} {
    variable next
    incr next($table)
}

proc g::noteresult {r n} {
    variable rconn
    variable recent
    set rconn($r) $n
    lappend recent($n) $r
    if {[llength $recent($n)] > 12} {
        set recent($n) [lrange $recent($n) end-11 end]
    }
}

# ---------------------------------------------------------------------
# Words
# ---------------------------------------------------------------------

# g::connw --
#	A connection word for interpreter i about connection n (or any):
#	mostly the handle itself, else a closed, foreign, mistyped or
#	unrelated one.
proc g::connw {i {n {}} {pvalid 0.9}} {
    if {$n eq {}} {
        set open [conns $i]
        if {[llength $open]} {
            set n [pick $open]
        }
    }
    if {$n ne {} && [chance $pvalid]} {
        return "\$C($n)"
    }
    return [badconn $i]
}

proc g::badconn {i} {
    variable next
    set any [expr {$next(C) > 0}]
    switch -- [r 10] {
        0 - 1 {
            if {$any} {return "\$C([expr {1 + [r $next(C)]}])"}
            return pgsql0
        }
        2 - 3 {
            if {$any} {return "\[near \$C([expr {1 + [r $next(C)]}]) [r 100]\]"}
            return pgsql
        }
        4 {return [pick {stdout stderr stdin}]}
        5 {return "\$V(file)"}
        6 {
            if {$next(R) > 0} {return "\$R([expr {1 + [r $next(R)]}])"}
            return pgsql1.0
        }
        7 {return [pick {{} pgsql nosuch pgsql0 pgsql-1 file0 sock0 {pgsql 5}}]}
        8 {return "\$V(filer)"}
        default {return [junk]}
    }
}

# g::resw --
#	A result handle word, mostly a recent result of connection n.
proc g::resw {n {pvalid 0.85}} {
    variable recent
    variable next
    if {$n ne {} && [info exists recent($n)] && [llength $recent($n)]
            && [chance $pvalid]} {
        return "\$R([pick [lrange $recent($n) end-3 end]])"
    }
    switch -- [r 6] {
        0 - 1 {
            if {$next(R) > 0} {return "\$R([expr {1 + [r $next(R)]}])"}
        }
        2 - 3 {
            if {$next(R) > 0} {return "\[nearres \$R([expr {1 + [r $next(R)]}]) [r 100]\]"}
        }
        4 {
            if {$n ne {}} {return "\$C($n)"}
        }
    }
    return [pick {{} pgsql0.0 nosuch .0 pgsql5.0 stdout.0}]
}

# g::junk --
#	A hostile value of any kind.
proc g::junk {} {
    variable ints
    variable strings
    variable lists
    variable badKinds
    variable blobKinds
    switch -- [r 10] {
        0 - 1 - 2 {return [lit [pick $ints]]}
        3 - 4 {return [lit [pick $strings]]}
        5 {return [lit [pick $lists]]}
        6 {return "\[bad [pick $badKinds]\]"}
        7 {return [blobw]}
        8 {return [pick {stdout pgsql0 pgsql0.0 -status -pid -conninfo -array INV_READ SEEK_SET rw}]}
        default {return [lit [pick $strings]]}
    }
}

# g::blobw --
#	A large value; a megabyte only now and then.
proc g::blobw {{kinds {}}} {
    variable blobKinds
    variable blobLens
    if {$kinds eq {}} {set kinds $blobKinds}
    set len [pick $blobLens]
    if {$len > 100000 && ![chance 0.2]} {
        set len 8192
    }
    return "\[blob [pick $kinds] $len\]"
}

proc g::intw {} {
    variable ints
    lit [pick $ints]
}

proc g::strw {} {
    variable strings
    variable badKinds
    switch -- [r 8] {
        0 {return "\[bad [pick $badKinds]\]"}
        1 {return [blobw]}
        default {return [lit [pick $strings]]}
    }
}

# ---------------------------------------------------------------------
# SQL
# ---------------------------------------------------------------------

# g::sqlinit --
#	The statement pools of the batch, with its notification prefix.
proc g::sqlinit {batchTag} {
    variable sqlPool
    variable tag $batchTag
    set map [list TAG $tag]
    set sqlPool(rows) [string map $map {
        {SELECT 1}
        {SELECT 1 AS a, 'x' AS b, NULL AS c}
        {SELECT 1 AS a, 2 AS a}
        {SELECT g AS n, md5(g::text) AS h FROM generate_series(1, 50) g}
        {SELECT g FROM generate_series(1, 3000) g}
        {SELECT repeat('x', 1048576) AS big}
        {SELECT decode(repeat('00ff', 500), 'hex') AS b}
        {SELECT 'żółw' AS t, E'a\tb' AS e, E'\\' AS bs}
        {SELECT NULL::int AS n, ''::text AS e}
        {SELECT * FROM fz_t}
        {SELECT count(*) AS n FROM fz_t}
        {SELECT a, b, c FROM fz_t ORDER BY a LIMIT 5}
        {VALUES (1, 'a'), (2, 'b')}
        {SELECT pg_backend_pid() AS pid}
        {SELECT 1.5::float8 AS f, now() AS t, ARRAY[1,2] AS a, ROW(1,'a') AS r, '{}'::int[] AS e}
        {SELECT oid, relname FROM pg_class LIMIT 3}
        {SELECT c FROM pg_listening_channels() AS c}
        {SELECT pg_sleep(0.02), 1 AS a}
        {TABLE fz_t}
        {FETCH 2 FROM fzc}
        {SHOW client_encoding}
        {EXECUTE fzp(1)}
        {SELECT g AS "count(*)", g AS "a b" FROM generate_series(1, 3) g}
        {SELECT 'a' AS ".tupno", 'b' AS ".headers"}
    }]
    set sqlPool(cmd) [string map $map {
        {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}
        {INSERT INTO fz_t SELECT g, 'r' || g, decode('00ff', 'hex') FROM generate_series(1, 20) g}
        {INSERT INTO fz_t VALUES (1, 'one', NULL)}
        {UPDATE fz_t SET b = b || 'x'}
        {DELETE FROM fz_t WHERE a > 10}
        {TRUNCATE fz_t}
        BEGIN COMMIT ROLLBACK {SAVEPOINT fzs} {ROLLBACK TO fzs} {RELEASE fzs}
        END {BEGIN ISOLATION LEVEL SERIALIZABLE}
        {PREPARE fzp (int) AS SELECT $1 + 1 AS v}
        {PREPARE fzq (text, bytea) AS INSERT INTO fz_t VALUES (1, $1, $2)}
        {PREPARE fzr AS SELECT * FROM fz_t}
        {DEALLOCATE ALL} {DEALLOCATE fzp}
        {DECLARE fzc CURSOR WITH HOLD FOR SELECT g FROM generate_series(1, 10) g}
        {CLOSE fzc} {CLOSE ALL}
        {LISTEN TAG_a} {UNLISTEN *} {UNLISTEN TAG_a}
        {NOTIFY TAG_a} {NOTIFY TAG_a, 'payload'} {NOTIFY TAG_b, 'żółw'}
        {SELECT pg_notify('TAG_a', repeat('p', 7000))}
        {SELECT pg_notify('TAG_a', '')}
        {SET client_min_messages = debug1} {SET client_min_messages = notice}
        {RESET client_min_messages}
        {SET standard_conforming_strings = off}
        {SET standard_conforming_strings = on}
        {SET client_encoding = 'LATIN1'} {SET client_encoding = 'SJIS'}
        {SET client_encoding = 'UTF8'} {RESET client_encoding}
        {SET bytea_output = 'escape'} {SET bytea_output = 'hex'}
        {SET statement_timeout = '500ms'} {RESET statement_timeout}
        {DISCARD ALL}
        {DO $$BEGIN RAISE NOTICE 'fz notice'; END$$}
        {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}
        {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}
        {DO $$BEGIN RAISE WARNING 'fz warning'; END$$}
        {DO $$BEGIN RAISE NOTICE 'before'; PERFORM pg_sleep(0.02); RAISE NOTICE 'after'; END$$}
        {SELECT pg_cancel_backend(pg_backend_pid())}
        {ANALYZE fz_t}
        {CREATE TEMP TABLE fz_u AS SELECT 1 AS x}
        {DROP TABLE IF EXISTS fz_u}
    }]
    set sqlPool(fail) [string map $map {
        {SELECT 1/0} {SELECT * FROM fz_nosuch} {SELEC 1} {SELECT 'unterminated}
        {SELECT $1} {INSERT INTO fz_t VALUES ('x')} {COMMIT} {ROLLBACK TO nosuch}
        {DO $$BEGIN RAISE EXCEPTION 'fz boom' USING DETAIL = 'd', HINT = 'h', ERRCODE = '22012'; END$$}
        {SELECT repeat('x', -1)} {SELECT 1; SELECT 1/0; SELECT 3}
        {} { } {;} {-- only a comment} {SELECT 'a' 'b'}
    }]
    set sqlPool(copyin) [string map $map {
        {COPY fz_t FROM STDIN} {COPY fz_t (a, b) FROM STDIN}
        {COPY fz_t FROM STDIN (FORMAT csv)} {COPY fz_t FROM STDIN (FORMAT binary)}
        {COPY fz_nosuch FROM STDIN} {COPY fz_t FROM STDIN; SELECT 1}
        {COPY fz_t (a) FROM STDIN}
    }]
    set sqlPool(copyout) [string map $map {
        {COPY fz_t TO STDOUT} {COPY fz_t TO STDOUT (FORMAT csv)}
        {COPY fz_t TO STDOUT (FORMAT binary)}
        {COPY (SELECT g, repeat('r', g % 100) FROM generate_series(1, 2000) g) TO STDOUT}
        {COPY (SELECT repeat('z', 100000)) TO STDOUT}
        {COPY (SELECT 1/0) TO STDOUT}
        {SELECT 1; COPY fz_t TO STDOUT; SELECT 2}
        {COPY fz_t TO STDOUT; COPY fz_t TO STDOUT}
        {COPY (SELECT E'a\\\\b\r\n' || g FROM generate_series(1, 10) g) TO STDOUT (FORMAT csv)}
    }]
    set sqlPool(multi) [string map $map {
        {SELECT 1; SELECT 2} {BEGIN; SELECT 1; COMMIT}
        {SELECT 1; SELECT pg_sleep(0.01)}
        {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea); INSERT INTO fz_t VALUES (2, 'two', '\x00')}
        {NOTIFY TAG_a; NOTIFY TAG_b, 'x'; SELECT 1}
        {DO $$BEGIN RAISE NOTICE 'one'; END$$; DO $$BEGIN RAISE NOTICE 'two'; END$$}
        {SELECT 1; COPY fz_t FROM STDIN}
    }]
    set sqlPool(params) {
        {SELECT $1 AS v} {SELECT $1::int + 1 AS v} {SELECT $1::bytea AS b}
        {SELECT $1 AS a, $2 AS b} {INSERT INTO fz_t VALUES ($1, $2, $3)}
        {SELECT length($1) AS n} {SELECT $1::text || $2::text AS c}
        {COPY fz_t TO STDOUT} {SELECT 1} {SELECT $2 AS v}
        {SELECT $1::int4 AS i, $2::text AS t, $3::bytea AS b}
    }
    # Pipelines: {statement parameterCount prepared}.  Besides the
    # statements the rows fill, ones that fail at a row the rows choose
    # (an "x" for an integer, the 3 that 1 / ($1 - 3) divides by), that
    # return many rows, notify, raise a notice, cancel or terminate their
    # own backend, sleep (a few rows only: thousands of rows that all
    # sleep, or a self-notifying listen script that runs a sleeping
    # pipeline twenty times, look like a hang; the literal rows of
    # scripts, all 1, do not sleep in the longer one), open or end a
    # transaction block, start a COPY
    # either way, hold several statements, or are none.
    set sqlPool(pipe) [string map $map {
        {{SELECT $1::int AS v} 1 0} {{SELECT $1::int AS v} 1 0}
        {{SELECT $1::int + 1 AS v, $2::text AS t} 2 0}
        {{INSERT INTO fz_t VALUES ($1, $2, $3)} 3 0}
        {{INSERT INTO fz_t VALUES ($1, $2, $3)} 3 0}
        {{INSERT INTO fz_t VALUES ($1::int, $2, $3) RETURNING a, b} 3 0}
        {{SELECT 1 / ($1::int - 3) AS q} 1 0}
        {{SELECT g FROM generate_series(1, $1::int % 40) g} 1 0}
        {{SELECT $1 AS v} 1 0} {{SELECT $1::text || $2 AS v} 2 0}
        {{SELECT pg_notify('TAG_a', $1::text)} 1 0}
        {{SELECT pg_sleep(CASE WHEN length($1::text) < 2 THEN 0.002 ELSE 0 END), $1::text AS v} 1 0}
        {{DO $$BEGIN RAISE NOTICE 'pipe'; END$$} 0 0}
        {{SELECT pg_temp.fzpn($1::text)} 1 0} {{SELECT pg_temp.fzpn('term')} 0 0}
        {{SELECT pg_terminate_backend(pg_backend_pid())} 0 0}
        {{SELECT pg_cancel_backend(pg_backend_pid())} 0 0}
        {{COPY fz_t TO STDOUT} 0 0} {{COPY fz_t FROM STDIN} 0 0}
        {{COPY (SELECT g FROM generate_series(1, 3000) g) TO STDOUT} 0 0}
        {BEGIN 0 0} {COMMIT 0 0} {ROLLBACK 0 0} {{SAVEPOINT fzs} 0 0}
        {{SELECT 1; SELECT 2} 0 0} {{} 0 0} {{SELEC $1} 1 0}
        {{LISTEN TAG_a} 0 0} {{NOTIFY TAG_a, 'pipe'} 0 0}
        {{SELECT $1::int, pg_sleep(0.02) WHERE $1::int BETWEEN 3 AND 12} 1 0}
    }]
    # Rare: waits until statement_timeout cuts it.
    set sqlPool(slow) {{SELECT pg_sleep(5)} {SELECT pg_sleep(0.3)}
        {SELECT pg_sleep(0.05) FROM generate_series(1, 1000)}}
    # Row loops: a body runs per row, so mostly few rows.
    set sqlPool(loop) {
        {SELECT 1 AS a} {SELECT 1 AS a, 'x' AS b, NULL AS c} {SELECT 1 AS a, 2 AS a}
        {SELECT g AS n FROM generate_series(1, 5) g} {SELECT * FROM fz_t LIMIT 3}
        {SELECT count(*) AS n FROM fz_t} {VALUES (1, 'a'), (2, 'b')}
        {SELECT 'żółw' AS t, E'a\tb' AS e} {SELECT decode('00ff', 'hex') AS b}
        {SELECT g AS "count(*)", g AS "a b" FROM generate_series(1, 3) g}
        {SELECT 'a' AS ".tupno", 'b' AS ".headers"} {SELECT NULL::int AS n, ''::text AS e}
        {FETCH 2 FROM fzc} {EXECUTE fzp(1)} {SELECT 1 WHERE false}
    }
    set sqlPool(loss) {{SELECT pg_terminate_backend(pg_backend_pid())}}
    # Streams: the loop statements, and some that run long enough to be
    # cancelled, closed or interleaved with in the middle, fail after
    # rows, hold several statements, are refused (COPY) or lose the
    # connection.  Bodies are bounded by a row guard (g::rowguard).
    set sqlPool(stream) [concat $sqlPool(loop) [string map $map {
        {SELECT g, md5(g::text) AS h FROM generate_series(1, 2000) g}
        {SELECT g, pg_sleep(0.001) AS s FROM generate_series(1, 20) g}
        {SELECT g, 1 / (20 - g) AS q FROM generate_series(1, 40) g}
        {SELECT 1 AS a; SELECT 2 AS b, 3 AS c}
        {SELECT 1 AS a; SELECT 1/0}
        {SELECT g FROM generate_series(1, 3) g; NOTIFY TAG_a, 'mid'}
        {DO $$BEGIN RAISE NOTICE 'in stream'; END$$; SELECT 1 AS a}
        {SELECT repeat('x', 100000) AS big FROM generate_series(1, 5)}
        {COPY fz_t TO STDOUT} {COPY fz_t FROM STDIN}
        {INSERT INTO fz_t VALUES (5, 'five', NULL)} {BEGIN} {COMMIT}
        {SELECT g, pg_terminate_backend(pg_backend_pid()) FROM generate_series(1, 3) g}
        {SELECT $1::text AS p, $2::text AS q} {SELECT 1/0} {SELEC 1} {}
        {SELECT pg_sleep(0.03)}
    }]]
}

# g::sqltext --
#	A statement of a category (or of any), as plain text.
proc g::sqltext {{cat {}}} {
    variable sqlPool
    if {$cat eq {}} {
        set cat [weighted {rows 30 cmd 30 fail 12 multi 6 copyin 3 copyout 3 params 4 slow 0.05 loss 0.4}]
    }
    pick $sqlPool($cat)
}

# g::sqlw --
#	A statement word, sometimes mutated: truncated, doubled, with a NUL,
#	invalid UTF-8 or a megabyte of padding.
proc g::sqlw {{cat {}}} {
    variable mutate
    set s [sqltext $cat]
    if {!$mutate || ![chance 0.12]} {
        return [lit $s]
    }
    switch -- [r 7] {
        0 {return [lit [string range $s 0 [r [string length $s]]]]}
        1 {return [lit "$s; [sqltext]"]}
        2 {return [lit "$s\0"]}
        3 {return "\[string cat [lit "$s -- "] \[bad [pick {ff trunc c080}]\]\]"}
        4 {return "\[string cat [lit "$s -- "] \[blob x [pick {100 65536 1048576}]\]\]"}
        5 {return [lit "$s junk"]}
        default {return [lit [string toupper $s]]}
    }
}

# ---------------------------------------------------------------------
# Scripts
# ---------------------------------------------------------------------

# g::listenname --
#	A notification name of the batch (so no other session sees it).
proc g::listenname {} {
    variable tag
    pick [list ${tag}_a ${tag}_a [string toupper ${tag}_A] "\"${tag}_A\"" \
              "${tag}_a b" "${tag};x" ${tag}_[string repeat l 80] \
              ${tag}_b ${tag}_\u017c "\"${tag}_\"\"q\""]
}

# g::script --
#	The text of a script about connection n of interpreter i, with
#	references as @..@ tokens; depth bounds nested registrations.
proc g::script {i n {depth 1}} {
    set parts {}
    set count [expr {1 + [r 3]}]
    for {set k 0} {$k < $count} {incr k} {
        set e [element $i $n $depth]
        if {$count > 1 && [chance 0.6]} {
            set e "catch [list $e]"
        }
        lappend parts $e
    }
    join $parts "; "
}

proc g::element {i n depth} {
    variable tag
    set c @C$n@
    set choices {
        {set ::fzx 1} 6 {error fzboom} 4 break 2 continue 2 return 1
        {return -code 7} 1 {expr {1/0}} 1
        disconnect 3 close 2 exec 5 execclear 4 send 4 getresult 3
        getall 4 cancel 2 isbusy 2 svc 3 update 2 terminate 1
        raise 3 notify 3 clearres 3 copyput 1 copyend 1 gets 1
        blocking 1 flood 0.3 connect 0.7 lo 1 kill 1
    }
    lappend choices vwait 1 yield 1 coresume 1 rowsin 2 rowsout 1 pipe 2
    if {$depth > 0} {
        lappend choices callback 4 listen 3 unlisten 1 loss 2 notice 2 \
            nonotice 1 select 2 execute 2 stream 2 sendstream 2 rowsbody 2 \
            pipecmd 2
    }
    variable stress
    if {$stress eq "copyrows"} {
        lappend choices rowsin 8 rowsout 3 termother 2
        if {$depth > 0} {lappend choices rowsbody 8}
    }
    if {$stress eq "pipeline"} {
        lappend choices pipe 8 termother 2
        if {$depth > 0} {lappend choices pipecmd 8}
    }
    variable avoid
    variable inNotice
    if {$inNotice && "notice-requery" in $avoid} {
        set keep {}
        foreach {k w} $choices {
            if {$k in {exec execclear send getresult getall cancel isbusy svc
                       update terminate raise notify flood select execute
                       callback listen unlisten copyput copyend gets lo blocking
                       vwait coresume stream sendstream rowsin rowsout
                       rowsbody termother pipe pipecmd}} {
                continue
            }
            lappend keep $k $w
        }
        set choices $keep
    }
    set what [weighted $choices]
    if {$what in {stream sendstream}} {
        return [streamtext $i $n $what $depth]
    }
    if {$what in {rowsin rowsout rowsbody}} {
        return [rowstext $i $n $what $depth]
    }
    if {$what in {pipe pipecmd}} {
        return [pipetext $i $n $depth [expr {$what eq "pipecmd"}]]
    }
    if {$what in {callback listen loss notice select execute}} {
        if {$what eq "notice"} {incr inNotice}
        set sub [script $i $n [expr {$depth - 1}]]
        if {$what eq "notice"} {incr inNotice -1}
    }
    switch -- $what {
        disconnect {return "pg_disconnect $c"}
        close {return "close $c"}
        exec {return [list pg_exec $c [sqltext [pick {rows cmd fail}]]]}
        execclear {return "pg_result \[[list pg_exec $c [sqltext rows]]\] -clear"}
        send {return [list pg_sendquery $c [sqltext [pick {rows rows cmd multi}]]]}
        getresult {return "pg_getresult $c"}
        getall {return "while {\[set fzr \[pg_getresult $c\]\] ne {}} {pg_result \$fzr -clear}"}
        cancel {return "pg_cancelrequest $c"}
        isbusy {return "pg_isbusy $c"}
        svc {return "fzsvc [pick {0 1 5}]"}
        update {return update}
        terminate {return "pg_exec $c {SELECT pg_terminate_backend(pg_backend_pid())}"}
        raise {return [list pg_exec $c [pick {
            {DO $$BEGIN RAISE NOTICE 'inner'; END$$}
            {DO $$BEGIN RAISE WARNING 'inner'; END$$}}]]}
        notify {return [list pg_exec $c "NOTIFY ${tag}_a, 'from script'"]}
        clearres {
            variable recent
            if {[info exists recent($n)] && [llength $recent($n)]} {
                return "pg_result @R[pick $recent($n)]@ -clear"
            }
            return "pg_result @C$n@.0 -clear"
        }
        copyput {return [list puts $c "9\tscript"]}
        copyend {return [list puts $c "\\."]}
        gets {return "gets $c"}
        blocking {return "pg_blocking $c [pick {0 1}]"}
        flood {return "for {set fzi 0} {\$fzi < 130} {incr fzi} {pg_exec $c {SELECT 1}}"}
        connect {return "lappend ::fzconns \[pg_connect -conninfo [list $::fz::CI]\]"}
        lo {return "pg_lo_creat $c INV_READ"}
        kill {return "fzkill [pick [live]]"}
        termother {
            # The connection's backend ended from another connection of
            # the batch (the script's own connection is busy in a row
            # loop or a COPY): the loss in the middle of a command.
            set others [others $i $n]
            if {![llength $others]} {return "fzsvc 0"}
            set sql "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid::text = '@P$n@' AND application_name = 'kavrel-fuzz'"
            return "catch [list [list pg_exec @C[pick $others]@ $sql]]"
        }
        vwait {
            # A timer of the main interpreter ends the wait: one of an
            # interpreter that the wait deletes would leave it waiting for
            # ever.
            if {$i != 0} {return "fzsvc [pick {1 5}]"}
            return "after [pick {0 1 5}] {set ::fzvw 1}; vwait ::fzvw"
        }
        yield {
            # Not yieldto: Tcl 8.6.13 panics ("tailcall cannot find the
            # right splicing spot") at the second yieldto that fails with
            # "cannot yield: C stack busy" in one coroutine, as in
            #   coroutine c apply {{} {lsort -command {apply {{a b}
            #       {catch {yieldto string cat}; return 0}}} {1 2 3}}}
            # which is Tcl's fault, not the extension's.
            return [pick {yield {yield 1} {yield [info level]}}]
        }
        coresume {return {foreach fzco [info commands ::fzco*] {catch $fzco}}}
        callback {return [list pg_result_callback $c $sub]}
        listen {return [list pg_listen $c [listenname] "[guard]$sub"]}
        unlisten {return [list pg_listen $c [listenname]]}
        loss {return [list pg_on_connection_loss $c $sub]}
        notice {return [list pg_notice_handler $c [list apply [list args $sub]]]}
        nonotice {return [list pg_notice_handler $c {}]}
        select {return [list pg_select $c [sqltext loop] fzrow $sub]}
        execute {return [list pg_execute $c [sqltext loop] $sub]}
        default {return $what}
    }
}

# g::scriptw --
#	A script word: the template resolved at the time of the call.
#	guarded is 1 for a listen script (g::guard), "loop" for the body of
#	a row loop over any statement, up to 3000 rows (g::rowguard).
proc g::scriptw {i n {depth 1} {guarded 0}} {
    if {[chance 0.04]} {
        return [lit [pick [list "\{unbalanced" "set" "" "\}" "fz_nosuchcmd"]]]
    }
    switch -- $guarded {
        1 {set prefix [guard]}
        loop {set prefix [rowguard]}
        default {set prefix ""}
    }
    return "\[S [list $prefix[script $i $n $depth]]\]"
}

# g::guard --
#	The start of a listen script: a notification loop (a script that
#	notifies its own channel) ends after a few rounds per event-loop
#	call; fz::service resets the count.
proc g::guard {} {
    return {if {[incr ::fzruns] > 20} return; }
}

# g::noticew --
#	A notice command prefix.
proc g::noticew {i n} {
    switch -- [r 9] {
        0 {return [lit {lappend ::fznotices}]}
        1 {return [lit {puts -nonewline stderr}]}
        2 {return {{}}}
        3 {return [lit [pick {set \{unbalanced fz_nosuchcmd fzsvc}]]}
        default {
            variable inNotice
            incr inNotice
            set body [script $i $n 1]
            incr inNotice -1
            return "\[S [list [list apply [list args $body]]]\]"
        }
    }
}

# ---------------------------------------------------------------------
# Streams
# ---------------------------------------------------------------------

# g::streamopts --
#	The option words (plain text) of a kavrel::stream (kind stream) or
#	kavrel::sendstream (sendstream): mostly valid, now and then
#	abbreviated, repeated, unknown or without a value.  The
#	-headercommand value is added by the caller (it is a script).
proc g::streamopts {kind} {
    variable varNames
    set out {}
    set names {-params -nullvalue}
    if {$kind eq "stream"} {lappend names -array}
    for {set k [r 3]} {$k > 0} {incr k -1} {
        set opt [pick $names]
        switch -- $opt {
            -params {
                lappend out [pick {-params -params -p -par}] [pick {
                    {} 1 1 {1 abc} {1 abc} {a b c} {{a b} {}} \{ {x y z w}
                    2147483648 {7 {}} {{} {}} {żółw x}}]
            }
            -nullvalue {
                lappend out [pick {-nullvalue -nullvalue -n -null}] [pick {NULL {} \\N {a b}}]
            }
            -array {
                lappend out [pick {-array -array -a -arr}] [pick $varNames]
            }
        }
    }
    if {[chance 0.04]} {
        lappend out [pick {-bogus -Array -- - -nullvaluex -headercommand -params}]
    }
    return $out
}

# g::streamsql --
#	A statement for a stream, as plain text.
proc g::streamsql {} {
    variable sqlPool
    if {[chance 0.15]} {return [sqltext [pick {rows cmd fail multi}]]}
    pick $sqlPool(stream)
}

# g::rowguard --
#	The start of a loop body or row command: a body that runs the event
#	loop, queries or connects on every row of a 3000-row statement takes
#	minutes (and looks like a hang), so every few rows the loop breaks.
#	Each guard counts in a variable of its own: with one counter, a loop
#	nested in another's body broke at every multiple, and the outer loop,
#	counting once per row between them, never reached one.  Breaking is
#	itself part of what is fuzzed.
proc g::rowguard {} {
    variable guards
    return "if {\[incr ::fzsr([incr guards])\] % [pick {3 8 16 32}] == 0} break; "
}

# g::streambody --
#	A generated script for a stream body or row command.  Most of what a
#	script does to its own connection fails while the stream runs, which
#	ends the stream at its first row: half the bodies catch that, so that
#	streams also run on through many rows.
proc g::streambody {i n depth} {
    set body [script $i $n $depth]
    if {[chance 0.5]} {
        return [list catch $body]
    }
    return $body
}

# g::streamcmdtext --
#	A command prefix (plain text) for a row, header or done command of
#	a sendstream: mostly a lambda over a generated script.
proc g::streamcmdtext {i n depth guard} {
    switch -- [weighted {lambda 10 lappend 2 set 1 bad 0.3 yield 0.2}] {
        lappend {return [list lappend ::fzrows]}
        set {return [list set ::fzdone]}
        bad {return [pick {{} \{unbalanced fz_nosuchcmd {apply {{} {}}}}]}
        yield {return yield}
    }
    set body [streambody $i $n [expr {$depth - 1}]]
    if {$guard} {set body "[rowguard]$body"}
    return [list apply [list args "[guard]$body"]]
}

# g::streamconn --
#	The connection a stream in a script of interpreter i uses: mostly
#	connection n (the one the script is about), else another open one.
proc g::streamconn {i n} {
    set open [conns $i]
    if {[llength $open] > 1 && [chance 0.25]} {
        return @C[pick $open]@
    }
    return @C$n@
}

# g::streamtext --
#	A kavrel::stream or kavrel::sendstream call as script text (with
#	@..@ references), for a script of interpreter i about connection n.
proc g::streamtext {i n kind depth} {
    set c [streamconn $i $n]
    set sub [expr {max(0, $depth - 1)}]
    if {$kind eq "stream"} {
        return [list kavrel::stream {*}[streamopts stream] $c [streamsql] \
                    "[rowguard][streambody $i $n $sub]"]
    }
    set w [list kavrel::sendstream {*}[streamopts sendstream]]
    if {[chance 0.4]} {
        lappend w -headercommand [streamcmdtext $i $n $depth 0]
    }
    lappend w $c [streamsql] [streamcmdtext $i $n $depth 1] [streamcmdtext $i $n $depth 0]
}

# g::streamw --
#	The words of a kavrel::stream or kavrel::sendstream call on
#	connection n of interpreter i (the connection word given).
proc g::streamw {i n kind c} {
    set w [list kavrel::$kind]
    foreach o [streamopts $kind] {lappend w [lit $o]}
    if {$kind eq "sendstream" && [chance 0.4]} {
        lappend w -headercommand "\[S [list [streamcmdtext $i $n 1 0]]\]"
    }
    lappend w $c [lit [streamsql]]
    if {$kind eq "stream"} {
        if {[chance 0.04]} {
            lappend w [lit [pick [list "\{unbalanced" "" "fz_nosuchcmd"]]]
        } else {
            lappend w "\[S [list "[rowguard][streambody $i $n 1]"]\]"
        }
    } else {
        lappend w "\[S [list [streamcmdtext $i $n 1 1]]\]" \
            "\[S [list [streamcmdtext $i $n 1 0]]\]"
    }
    return $w
}

# ---------------------------------------------------------------------
# Rows through COPY
# ---------------------------------------------------------------------

# g::rowstable --
#	A table for kavrel::copyin or kavrel::copyout and its columns, as
#	{table columnList width} (plain text): mostly the batch's fz_t
#	(a int, b text, c bytea), now and then the table with odd names
#	that the copy rows thread makes, one that does not exist, SQL in a
#	name, or junk.
proc g::rowstable {} {
    switch -- [weighted {fz 10 odd 2 nosuch 1 sql 1 empty 0.5}] {
        fz {
            set cols [pick {{a b c} {a b c} {a b} {a b} {} {} {a} {b c} {nosuch} {a a} {A} {{a b}}}]
            set width [expr {$cols eq {} ? 3 : [llength $cols]}]
            return [list fz_t $cols $width]
        }
        odd {
            set cols [pick {{{My Col} b;c} {{My Col} b;c} {} {{My Col}}}]
            return [list "fz odd\"t" $cols [expr {$cols eq {} ? 2 : [llength $cols]}]]
        }
        nosuch {return [list fz_nosuch {a} 1]}
        sql {return [list [pick {{fz_t; DROP TABLE fz_t} {fz_t" (a) FROM STDIN; --}}] {a} 1]}
        empty {return [list {} {} 1]}
    }
}

# g::rowsopts --
#	The option words (plain text) of kavrel::copyin (kind in) or
#	kavrel::copyout (out): mostly valid, now and then abbreviated,
#	repeated, unknown, of the other command, or without a value.
proc g::rowsopts {kind {query 0}} {
    set out {}
    set names {-schema -nullvalue}
    if {$kind eq "out"} {lappend names -columns -chunk -chunk}
    for {set k [r 3]} {$k > 0} {incr k -1} {
        set opt [pick $names]
        if {$query && $opt in {-schema -columns} && ![chance 0.15]} {
            # Mostly not the options that -query refuses.
            set opt -chunk
        }
        switch -- $opt {
            -schema {
                lappend out [pick {-schema -schema -s -sch}] \
                    [pick {pg_temp pg_temp public nosuch {} {pg_temp; x} PG_TEMP}]
            }
            -nullvalue {
                lappend out [pick {-nullvalue -nullvalue -n -null}] [pick {NULL {} \\N - {a b} t1}]
            }
            -columns {
                lappend out [pick {-columns -columns -col -c}] [pick {{a b} b {} nosuch {{My Col}} \{}]
            }
            -chunk {
                lappend out [pick {-chunk -chunk -ch}] \
                    [pick {1 2 3 7 100 1000 1000 0 -1 x 2147483648 {} 1.5}]
            }
        }
    }
    if {$query} {lappend out [pick {-query -query -q}]}
    if {[chance 0.04]} {
        lappend out [pick {-bogus -query -chunk -array -params -- - -nullvaluex -schema}]
    }
    return $out
}

# g::rowskind --
#	A kind and a count for fz::crows: mostly a few good rows, now and
#	then many, or a row that fails (NUL, width, type, no list).
proc g::rowskind {} {
    set kind [weighted {plain 6 special 6 nul 2 width 2 badint 2 notlist 1 raw 1 big 0.3}]
    set count [pick {0 1 2 3 5 10 100 1000}]
    if {$kind eq "big"} {
        set count [pick {1 2}]
    } elseif {[chance 0.03]} {
        set count 20000
    }
    if {$kind ne "plain" && $count == 0} {set count 1}
    list $kind $count
}

# g::rowslit --
#	A small row list as a word of script text (a list command with
#	literal values, where fz::crows does not exist): good rows, or one
#	that fails.
proc g::rowslit {width} {
    set smile [encoding convertfrom utf-8 "\xf0\x9f\x98\x80"]
    set rows {}
    set count [expr {1 + [r 3]}]
    for {set k 1} {$k <= $count} {incr k} {
        set row [list $k [pick [list "a\\b" "x\ty\nz\r" "\\N" "\\." $smile {} NULL plain]] "\\x00"]
        lappend rows [lrange $row 0 [expr {$width - 1}]]
    }
    switch -- [weighted {good 8 nul 1 width 1 badint 1}] {
        nul {lset rows end end "a\0b"}
        width {lset rows end [concat [lindex $rows end] extra]}
        badint {lset rows end 0 x}
    }
    set out {}
    foreach row $rows {
        lappend out "\[list [join [lmap v $row {lit $v}]]\]"
    }
    return "\[list [join $out]\]"
}

# g::copyinw --
#	The words of a kavrel::copyin call on the connection word c.
proc g::copyinw {c} {
    set w kavrel::copyin
    foreach o [rowsopts in] {lappend w [lit $o]}
    lassign [rowstable] table cols width
    lappend w $c [lit $table] [lit $cols]
    if {[chance 0.04]} {
        lappend w [junk]
    } else {
        lassign [rowskind] kind count
        lappend w "\[crows $kind $count $width\]"
    }
    return $w
}

# g::rowsquery --
#	A query for kavrel::copyout -query (plain text): mostly one a
#	stream runs, now and then one that fails, is no query, or holds a
#	COPY or several statements.
proc g::rowsquery {{body 0}} {
    variable sqlPool
    if {[chance 0.2]} {return [sqltext [pick {fail cmd copyout multi}]]}
    if {$body && [chance 0.03]} {
        # More than the socket buffers hold, for a body (which a row
        # guard breaks): one that ends the backend from another
        # connection (termother) cuts the data in a row.
        return {SELECT g, repeat('x', 200) FROM generate_series(1, 300000) g}
    }
    pick $sqlPool(stream)
}

# g::rowsbodytext --
#	A copyout body (plain text): a generated script about connection n
#	of interpreter i behind a row guard, or now and then one of the
#	ways a loop body ends it.
proc g::rowsbodytext {i n depth} {
    switch -- [weighted {script 10 break 1 continue 1 return 1 error 1 yield 0.5}] {
        break {return {if {[incr ::fzsr(ch)] % 2} break}}
        continue {return {continue; set ::fzx never}}
        return {return "return -code [pick {0 2 3 4 7}] early"}
        error {return {error fzboom}}
        yield {return {yield chunk}}
    }
    return "[rowguard][streambody $i $n $depth]"
}

# g::copyoutw --
#	The words of a kavrel::copyout call on connection n of interpreter
#	i (the connection word given), with a body or without.
proc g::copyoutw {i n c {body {}}} {
    if {$body eq {}} {set body [chance 0.6]}
    set query [chance 0.4]
    set w kavrel::copyout
    foreach o [rowsopts out $query] {lappend w [lit $o]}
    lappend w $c
    if {$query} {
        lappend w [lit [rowsquery $body]]
    } else {
        lappend w [lit [lindex [rowstable] 0]]
    }
    if {$body} {
        lappend w [lit [pick {fzch fzch ::fzch fzarr {} fzarr(x)}]] \
            "\[S [list [rowsbodytext $i $n 1]]\]"
    }
    return $w
}

# g::rowstext --
#	A kavrel::copyin (rowsin) or kavrel::copyout call, without a body
#	(rowsout) or with one (rowsbody), as script text for a script of
#	interpreter i about connection n.
proc g::rowstext {i n what depth} {
    set c [streamconn $i $n]
    switch -- $what {
        rowsin {
            lassign [rowstable] table cols width
            return "[list kavrel::copyin {*}[rowsopts in] $c $table $cols] [rowslit $width]"
        }
        rowsout {
            if {[chance 0.5]} {
                return [list kavrel::copyout {*}[rowsopts out 1] $c [rowsquery]]
            }
            return [list kavrel::copyout {*}[rowsopts out] $c [lindex [rowstable] 0]]
        }
    }
    set sub [expr {max(0, $depth - 1)}]
    list kavrel::copyout {*}[rowsopts out 1] $c [rowsquery 1] fzch "[rowguard][streambody $i $n $sub]"
}

# ---------------------------------------------------------------------
# Pipelined statements
# ---------------------------------------------------------------------

# g::pipestmt --
#	A statement for kavrel::pipeline as {text width prepared} (plain
#	text): mostly one whose parameters the rows fill, now and then one
#	that fails at a chosen row, notifies, raises notices, cancels or
#	terminates its own backend, sleeps (a window for a cancel or a
#	close), opens or ends a transaction block, starts a COPY either way,
#	holds several statements or is no statement; with -prepared the name
#	of one of the batch's prepared statements, or of none.
proc g::pipestmt {} {
    variable sqlPool
    if {[chance 0.25]} {
        return [pick {{fzp 1 1} {fzp 1 1} {fzq 2 1} {fzr 0 1} {nosuch 1 1}
            {{} 0 1} {FZP 1 1} "fzp\0 1 1"}]
    }
    set s [pick $sqlPool(pipe)]
    if {[string match *terminate* $s] && [chance 0.6]} {
        # Fewer backends ended: most pipelines should have a connection
        # to run on.
        set s [pick $sqlPool(pipe)]
    }
    return $s
}

# g::pipeopts --
#	The option words (plain text) of a kavrel::pipeline call, besides
#	-prepared and -command: mostly valid, now and then abbreviated,
#	repeated, unknown, or of a value -sync refuses.
proc g::pipeopts {} {
    set out {}
    for {set k [r 3]} {$k > 0} {incr k -1} {
        switch -- [pick {-sync -sync -nullvalue -results}] {
            -sync {
                if {[chance 0.8]} {
                    set v [pick {1 1 2 3 7 100 1000 1000 2048 2049 2147483647}]
                } else {
                    set v [pick {0 -1 x 1.5 {} { 5} 2147483648
                        99999999999999999999 0x10 1e3}]
                }
                lappend out [pick {-sync -sync -s -sy}] $v
            }
            -nullvalue {
                lappend out [pick {-nullvalue -nullvalue -n -null}] [pick {NULL {} - \\N {a b} 1}]
            }
            -results {lappend out [pick {-results -results -r -res}]}
        }
    }
    if {[chance 0.04]} {
        lappend out [pick {-bogus -- - -nullvaluex -params -array -Sync -prep -com}]
    }
    return $out
}

# g::pipekind --
#	A kind and a count for fz::prows.
proc g::pipekind {} {
    set kind [weighted {plain 14 nulls 4 failfirst 1.5 failmid 1.5
        faillast 1.5 nul 0.7 notlist 0.7 count 1.5 wide 0.2 max 0.05 big 0.2
        raw 0.7}]
    set count [pick {0 1 1 2 3 5 10 20 100 1000}]
    if {[chance 0.03]} {set count [pick {2049 5000}]}
    if {$kind ni {plain nulls} && $count == 0} {set count 1}
    list $kind $count
}

# g::pipeliteral --
#	A row list as script text that needs no helper of the driver (it is
#	evaluated in any interpreter, safe ones too): n equal rows, or a
#	row that is no list, too wide (65536 parameters), of the wrong
#	width, or with a NUL.
proc g::pipeliteral {width} {
    set row [lrange {1 2 3} 0 [expr {$width - 1}]]
    set n [pick {0 1 2 3 10 100}]
    switch -- [weighted {good 14 notlist 1 wide 0.2 count 1 nul 1 fail 2}] {
        notlist {return "\[list [list $row] \{unbalanced\]"}
        wide {return "\[list [list $row] \[lrepeat 65536 1\]\]"}
        count {return "\[list [list $row] [list [concat $row 9]]\]"}
        nul {return "\[list [list $row] \[list a\\0b\]\]"}
        fail {return "\[list [list $row] [list [lreplace $row 0 0 x]] [list $row]\]"}
    }
    return "\[lrepeat $n [list $row]\]"
}

# g::pipecmdtext --
#	A -command prefix (plain text) for a pipeline of a script of
#	interpreter i about connection n: mostly a lambda over a generated
#	script, now and then one that closes the connection, deletes its
#	own interpreter, starts another pipeline or a stream on the
#	connection, waits, yields, or is no command.
proc g::pipecmdtext {i n depth} {
    set c @C$n@
    set sub [expr {max(0, $depth - 1)}]
    switch -- [weighted {lambda 8 lappend 3 set 1 close 1 kill 0.5 again 1
            stream 1 vwait 0.5 bad 0.4 yield 0.2}] {
        lappend {return [list lappend ::fzpipe]}
        set {return [list set ::fzpdone]}
        bad {return [pick {{} \{unbalanced fz_nosuchcmd {apply {{} {}}} {error}}]}
        yield {return yield}
        close {return [list apply [list args "[pick {close pg_disconnect}] $c"]]}
        kill {return [list apply [list args "fzkill $i"]]}
        again {
            lassign [pipestmt] sql width prep
            set w [list kavrel::pipeline]
            if {$prep} {lappend w -prepared}
            set w "$w [pick {{} -results {-sync 1}}] $c [list $sql] [pipeliteral $width]"
            return [list apply [list args "catch {$w}"]]
        }
        stream {
            return [list apply [list args "catch [list [list kavrel::stream $c {SELECT g FROM generate_series(1, 3) g} {set ::fzx 1}]]"]]
        }
        vwait {
            if {$i != 0} {return [list apply [list args "fzsvc 1"]]}
            return [list apply {args {after 1 {set ::fzvw 1}; vwait ::fzvw}}]
        }
    }
    return [list apply [list args "[guard][streambody $i $n $sub]"]]
}

# g::pipetext --
#	A kavrel::pipeline call as script text (with @..@ references), for a
#	script of interpreter i about connection n; async adds -command.
proc g::pipetext {i n depth async} {
    set c [streamconn $i $n]
    lassign [pipestmt] sql width prep
    set w [list kavrel::pipeline {*}[pipeopts]]
    if {$prep} {lappend w -prepared}
    if {$async} {lappend w -command [pipecmdtext $i $n $depth]}
    return "$w $c [list $sql] [pipeliteral $width]"
}

# g::pipew --
#	The words of a kavrel::pipeline call on connection n of interpreter
#	i (the connection word c); async 1 adds -command, {} decides.
proc g::pipew {i n c {async {}}} {
    if {$async eq {}} {set async [chance 0.5]}
    lassign [pipestmt] sql width prep
    set opts [pipeopts]
    if {$prep && ![chance 0.03]} {lappend opts [pick {-prepared -prepared -p -prep}]}
    set w kavrel::pipeline
    foreach o $opts {lappend w [lit $o]}
    if {$async} {
        lappend w [lit [pick {-command -command -c -com}]] \
            "\[S [list [pipecmdtext $i $n 1]]\]"
    }
    if {[chance 0.03]} {
        # An option after the connection, or one word too few or many.
        lappend w [lit [pick {-sync -results -command -prepared}]]
    }
    lappend w $c [lit $sql]
    if {[chance 0.04]} {
        lappend w [junk]
    } else {
        lassign [pipekind] kind count
        if {[chance 0.1]} {set width [expr {max(0, $width + [pick {-1 1}])}]}
        lappend w "\[prows $kind $count $width\]"
    }
    return $w
}

# g::coroloop --
#	The script of a coroutine about connection n of interpreter i: a row
#	loop (a stream, pg_select or pg_execute) whose body yields, with
#	generated script around the yield.  Loops cannot yield from their
#	bodies in every version ("cannot yield: C stack busy"); where they
#	can, the coroutine stays suspended in the middle of the loop, which
#	the coroutine thread's later steps resume, delete or pull the
#	connection from under.
proc g::coroloop {i n} {
    set c [streamconn $i $n]
    set before [expr {[chance 0.5] ? "[script $i $n 0]; " : ""}]
    set after [expr {[chance 0.5] ? "; [script $i $n 0]" : ""}]
    set body "[rowguard]$before[pick {yield yield {yield [info level]} {yield 1}}]$after"
    set kinds {stream 6 select 2 execute 2 nested 1 plain 1 copyout 3 pipe 2}
    variable stress
    if {$stress eq "copyrows"} {dict set kinds copyout 12}
    if {$stress eq "pipeline"} {dict set kinds pipe 12}
    switch -- [weighted $kinds] {
        stream {set loop [list kavrel::stream {*}[streamopts stream] $c [streamsql] $body]}
        copyout {
            set loop [list kavrel::copyout {*}[rowsopts out 1] $c [rowsquery 1] fzch $body]
        }
        select {set loop [list pg_select $c [sqltext loop] fzr $body]}
        execute {set loop [list pg_execute $c [sqltext loop] $body]}
        nested {
            set loop [list kavrel::stream $c [streamsql] \
                          [list kavrel::stream [streamconn $i $n] [streamsql] $body]]
        }
        plain {set loop "yield; [list kavrel::stream $c [streamsql] $body]"}
        pipe {
            # The pipeline's completion resumes the coroutine, which may
            # be gone by then (a background error), or is resumed earlier
            # by the thread's steps while the pipeline runs.
            lassign [pipestmt] sql width prep
            set w [list kavrel::pipeline {*}[pipeopts]]
            if {$prep} {lappend w -prepared}
            set loop "$w -command \[info coroutine\] $c [list $sql] [pipeliteral $width]; $before[pick {yield {yield 1}}]$after"
        }
    }
    return "$loop; [pick {{} {yield done} return}]"
}

# ---------------------------------------------------------------------
# Calls
# ---------------------------------------------------------------------

# g::call --
#	A call line: {interp words ?table index?}.
proc g::call {i words args} {
    list $i $words {*}$args
}

# g::mutated --
#	A share of calls with the wrong number of arguments or one hostile
#	argument.
proc g::mutated {line rate} {
    variable mutate
    if {$line eq {} || !$mutate || ![chance $rate]} {
        return $line
    }
    set words [lindex $line 1]
    if {[string match fz* [lindex $words 0]]
            || [lrange $words 0 1] eq {chan event}} {
        # The driver's own helpers (event servicing, interpreters), and
        # file events, which must stay on connections.
        return $line
    }
    set len [llength $words]
    switch -- [r 3] {
        0 {
            if {$len > 1} {
                set words [lrange $words 0 [expr {$len - 2 - [r [expr {min(2, $len - 1)}]]}]]
            }
        }
        1 {
            for {set k [expr {1 + [r 2]}]} {$k > 0} {incr k -1} {
                lappend words [junk]
            }
        }
        default {
            if {$len > 1} {
                lset words [expr {1 + [r [expr {$len - 1}]]}] [junk]
            }
        }
    }
    lset line 1 $words
    return $line
}

# g::connectw --
#	The words of a pg_connect call: mostly one that succeeds.
proc g::connectw {i} {
    # Each alternative is a list of word expressions.
    switch -- [weighted {ci 10 ctimeout 2 list 3 pos 3 fail 3 syntax 2 files 1}] {
        ci {return {pg_connect -conninfo $CI}}
        ctimeout {
            return [list pg_connect -conninfo {[ci connect_timeout=3 application_name=kavrel-fuzz]}]
        }
        list {return {pg_connect -connlist [connlist]}}
        pos {
            set w {pg_connect {[envv PGDATABASE postgres]} -host {[envv PGHOST 127.0.0.1]} -port {[envv PGPORT 5432]}}
            if {[chance 0.3]} {lappend w -tty x}
            if {[chance 0.3]} {lappend w -options {{-c statement_timeout=2000}}}
            if {[chance 0.2]} {lappend w -port {[envv PGPORT 5432]}}
            return $w
        }
        fail {
            return [pick {
                {pg_connect -conninfo {{host=/nonexistent-fz port=1}}}
                {pg_connect -conninfo {[ci dbname=fz_nosuch_db]}}
                {pg_connect -conninfo {[ci user=fz_nosuch_user]}}
                {pg_connect -connlist {{host /nonexistent-fz}}}
                {pg_connect -conninfo {{service=fz_nosuch_service}}}
                {pg_connect -conninfo {[ci client_encoding=LATIN1]}}
                {pg_connect fz_nosuch_db -host /nonexistent-fz}
                {pg_connect -conninfo {{postgresql://%zz}}}
                {pg_connect -conninfo {[ci sslmode=require]}}
            }]
        }
        syntax {
            return [pick {
                {pg_connect} {pg_connect -conninfo} {pg_connect -connlist}
                {pg_connect -conninfo nonsense} {pg_connect -conninfo port=99999999999}
                {pg_connect -connlist a} {pg_connect -connlist \\\{a}
                {pg_connect -connlist {{nosuchkw x}}} {pg_connect -conn x}
                {pg_connect -conninfo x y} {pg_connect db -host}
                {pg_connect db -hots x} {pg_connect -Conninfo x}
                {pg_connect -connlist {[bad c080]}} {pg_connect -conninfo {[bad ff]}}
                {pg_connect - x} {pg_connect db -port 1 -port}
                {pg_connect -connlist {{dbname host=/nonexistent-fz}}}
            }]
        }
        files {
            return [pick {
                {pg_connect -conninfo {[ci passfile=[file join $T pass]]}}
                {pg_connect -conninfo {[ci sslmode=disable sslcert=[file join $T cert] sslkey=[file join $T key]]}}
                {pg_connect -connlist {[concat [connlist] [list passfile [file join $T pass]]]}}
                {pg_connect -conninfo {[ci sslmode=disable sslrootcert=[file join $T root] sslcrl=[file join $T crl]]}}
            }]
        }
    }
}

# g::connect --
#	A connect call in interpreter i, followed (in a thread) by the pid
#	and the temporary table of the new connection.
proc g::connect {i} {
    set n [newidx C]
    addthread [dict create kind setup i $i n $n steps {pid mktable}] 1
    call $i [connectw $i] C $n
}

# g::single --
#	One call of a random command (or channel or event operation) in a
#	random interpreter.
proc g::single {} {
    variable commands
    variable focus
    set li [live]
    if {[llength $focus] && [lindex $focus 0] in $li && [chance 0.5]} {
        set i [lindex $focus 0]
    } else {
        set i [pick $li]
    }
    set kind [weighted {pg 70 chan 10 svc 8 interp 4 connect 3}]
    switch -- $kind {
        chan {return [mutated [chanop $i [pick [concat {{}} [conns $i]]]] 0.1]}
        svc {return [call 0 [list fzsvc [pick {0 0 0 1 2 5}]]]}
        interp {return [interpop]}
        connect {return [mutated [connect $i] 0.05]}
    }
    set cmds $commands
    if {[issafe $i]} {
        set cmds [lrange $cmds 0 end-2]
        if {[chance 0.01]} {set cmds {pg_lo_import pg_lo_export}}
    }
    set cmd [pick $cmds]
    variable stress
    if {$stress eq "streams" && [chance 0.2]} {
        set cmd [pick {kavrel::stream kavrel::sendstream}]
    }
    if {$stress eq "copyrows" && [chance 0.2]} {
        set cmd [pick {kavrel::copyin kavrel::copyout}]
    }
    if {$stress eq "pipeline" && [chance 0.2]} {
        set cmd kavrel::pipeline
    }
    set open [conns $i]
    set n {}
    if {[llength $open]} {
        if {[llength $focus] && [lindex $focus 1] in $open && [chance 0.6]} {
            set n [lindex $focus 1]
        } else {
            set n [pick $open]
        }
    }
    if {$cmd eq "pg_connect"} {
        return [mutated [connect $i] 0.05]
    }
    mutated [command $i $cmd $n] 0.2
}

# g::command --
#	A call of cmd in interpreter i about connection n (may be empty),
#	with mostly valid arguments.
proc g::command {i cmd n} {
    variable smallInts
    variable lists
    variable typeLists
    variable varNames
    variable params
    variable pnames
    variable stmtNames
    variable cursorNames
    set c [connw $i $n]
    switch -- $cmd {
        pg_conndefaults {return [call $i pg_conndefaults]}
        pg_disconnect {return [call $i [list pg_disconnect $c]]}
        pg_exec {
            if {[chance 0.3]} {
                set w [list pg_exec $c [lit [sqltext params]]]
                for {set k [r 4]} {$k > 0} {incr k -1} {lappend w [paramw]}
            } else {
                set w [list pg_exec $c [sqlw]]
            }
            set r [newidx R]
            noteresult $r $n
            return [call $i $w R $r]
        }
        pg_exec_prepared - pg_sendquery_prepared {
            set w [list $cmd $c [lit [pick $stmtNames]] [lit [pick $lists]] [lit [pick $lists]]]
            for {set k [r 3]} {$k > 0} {incr k -1} {lappend w [paramw]}
            if {$cmd eq "pg_exec_prepared"} {
                set r [newidx R]
                noteresult $r $n
                return [call $i $w R $r]
            }
            return [call $i $w]
        }
        pg_exec_params - pg_sendquery_params {
            set np [r 4]
            set types [pick $typeLists]
            if {[chance 0.5]} {
                set types [lrange {23 25 17} 0 [expr {$np - 1}]]
            }
            set w [list $cmd $c [lit [sqltext params]] [lit [pick $lists]] [lit [pick $lists]] [lit $types]]
            for {set k $np} {$k > 0} {incr k -1} {lappend w [paramw]}
            if {$cmd eq "pg_exec_params"} {
                set r [newidx R]
                noteresult $r $n
                return [call $i $w R $r]
            }
            return [call $i $w]
        }
        pg_describe_cursor - pg_describe_prepared {
            set names [expr {$cmd eq "pg_describe_cursor" ? $cursorNames : $stmtNames}]
            set r [newidx R]
            noteresult $r $n
            return [call $i [list $cmd $c [lit [pick $names]]] R $r]
        }
        pg_result {return [call $i [resultw $n]]}
        kavrel::stream - kavrel::sendstream {
            return [call $i [streamw $i $n [namespace tail $cmd] $c]]
        }
        kavrel::copyin {return [call $i [copyinw $c]]}
        kavrel::copyout {return [call $i [copyoutw $i $n $c]]}
        kavrel::pipeline {return [call $i [pipew $i $n $c]]}
        pg_select {
            return [call $i [list pg_select $c [sqlw [pick {loop loop loop rows fail cmd copyout}]] \
                [lit [pick {fzrow fzrow ::fzrow fzs {} fzarr(x)}]] [scriptw $i $n 1 loop]]]
        }
        pg_execute {
            set w pg_execute
            for {set k [r 3]} {$k > 0} {incr k -1} {
                lappend w [pick {-array -array -oid -arr -Array -- - -oids}] \
                    [lit [pick {fzarr fzoid fzs {} ::fzarr fzarr(x)}]]
            }
            lappend w $c [sqlw [pick {loop loop loop rows cmd fail copyin copyout}]]
            if {[chance 0.7]} {lappend w [scriptw $i $n 1 loop]}
            if {[chance 0.05]} {lappend w extra}
            return [call $i $w]
        }
        pg_sendquery {
            set w [list pg_sendquery $c [sqlw [pick {rows cmd multi fail copyin copyout rows}]]]
            if {[chance 0.2]} {lappend w [paramw]}
            return [call $i $w]
        }
        pg_getresult {
            set r [newidx R]
            noteresult $r $n
            return [call $i [list pg_getresult $c] R $r]
        }
        pg_isbusy - pg_cancelrequest - pg_transaction_status - pg_backend_pid -
        pg_server_version {
            return [call $i [list $cmd $c]]
        }
        pg_blocking {
            set w [list pg_blocking $c]
            if {[chance 0.6]} {lappend w [lit [pick {0 1 true false yes maybe {} 2 -1 on off}]]}
            return [call $i $w]
        }
        pg_result_callback {
            set w [list pg_result_callback $c]
            if {[chance 0.8]} {lappend w [scriptw $i $n]}
            return [call $i $w]
        }
        pg_listen {
            set w pg_listen
            if {[chance 0.3]} {lappend w [lit [pick {-pid -pid -pid -PID -pi --pid -pidx}]]}
            lappend w $c [lit [listenname]]
            if {[chance 0.7]} {lappend w [scriptw $i $n 1 1]}
            return [call $i $w]
        }
        pg_on_connection_loss {
            set w [list pg_on_connection_loss $c]
            if {[chance 0.8]} {lappend w [scriptw $i $n]}
            return [call $i $w]
        }
        pg_notice_handler {
            set w [list pg_notice_handler $c]
            if {[chance 0.7]} {lappend w [noticew $i $n]}
            return [call $i $w]
        }
        pg_escape_string - pg_quote - pg_escape_bytea {
            set w $cmd
            if {[chance 0.5]} {lappend w $c}
            lappend w [strw]
            return [call $i $w]
        }
        pg_escape_literal - pg_escape_identifier {
            return [call $i [list $cmd $c [strw]]]
        }
        pg_unescape_bytea {
            return [call $i [list pg_unescape_bytea [lit [pick {
                \\x00ff \\x {} abc \\\\ \\001\\002 \\x0 \\xzz \\x00ff00ff \\ 'a' \\777 \\x00\\x01
            }]]]]
        }
        pg_parameter_status {
            return [call $i [list pg_parameter_status $c [lit [pick $pnames]]]]
        }
        pg_encrypt_password {
            return [call $i [list pg_encrypt_password [strw] [strw]]]
        }
        pg_lo_creat {
            return [call $i [list pg_lo_creat $c [creatmodew]] O [newidx O]]
        }
        pg_lo_open {
            return [call $i [list pg_lo_open $c [oidw] [openmodew]] F [newidx F]]
        }
        pg_lo_close - pg_lo_tell - pg_lo_tell64 {
            return [call $i [list $cmd $c [fdw]]]
        }
        pg_lo_read {
            return [call $i [list pg_lo_read $c [fdw] [lit [pick $varNames]] [lenw]]]
        }
        pg_lo_write {
            return [call $i [list pg_lo_write $c [fdw] [strw] [lenw]]]
        }
        pg_lo_lseek - pg_lo_lseek64 {
            return [call $i [list $cmd $c [fdw] [lenw] [whencew]]]
        }
        pg_lo_truncate - pg_lo_truncate64 {
            return [call $i [list $cmd $c [fdw] [lenw]]]
        }
        pg_lo_unlink {
            return [call $i [list pg_lo_unlink $c [oidw]]]
        }
        pg_lo_import {
            return [call $i [list pg_lo_import $c [infilew]] O [newidx O]]
        }
        pg_lo_export {
            return [call $i [list pg_lo_export $c [oidw] [outfilew]]]
        }
    }
    return [call $i [list $cmd $c]]
}

proc g::paramw {} {
    variable params
    if {[chance 0.15]} {return [strw]}
    lit [pick $params]
}

proc g::lenw {} {
    variable smallInts
    if {[chance 0.75]} {return [lit [pick $smallInts]]}
    intw
}

# g::oidw --
#	A large object OID: one the batch made, or a number no object of
#	another session can have (the fuzzer must not touch those).
proc g::oidw {} {
    variable next
    if {$next(O) > 0 && [chance 0.8]} {
        return "\$O([expr {1 + [r $next(O)]}])"
    }
    lit [pick {0 -1 4294967295 2147483648 4294967296 -4294967296 x 1.5 {} 99999999999999999999 2147483647}]
}

proc g::fdw {} {
    variable next
    if {$next(F) > 0 && [chance 0.75]} {
        return "\$F([expr {1 + [r $next(F)]}])"
    }
    lit [pick {0 1 -1 2 100 2147483647 2147483648 x {} 1.5}]
}

proc g::creatmodew {} {
    lit [pick {INV_READ INV_WRITE INV_READ|INV_WRITE INV_READ|INV_WRITE
        INV_WRITE|INV_READ |INV_READ| INV_READ|| inv_read {} INV_READ|x
        {INV_READ | INV_WRITE} INV_RW || INV_WRITEX INV_READ|INV_READ 1}]
}

proc g::openmodew {} {
    lit [pick {r w rw wr RW Rw r w rw rr x {} rwx R W ww 1}]
}

proc g::whencew {} {
    lit [pick {SEEK_SET SEEK_CUR SEEK_END SEEK_SET SEEK_set seek_set SEEK_ {} 0 SEEK_ENDX}]
}

proc g::infilew {} {
    pick {
        {[file join $T in_small]} {[file join $T in_big]} {[file join $T in_small]}
        {[file join $T nosuch]} {$T} {[file join $T in_small x]} {{}}
        {[file join $T in_empty]}
    }
}

proc g::outfilew {} {
    pick {
        {[file join $T out1]} {[file join $T out2]} {[file join $T nodir x]}
        {$T} {{}} {[file join $T in_small]}
    }
}

# g::resultw --
#	The words of a pg_result call about a result of connection n.
proc g::resultw {n} {
    variable resultOptions
    variable nearOptions
    variable fields
    variable varNames
    variable smallInts
    set w [list pg_result [resw $n]]
    if {[chance 0.08]} {
        lappend w [lit [pick $nearOptions]]
        return $w
    }
    set opt [pick [concat $resultOptions -clear -clear -status -list]]
    lappend w $opt
    switch -- $opt {
        -error - -errorField {
            if {[chance 0.7]} {lappend w [lit [pick $fields]]}
        }
        -assign {lappend w [lit [pick $varNames]]}
        -assignbyidx {
            lappend w [lit [pick $varNames]]
            if {[chance 0.5]} {lappend w [strw]}
        }
        -getTuple - -getNull {
            lappend w [lit [pick [concat $smallInts {0 0 1 -1}]]]
        }
        -tupleArray {
            lappend w [lit [pick [concat $smallInts {0 0 1}]]] [lit [pick $varNames]]
        }
    }
    return $w
}

# g::chanop --
#	A channel operation on connection n of interpreter i (COPY data,
#	configuration, reads, close).
proc g::chanop {i n} {
    set c [connw $i $n 0.92]
    switch -- [weighted {puts 8 putsnn 3 putsend 4 gets 5 read 3 readn 2
            flush 2 eof 1 config 4 close 2 halfclose 1 pending 1 fcopyout 1
            fcopyin 1 event 1 seek 1}] {
        puts {
            return [call $i [list puts $c [pick [list [lit "1\tx\t\\\\x00"] \
                [lit "2\t\\N\t\\N"] [lit garbage] [lit 1,a,] {{}} \
                [lit "3\t\u017c\t\\\\x"] "\[blob nl [pick {100 8192 100000}]\]" \
                {[bad ff]} [lit "\\."] [lit "4\tcr\r"]]]]]
        }
        putsnn {
            return [call $i [list puts -nonewline $c [lit [pick [list \\ \\. "1\tx" "\n" "\\.\n" "5\tend\n\\.\n" ""]]]]]
        }
        putsend {return [call $i [list puts $c [lit "\\."]]]}
        gets {
            if {[chance 0.5]} {return [call $i [list gets $c fzline]]}
            return [call $i [list gets $c]]
        }
        read {return [call $i [list read $c]]}
        readn {return [call $i [list read $c [lit [pick {1 100 65536 0 -1}]]]]}
        flush {return [call $i [list flush $c]]}
        eof {return [call $i [list eof $c]]}
        config {
            # gets on a binary channel with a buffer of one byte
            # reallocates its line at every byte: a row of 100 KB takes
            # seconds in the sanitizer build, one of 300 KB a minute.
            set opt [pick {-buffering -translation -blocking -encoding -buffersize -eofchar}]
            switch -- $opt {
                -buffering {set v [pick {none full line}]}
                -translation {set v [pick {crlf lf binary auto {lf crlf}}]}
                -blocking {set v [pick {0 1}]}
                -encoding {set v [pick {binary iso8859-1 utf-8 shiftjis}]}
                -buffersize {set v [pick {1 10 1000000 4096}]}
                -eofchar {set v [pick {x {} \\}]}
            }
            return [call $i [list chan configure $c $opt [lit $v] {*}[g::nonblocking_profile $opt $v]]]
        }
        close {return [call $i [list close $c]]}
        halfclose {return [call $i [list close $c [pick {read write}]]]}
        pending {return [call $i [list chan pending [pick {input output}] $c]]}
        fcopyout {
            set w [list fcopy $c {$V(file)} -size [lit [pick {10 1000 100000}]]]
            # Not in a child: Tcl 8.6.13 crashes when the interpreter of a
            # background copy is deleted before the copy ends.
            if {$i == 0 && [chance 0.3]} {lappend w -command [lit {set ::fzcopied}]}
            return [call $i $w]
        }
        fcopyin {return [call $i [list fcopy {$V(filer)} $c -size [lit [pick {10 100 1000}]]]]}
        event {
            # Only connections: a file event on an ordinary channel fires at
            # every turn of the event loop, so `update` would never return.
            # The script removes itself, or buffered COPY data would make
            # Tcl run it again and again.
            if {$n eq {}} {return {}}
            set ev [pick {readable writable}]
            return [call $i [list chan event "\$C($n)" $ev "\[S [list "chan event @C$n@ $ev {}; [script $i $n 0]"]\]"]]
        }
        seek {return [call $i [list [pick {seek tell}] $c {*}[lrange {0 end} 0 [r 2]]]]}
    }
}

# g::interpop --
#	Creates, deletes, shares or transfers: always from the main
#	interpreter.
proc g::interpop {} {
    set li [live]
    set kids [lrange $li 1 end]
    switch -- [weighted {new 3 kill 2 share 4 transfer 2}] {
        new {
            if {[llength $kids] >= 4} {
                return [call 0 [list fz::killkid [pick $kids]]]
            }
            set k [newidx I]
            return [call 0 [list fz::newkid $k [pick {0 1}]]]
        }
        kill {
            return [call 0 [list fz::killkid [pick [concat $kids 0 99]]]]
        }
        share - transfer {
            set all [allconns]
            if {![llength $all]} {
                return [call 0 [list fzsvc 0]]
            }
            lassign [pick $all] from n
            set to [pick $li]
            set op [expr {[chance 0.7] ? "share" : "transfer"}]
            return [call 0 [list interp $op "\$I($from)" "\$C($n)" "\$I($to)"]]
        }
    }
}

# ---------------------------------------------------------------------
# Scenario threads
# ---------------------------------------------------------------------

# g::addthread --
#	Starts a thread; urgent ones run their steps before anything else.
proc g::addthread {t {urgent 0}} {
    variable threads
    variable tid
    dict set t urgent $urgent
    dict set t id [incr tid]
    if {$urgent} {
        set threads [linsert $threads 0 $t]
    } else {
        lappend threads $t
    }
}

# g::newthread --
#	A new scenario on a connection (making one, or a child interpreter,
#	first when there is none).
proc g::newthread {} {
    variable focus
    set all [allconns]
    if {![llength $all] || [chance 0.03]} {
        set li [live]
        if {[llength $li] < 3 && [chance 0.3]} {
            set k [newidx I]
            return [call 0 [list fz::newkid $k [pick {0 1}]]]
        }
        return [connect [pick $li]]
    }
    if {[llength $focus] && $focus in $all && [chance 0.6]} {
        lassign $focus i n
    } else {
        lassign [pick $all] i n
        set focus [list $i $n]
    }
    set kinds {async 10 copyin 5 copyout 4 lo 5 listen 5 loss 2 notice 4
        rows 4 kid 3 prepared 3 txn 2 flood 0.3 stream 3 sstream 5 coro 4
        crows 5 pipe 5}
    variable stress
    if {$stress eq "streams"} {
        dict set kinds stream 15
        dict set kinds sstream 25
        dict set kinds coro 20
    }
    if {$stress eq "copyrows"} {
        dict set kinds crows 30
        dict set kinds coro 10
    }
    if {$stress eq "pipeline"} {
        dict set kinds pipe 35
        dict set kinds coro 10
    }
    set kind [weighted $kinds]
    switch -- $kind {
        async {
            set steps send
            for {set k [r 5]} {$k >= 0} {incr k -1} {
                lappend steps [pick {callback callback service service getresult
                    getall isbusy cancel blocking send service}]
            }
            lappend steps [pick {getall service callback {}}]
        }
        copyin {
            set steps copyin
            for {set k [r 6]} {$k >= 0} {incr k -1} {
                lappend steps [pick {copyput copyput copyput copyconf service
                    copyguard copyput}]
            }
            lappend steps [pick {copyend copyend copyend copyclear close}] status clear
        }
        copyout {
            set steps copyout
            for {set k [r 6]} {$k >= 0} {incr k -1} {
                lappend steps [pick {copyget copyget copyread copyconf copyguard service fcopyout}]
            }
            lappend steps [pick {copyread copyclear copyget}] status clear
        }
        lo {
            set steps {begin creat open}
            for {set k [r 6]} {$k >= 0} {incr k -1} {
                lappend steps [pick {lowrite lowrite loread loseek lotell
                    lotrunc loread64 export import}]
            }
            lappend steps loclose [pick {commit commit rollback}] [pick {unlink {} export}]
        }
        listen {
            set steps {listen notify service}
            for {set k [r 3]} {$k >= 0} {incr k -1} {
                lappend steps [pick {notify service listen unlisten notifyother service}]
            }
        }
        loss {
            set steps [list onloss [pick {terminate terminateother}] service service execany]
        }
        notice {
            set steps [list notice [pick {raise raise raiseasync}] service \
                           [pick {raise raiseasync getall}] service]
        }
        rows {
            set steps [list [pick {select execute}] [pick {select execute}]]
        }
        kid {
            set steps {kid share kidcall service}
            lappend steps [pick {killkid service kidcall}] service
        }
        prepared {
            set steps [list prepare [pick {execprep sendprep describe}] \
                           [pick {execprep sendprep describe cursor}] getall]
        }
        txn {
            set steps [list begin [pick {select execute exec}] [pick {commit rollback exec}]]
        }
        flood {
            set steps {flood}
        }
        stream {
            set steps [list [pick {ready ready {}}] syncstream]
            for {set k [r 3]} {$k >= 0} {incr k -1} {
                lappend steps [pick {syncstream service sendstream exec
                    copyguard notifyother}]
            }
        }
        sstream {
            set steps [list [pick {ready ready {}}] sendstream]
            for {set k [r 6]} {$k >= 0} {incr k -1} {
                lappend steps [pick {service service service cancel close
                    ssbusy ssbusy copyguard sskill notifyother sstwo send
                    listen notify syncstream sendstream svcshort}]
            }
            lappend steps service service
        }
        crows {
            set steps [list [pick {ready ready {}}] [pick {mkodd {} {}}]]
            for {set k [r 7]} {$k >= 0} {incr k -1} {
                lappend steps [pick {rowsin rowsin rowsin rowsout rowsbody
                    rowsbody service svcshort send send getall getall
                    copyin crbusy copyend callback listen notify
                    notifyother sendstream cancel close sskill begin
                    commit rollback ready rowsother costart coresume}]
            }
            lappend steps [pick {rowsin rowsbody getall service}] [pick {codelete {}}]
        }
        pipe {
            set steps [list [pick {ready ready {}}] [pick {mkfn {} pid}]]
            for {set k [r 7]} {$k >= 0} {incr k -1} {
                lappend steps [pick {pipe pipe pipecmd pipecmd pipecmd
                    pipebusy pipebusy service service svcshort svcshort
                    cancel close sskill send getall copyin copyend
                    callback listen notify notifyother sendstream
                    syncstream rowsin rowsbody begin commit rollback
                    txnstatus ready pipeother pipeterm pipecancelother
                    pid costart coresume}]
            }
            lappend steps [pick {pipe pipecmd getall service}] service [pick {codelete {}}]
        }
        coro {
            set steps [list [pick {ready ready {}}] costart]
            for {set k [r 6]} {$k >= 0} {incr k -1} {
                lappend steps [pick {coresume coresume coresume coresume
                    codelete close cobusy cobusy service cotwo cokill
                    sendstream notifyother svcshort}]
            }
            lappend steps [pick {coresume codelete}] codelete
        }
    }
    addthread [dict create kind $kind i $i n $n steps $steps]
    return {}
}

# g::advance --
#	The next call of a thread, or empty when the step had nothing to do.
proc g::advance {idx} {
    variable threads
    variable tv
    set t [lindex $threads $idx]
    set steps [dict get $t steps]
    set step [lindex $steps 0]
    dict set t steps [lrange $steps 1 end]
    if {![llength [dict get $t steps]]} {
        set threads [lreplace $threads $idx $idx]
        set done 1
    } else {
        lset threads $idx $t
        set done 0
    }
    set line {}
    if {$step ne {} && [alive [dict get $t i]]} {
        set line [st_$step $t]
    }
    if {$done} {
        array unset tv [dict get $t id],*
    }
    if {$line eq {}} {
        return {}
    }
    mutated $line 0.04
}

# g::keep --
#	Remembers a value for the later steps of thread t.
proc g::keep {t key value} {
    variable tv
    set tv([dict get $t id],$key) $value
}

proc g::tget {t key} {
    variable tv
    set k [dict get $t id],$key
    if {[info exists tv($k)]} {return $tv($k)}
    return {}
}

# g::evalw --
#	The words of a call that evaluates a script template in the target
#	interpreter (for nested commands such as pg_result [pg_exec ...]).
proc g::evalw {template} {
    list eval "\[S [list $template]\]"
}

# The steps.  Each takes the thread dict and returns a call line (or
# empty).

proc g::st_pid {t} {
    dict with t {}
    call $i [list pg_backend_pid "\$C($n)"] P $n
}
proc g::st_mktable {t} {
    dict with t {}
    call $i [evalw "pg_result \[[list pg_exec @C$n@ [lindex $::g::sqlPool(cmd) 0]]\] -clear"]
}
proc g::st_send {t} {
    dict with t {}
    set w [list [pick {pg_sendquery pg_sendquery pg_sendquery_params}] "\$C($n)"]
    if {[lindex $w 0] eq "pg_sendquery"} {
        lappend w [sqlw [pick {rows rows cmd multi fail copyout copyin}]]
    } else {
        lappend w [lit [sqltext params]] {{}} {{}} {{}}
        for {set k [r 3]} {$k > 0} {incr k -1} {lappend w [paramw]}
    }
    call $i $w
}
proc g::st_callback {t} {
    dict with t {}
    call $i [list pg_result_callback "\$C($n)" [scriptw $i $n 1]]
}
proc g::st_service {t} {
    call 0 [list fzsvc [pick {0 0 1 2 5 10}]]
}
proc g::st_getresult {t} {
    dict with t {}
    set r [newidx R]
    noteresult $r $n
    call $i [list pg_getresult "\$C($n)"] R $r
}
proc g::st_getall {t} {
    dict with t {}
    call $i [evalw "while {\[set fzr \[pg_getresult @C$n@\]\] ne {}} {pg_result \$fzr -clear}"]
}
proc g::st_isbusy {t} {
    dict with t {}
    call $i [list pg_isbusy "\$C($n)"]
}
proc g::st_cancel {t} {
    dict with t {}
    call $i [list pg_cancelrequest "\$C($n)"]
}
proc g::st_blocking {t} {
    dict with t {}
    call $i [list pg_blocking "\$C($n)" [pick {0 1}]]
}
proc g::st_close {t} {
    dict with t {}
    call $i [list [pick {pg_disconnect close}] "\$C($n)"]
}
proc g::st_copyin {t} {
    dict with t {}
    set r [keep $t r [newidx R]]
    noteresult $r $n
    call $i [list pg_exec "\$C($n)" [lit [sqltext copyin]]] R $r
}
proc g::st_copyout {t} {
    dict with t {}
    set r [keep $t r [newidx R]]
    noteresult $r $n
    call $i [list pg_exec "\$C($n)" [lit [sqltext copyout]]] R $r
}
proc g::st_copyput {t} {
    dict with t {}
    chanop_put $i $n
}
proc g::chanop_put {i n} {
    set line [chanop $i $n]
    return $line
}
proc g::st_copyconf {t} {
    dict with t {}
    set opt [pick {-buffering -buffering -translation -blocking}]
    switch -- $opt {
        -buffering {set v [pick {none full line}]}
        -translation {set v [pick {crlf lf binary}]}
        -blocking {set v [pick {0 1}]}
    }
    call $i [list chan configure "\$C($n)" $opt $v {*}[g::nonblocking_profile $opt $v]]
}

# g::nonblocking_profile --
#	The words to add to a configure of option to value: under Tcl 9 a
#	channel that goes non-blocking also gets the tcl8 encoding profile.
#	Tcl 9.0b3 panics ("Buffer Underflow, BUFFER_PADDING not enough") when
#	a non-blocking read follows an encoding error of its strict profile,
#	on any channel (a reflected channel does the same), which is Tcl's
#	fault, not the extension's.
proc g::nonblocking_profile {opt v} {
    if {$opt eq "-blocking" && $v == 0
            && [package vsatisfies [package provide Tcl] 9-]} {
        return {-profile tcl8}
    }
    return {}
}
proc g::st_copyguard {t} {
    # A command that a COPY must refuse (or not).
    dict with t {}
    set c "\$C($n)"
    pick [list \
        [call $i [list pg_exec $c {{SELECT 1}}] R [newidx R]] \
        [call $i [list pg_sendquery $c {{SELECT 1}}]] \
        [call $i [list pg_listen $c [lit ${::g::tag}_a] {{set ::fzx 1}}]] \
        [call $i [list pg_select $c {{SELECT 1}} fzrow {{set ::fzx 1}}]] \
        [call $i [list pg_getresult $c] R [newidx R]] \
        [call $i [list pg_lo_creat $c INV_READ] O [newidx O]] \
        [call $i [list pg_transaction_status $c]] \
        [call $i [list pg_describe_prepared $c fzp] R [newidx R]] \
        [call $i [list kavrel::copyin $c fz_t {{a}} {{1 2}}]] \
        [call $i [list kavrel::copyout -query $c {{SELECT 1}} fzch {{set ::fzx 1}}]] \
        [call $i [list kavrel::pipeline $c {{SELECT 1}} {{{}}}]] \
        [call $i [list pg_isbusy $c]]]
}
proc g::st_copyend {t} {
    dict with t {}
    if {[chance 0.2]} {
        return [call $i [list puts -nonewline "\$C($n)" [lit "\\.\n"]]]
    }
    call $i [list puts "\$C($n)" [lit "\\."]]
}
proc g::st_copyclear {t} {
    dict with t {}
    set r [tget $t r]
    if {$r eq {}} {return {}}
    call $i [list pg_result "\$R($r)" -clear]
}
proc g::st_copyget {t} {
    dict with t {}
    call $i [list gets "\$C($n)" [pick {fzline {} ::fzline}]]
}
proc g::st_copyread {t} {
    dict with t {}
    call $i [list read "\$C($n)" {*}[pick {{} 10 100000}]]
}
proc g::st_fcopyout {t} {
    dict with t {}
    call $i [list fcopy "\$C($n)" {$V(file)} -size [pick {100 10000}]]
}
proc g::st_status {t} {
    dict with t {}
    set r [tget $t r]
    if {$r eq {}} {return {}}
    call $i [list pg_result "\$R($r)" [pick {-status -cmdTuples -error -list}]]
}
proc g::st_clear {t} {
    dict with t {}
    set r [tget $t r]
    if {$r eq {}} {return {}}
    call $i [list pg_result "\$R($r)" -clear]
}
proc g::st_begin {t} {
    dict with t {}
    call $i [evalw "pg_result \[pg_exec @C$n@ BEGIN\] -clear"]
}
proc g::st_commit {t} {
    dict with t {}
    call $i [evalw "pg_result \[pg_exec @C$n@ COMMIT\] -clear"]
}
proc g::st_rollback {t} {
    dict with t {}
    call $i [evalw "pg_result \[pg_exec @C$n@ ROLLBACK\] -clear"]
}
proc g::st_exec {t} {
    dict with t {}
    set r [newidx R]
    noteresult $r $n
    call $i [list pg_exec "\$C($n)" [sqlw]] R $r
}
proc g::st_creat {t} {
    dict with t {}
    set o [keep $t o [newidx O]]
    call $i [list pg_lo_creat "\$C($n)" [pick {INV_READ|INV_WRITE INV_WRITE INV_READ|INV_WRITE}]] O $o
}
proc g::st_open {t} {
    dict with t {}
    set o [tget $t o]
    if {$o eq {}} {return {}}
    set f [keep $t f [newidx F]]
    call $i [list pg_lo_open "\$C($n)" "\$O($o)" [pick {rw rw w r}]] F $f
}
proc g::lofd {t} {
    set f [tget $t f]
    if {$f eq {} || [chance 0.05]} {return [fdw]}
    return "\$F($f)"
}
proc g::st_lowrite {t} {
    dict with t {}
    set data [pick [list [lit abc] [lit "\u017c\u00f3\u0142w"] {[blob bin 8192]} \
                        {[blob x 1048576]} {[bad bytes]} [lit {}] {[blob mb 1000]}]]
    call $i [list pg_lo_write "\$C($n)" [lofd $t] $data [lit [pick {3 100 8192 1048576 0 -1 2147483647}]]]
}
proc g::st_loread {t} {
    dict with t {}
    call $i [list pg_lo_read "\$C($n)" [lofd $t] [pick {fzbuf fzbuf fzarr(b) {{}}}] [lit [pick {1 100 8192 1048577 0 -5}]]]
}
proc g::st_loread64 {t} {
    dict with t {}
    call $i [list pg_lo_tell64 "\$C($n)" [lofd $t]]
}
proc g::st_loseek {t} {
    dict with t {}
    # Far positions now and then only: a write there would make an object
    # of gigabytes, which exporting takes minutes to read.
    set offsets {0 0 1 -1 100 8192 -8192}
    if {[chance 0.1]} {
        set offsets {2147483647 2147483648 9223372036854775807 -9223372036854775808 4294967296}
    }
    call $i [list [pick {pg_lo_lseek pg_lo_lseek64}] "\$C($n)" [lofd $t] \
                 [lit [pick $offsets]] [pick {SEEK_SET SEEK_CUR SEEK_END}]]
}
proc g::st_lotell {t} {
    dict with t {}
    call $i [list [pick {pg_lo_tell pg_lo_tell64}] "\$C($n)" [lofd $t]]
}
proc g::st_lotrunc {t} {
    dict with t {}
    call $i [list [pick {pg_lo_truncate pg_lo_truncate64}] "\$C($n)" [lofd $t] \
                 [lit [pick {0 10 100000 -1 2147483648 4398046511105 9223372036854775807 -9223372036854775808}]]]
}
proc g::st_loclose {t} {
    dict with t {}
    call $i [list pg_lo_close "\$C($n)" [lofd $t]]
}
proc g::st_unlink {t} {
    dict with t {}
    set o [tget $t o]
    if {$o eq {}} {return {}}
    call $i [list pg_lo_unlink "\$C($n)" "\$O($o)"]
}
proc g::st_export {t} {
    dict with t {}
    if {[issafe $i]} {return {}}
    set o [tget $t o]
    if {$o eq {}} {return {}}
    call $i [list pg_lo_export "\$C($n)" "\$O($o)" [outfilew]]
}
proc g::st_import {t} {
    dict with t {}
    if {[issafe $i]} {return {}}
    call $i [list pg_lo_import "\$C($n)" [infilew]] O [newidx O]
}
proc g::st_listen {t} {
    dict with t {}
    set w pg_listen
    if {[chance 0.3]} {lappend w -pid}
    lappend w "\$C($n)" [lit [listenname]] [scriptw $i $n 1 1]
    call $i $w
}
proc g::st_unlisten {t} {
    dict with t {}
    call $i [list pg_listen "\$C($n)" [lit [listenname]]]
}
proc g::st_notify {t} {
    variable tag
    dict with t {}
    call $i [evalw "pg_result \[[list pg_exec @C$n@ [pick [list "NOTIFY ${tag}_a" "NOTIFY ${tag}_a, 'pay'" "NOTIFY \"${tag}_A\"" "NOTIFY ${tag}_b"]]]\] -clear"]
}
proc g::st_notifyother {t} {
    variable tag
    set all [allconns]
    if {![llength $all]} {return {}}
    lassign [pick $all] i n
    call $i [evalw "pg_result \[[list pg_exec @C$n@ "SELECT pg_notify('${tag}_a', 'other')"]\] -clear"]
}
proc g::st_onloss {t} {
    dict with t {}
    call $i [list pg_on_connection_loss "\$C($n)" [scriptw $i $n 1]]
}
proc g::st_terminate {t} {
    dict with t {}
    call $i [list pg_exec "\$C($n)" {{SELECT pg_terminate_backend(pg_backend_pid())}}] R [newidx R]
}
proc g::st_terminateother {t} {
    # Terminate connection n from another connection of the batch: only a
    # backend that still runs under the fuzzer's application name.
    dict with t {}
    set all [allconns]
    if {![llength $all]} {return {}}
    lassign [pick $all] j m
    call $j [list pg_exec "\$C($m)" "\"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = \$P($n) AND application_name = 'kavrel-fuzz'\""] R [newidx R]
}
proc g::st_execany {t} {
    dict with t {}
    call $i [list pg_exec "\$C($n)" {{SELECT 1}}] R [newidx R]
}
proc g::st_notice {t} {
    dict with t {}
    call $i [list pg_notice_handler "\$C($n)" [noticew $i $n]]
}
proc g::st_raise {t} {
    dict with t {}
    call $i [list pg_exec "\$C($n)" [lit [pick {
        {DO $$BEGIN RAISE NOTICE 'fz notice'; END$$}
        {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}
        {DO $$BEGIN RAISE WARNING 'w'; RAISE EXCEPTION 'e'; END$$}
        {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}
    }]]] R [newidx R]
}
proc g::st_raiseasync {t} {
    dict with t {}
    call $i [list pg_sendquery "\$C($n)" [lit {DO $$BEGIN RAISE NOTICE 'async'; PERFORM pg_sleep(0.01); RAISE NOTICE 'again'; END$$}]]
}
proc g::st_select {t} {
    dict with t {}
    call $i [list pg_select "\$C($n)" [sqlw loop] fzrow [scriptw $i $n 1]]
}
proc g::st_execute {t} {
    dict with t {}
    set w pg_execute
    if {[chance 0.5]} {lappend w -array fzarr}
    if {[chance 0.3]} {lappend w -oid fzoid}
    lappend w "\$C($n)" [sqlw [pick {loop loop cmd}]] [scriptw $i $n 1]
    call $i $w
}
proc g::st_kid {t} {
    set k [newidx I]
    keep $t kid $k
    call 0 [list fz::newkid $k [pick {0 1}]]
}
proc g::st_share {t} {
    dict with t {}
    set k [tget $t kid]
    if {$k eq {}} {return {}}
    call 0 [list interp [pick {share share transfer}] "\$I($i)" "\$C($n)" "\$I($k)"]
}
proc g::st_kidcall {t} {
    dict with t {}
    set k [tget $t kid]
    if {$k eq {}} {return {}}
    set cmd [pick {pg_result_callback pg_listen pg_on_connection_loss pg_notice_handler pg_sendquery pg_exec}]
    switch -- $cmd {
        pg_listen {set w [list pg_listen "\$C($n)" [lit [listenname]] [scriptw $k $n 1 1]]}
        pg_notice_handler {set w [list pg_notice_handler "\$C($n)" [noticew $k $n]]}
        pg_sendquery {set w [list pg_sendquery "\$C($n)" [sqlw rows]]}
        pg_exec {set w [list pg_exec "\$C($n)" [sqlw]]}
        default {set w [list $cmd "\$C($n)" [scriptw $k $n 1]]}
    }
    call $k $w
}
proc g::st_killkid {t} {
    set k [tget $t kid]
    if {$k eq {}} {return {}}
    call 0 [list fz::killkid $k]
}
proc g::st_prepare {t} {
    dict with t {}
    call $i [evalw "pg_result \[[list pg_exec @C$n@ [pick {
        {PREPARE fzp (int) AS SELECT $1 + 1 AS v}
        {PREPARE fzq (text, bytea) AS INSERT INTO fz_t VALUES (1, $1, $2)}
        {PREPARE fzr AS SELECT * FROM fz_t}
        {DECLARE fzc CURSOR WITH HOLD FOR SELECT g FROM generate_series(1, 10) g}
    }]]\] -clear"]
}
proc g::st_execprep {t} {
    dict with t {}
    set r [newidx R]
    noteresult $r $n
    call $i [list pg_exec_prepared "\$C($n)" [pick {fzp fzq fzr}] [lit [pick {{} B T}]] [lit [pick {{} B T {T B}}]] {*}[lrange {1 abc} 0 [r 3]]] R $r
}
proc g::st_sendprep {t} {
    dict with t {}
    call $i [list pg_sendquery_prepared "\$C($n)" [pick {fzp fzq fzr}] {{}} {{}} {*}[lrange {1 abc} 0 [r 3]]]
}
proc g::st_describe {t} {
    dict with t {}
    set r [newidx R]
    noteresult $r $n
    call $i [list pg_describe_prepared "\$C($n)" [pick {fzp fzq fzr nosuch}]] R $r
}
proc g::st_cursor {t} {
    dict with t {}
    set r [newidx R]
    noteresult $r $n
    call $i [list pg_describe_cursor "\$C($n)" [pick {fzc fzc nosuch}]] R $r
}
proc g::st_flood {t} {
    # Fills the result table up to its hard limit.
    dict with t {}
    call $i [evalw "for {set fzi 0} {\$fzi < 130} {incr fzi} {catch {pg_exec @C$n@ {SELECT 1}}}"]
}

proc g::st_ready {t} {
    # Most connections of a batch have a callback pending, results not
    # collected or a COPY open, which a stream refuses: the stream threads
    # mostly clear them first, so that their streams run.
    dict with t {}
    call $i [evalw "catch {pg_result_callback @C$n@}; catch {while {\[set fzr \[pg_getresult @C$n@\]\] ne {}} {pg_result \$fzr -clear}}; catch {pg_result \[pg_exec @C$n@ ROLLBACK\] -clear}"]
}
proc g::st_syncstream {t} {
    dict with t {}
    call $i [streamw $i $n stream "\$C($n)"]
}
proc g::st_sendstream {t} {
    dict with t {}
    call $i [streamw $i $n sendstream "\$C($n)"]
}
proc g::st_svcshort {t} {
    call 0 [list fzsvc [pick {0 1 1 2}]]
}
proc g::st_sstwo {t} {
    # A second stream at the same time, on another connection.
    dict with t {}
    set others [others $i $n]
    if {![llength $others]} {return {}}
    set m [pick $others]
    call $i [streamw $i $m [pick {sendstream sendstream stream}] "\$C($m)"]
}
proc g::st_ssbusy {t} {
    # A command a running stream must refuse, or (reading state only, or
    # cancelling) allow.
    dict with t {}
    set c "\$C($n)"
    pick [list \
        [call $i [list pg_exec $c {{SELECT 1}}] R [newidx R]] \
        [call $i [list pg_sendquery $c {{SELECT 1}}]] \
        [call $i [list pg_getresult $c] R [newidx R]] \
        [call $i [list pg_isbusy $c]] \
        [call $i [list pg_blocking $c [pick {0 1}]]] \
        [call $i [list pg_blocking $c]] \
        [call $i [list pg_transaction_status $c]] \
        [call $i [list pg_listen $c [lit [listenname]] {{set ::fzx 1}}]] \
        [call $i [list pg_lo_creat $c INV_READ] O [newidx O]] \
        [call $i [list pg_select $c {{SELECT 1 AS a}} fzrow {{set ::fzx 1}}]] \
        [call $i [list kavrel::stream $c {{SELECT 1 AS a}} {{set ::fzx 1}}]] \
        [call $i [list kavrel::sendstream $c {{SELECT 1 AS a}} {{lappend ::fzrows}} {{set ::fzdone}}]] \
        [call $i [list kavrel::copyin $c fz_t {{a b}} {{{1 x}}}]] \
        [call $i [list kavrel::copyout -chunk 1 $c fz_t fzch {{set ::fzx 1}}]] \
        [call $i [list kavrel::pipeline $c {{SELECT $1::int}} {{1 2}}]] \
        [call $i [list kavrel::pipeline -command {{lappend ::fzpipe}} $c {{SELECT 1}} {{{}}}]] \
        [call $i [list pg_exec $c [lit [sqltext copyin]]] R [newidx R]] \
        [call $i [list pg_result_callback $c [scriptw $i $n 0]]] \
        [call $i [list pg_notice_handler $c [noticew $i $n]]] \
        [call $i [list gets $c]]]
}
proc g::st_sskill {t} {
    dict with t {}
    if {$i == 0} {
        return [call 0 [list close "\$C($n)"]]
    }
    call 0 [list fz::killkid $i]
}

# The copy rows thread: kavrel::copyin and kavrel::copyout on the
# thread's connection, among asynchronous queries, a COPY through the
# channel, pending callbacks, notifications, streams, transactions, and
# the connection closed or its interpreter deleted.

proc g::st_mkodd {t} {
    dict with t {}
    call $i [evalw "pg_result \[[list pg_exec @C$n@ {CREATE TEMP TABLE IF NOT EXISTS "fz odd""t" ("My Col" int, "b;c" text)}]\] -clear"]
}
proc g::st_rowsin {t} {
    dict with t {}
    call $i [copyinw "\$C($n)"]
}
proc g::st_rowsout {t} {
    dict with t {}
    call $i [copyoutw $i $n "\$C($n)" 0]
}
proc g::st_rowsbody {t} {
    dict with t {}
    call $i [copyoutw $i $n "\$C($n)" 1]
}
proc g::st_rowsother {t} {
    # Rows on another connection of the interpreter meanwhile.
    dict with t {}
    set others [others $i $n]
    if {![llength $others]} {return {}}
    set m [pick $others]
    if {[chance 0.5]} {return [call $i [copyinw "\$C($m)"]]}
    call $i [copyoutw $i $m "\$C($m)"]
}
proc g::st_crbusy {t} {
    # Row commands that a COPY through the channel, a pending result or
    # callback, or a stream must refuse (or not).
    dict with t {}
    set c "\$C($n)"
    pick [list \
        [call $i [list kavrel::copyin $c fz_t {{a b}} {{{1 x}}}]] \
        [call $i [list kavrel::copyout -query $c {{SELECT 1}}]] \
        [call $i [list kavrel::copyout $c fz_t fzch {{set ::fzx 1}}]] \
        [call $i [copyinw $c]]]
}

# The pipeline thread: kavrel::pipeline on the thread's connection, in
# both modes, among asynchronous queries, a COPY through the channel,
# pending callbacks, notifications, streams, COPY rows, transactions,
# cancels and terminations from this and other connections, and the
# connection closed or its interpreter deleted while a -command pipeline
# runs.

proc g::st_mkfn {t} {
    # The function of the notice statement (pg_temp.fzpn), which raises a
    # notice and, for "term", ends its own backend.
    dict with t {}
    call $i [evalw "catch {pg_result \[[list pg_exec @C$n@ {CREATE FUNCTION pg_temp.fzpn(t text) RETURNS text LANGUAGE plpgsql AS $$BEGIN RAISE NOTICE 'fzpn %', t; IF t = 'term' THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN t; END$$}]\] -clear}"]
}
proc g::st_pipe {t} {
    dict with t {}
    call $i [pipew $i $n "\$C($n)" 0]
}
proc g::st_pipecmd {t} {
    dict with t {}
    call $i [pipew $i $n "\$C($n)" 1]
}
proc g::st_pipeother {t} {
    # A pipeline on another connection of the interpreter meanwhile.
    dict with t {}
    set others [others $i $n]
    if {![llength $others]} {return {}}
    set m [pick $others]
    call $i [pipew $i $m "\$C($m)"]
}
proc g::st_pipebusy {t} {
    # A command that a running -command pipeline must refuse, or
    # (reading state only, or cancelling) allow.
    dict with t {}
    set c "\$C($n)"
    pick [list \
        [call $i [list pg_exec $c {{SELECT 1}}] R [newidx R]] \
        [call $i [list pg_sendquery $c {{SELECT 1}}]] \
        [call $i [list pg_getresult $c] R [newidx R]] \
        [call $i [list pg_isbusy $c]] \
        [call $i [list pg_transaction_status $c]] \
        [call $i [list pg_cancelrequest $c]] \
        [call $i [list pg_blocking $c [pick {0 1}]]] \
        [call $i [list pg_listen $c [lit [listenname]] {{set ::fzx 1}}]] \
        [call $i [list pg_lo_creat $c INV_READ] O [newidx O]] \
        [call $i [list pg_select $c {{SELECT 1 AS a}} fzrow {{set ::fzx 1}}]] \
        [call $i [list kavrel::stream $c {{SELECT 1 AS a}} {{set ::fzx 1}}]] \
        [call $i [list kavrel::sendstream $c {{SELECT 1 AS a}} {{lappend ::fzrows}} {{set ::fzdone}}]] \
        [call $i [list kavrel::copyin $c fz_t {{a b}} {{{1 x}}}]] \
        [call $i [list kavrel::copyout -query $c {{SELECT 1}}]] \
        [call $i [list kavrel::pipeline $c {{SELECT $1::int}} {{1 2}}]] \
        [call $i [list kavrel::pipeline -command {{lappend ::fzpipe}} $c {{SELECT 1}} {{{}}}]] \
        [call $i [list pg_result_callback $c [scriptw $i $n 0]]] \
        [call $i [list pg_notice_handler $c [noticew $i $n]]] \
        [call $i [list pg_exec_prepared $c fzp {{}} {{}} 1] R [newidx R]] \
        [call $i [list gets $c]] \
        [call $i [list puts $c x]]]
}
proc g::st_txnstatus {t} {
    dict with t {}
    call $i [list pg_transaction_status "\$C($n)"]
}
proc g::st_pipeterm {t} {
    # The backend ended from another connection while a pipeline (mostly
    # one of the thread's -command pipelines) runs.
    dict with t {}
    set all [allconns]
    if {![llength $all]} {return {}}
    lassign [pick $all] j m
    call $j [list pg_exec "\$C($m)" "\"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = \$P($n) AND application_name = 'kavrel-fuzz'\""] R [newidx R]
}
proc g::st_pipecancelother {t} {
    # The statement running cancelled from another connection.
    dict with t {}
    set all [allconns]
    if {![llength $all]} {return {}}
    lassign [pick $all] j m
    call $j [list pg_exec "\$C($m)" "\"SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid = \$P($n) AND application_name = 'kavrel-fuzz'\""] R [newidx R]
}

# The coroutine thread: coroutines ::fzcoID and ::fzcoID_2 (ID the
# thread's) suspended, where loops allow it, in the middle of a row loop.

proc g::coname {t {second 0}} {
    set name ::fzco[dict get $t id]
    if {$second} {append name _2}
    return $name
}

# g::coexists --
#	Whether a coroutine of the thread exists in its interpreter now.
proc g::coexists {t name} {
    set i [dict get $t i]
    expr {![catch {ieval $i [list info commands $name]} found] && $found ne {}}
}

proc g::st_costart {t} {
    dict with t {}
    call $i [list coroutine [coname $t] apply "\[S [list [list {} [coroloop $i $n]]]\]"]
}
proc g::st_cotwo {t} {
    dict with t {}
    set m $n
    set others [others $i $n]
    if {[llength $others] && [chance 0.7]} {set m [pick $others]}
    call $i [list coroutine [coname $t 1] apply "\[S [list [list {} [coroloop $i $m]]]\]"]
}
proc g::st_coresume {t} {
    dict with t {}
    set name [coname $t [chance 0.3]]
    # A coroutine that has ended (or never got suspended) is resumed now
    # and then, for the error.
    if {![coexists $t $name] && ![chance 0.15]} {return {}}
    call $i [list $name {*}[pick {{} {} 1 {{{a b}}}}]]
}
proc g::st_codelete {t} {
    dict with t {}
    foreach name [list [coname $t] [coname $t 1]] {
        if {[coexists $t $name]} {
            return [call $i [list rename $name {{}}]]
        }
    }
    return {}
}
proc g::st_cobusy {t} {
    dict with t {}
    set c "\$C($n)"
    pick [list \
        [call $i [list pg_exec $c {{SELECT 1}}] R [newidx R]] \
        [call $i [list pg_transaction_status $c]] \
        [call $i [list pg_cancelrequest $c]] \
        [call $i [list kavrel::stream $c {{SELECT 1 AS a}} {{set ::fzx 1}}]] \
        [call $i [list kavrel::copyin $c fz_t {{a}} {{1 2 3}}]] \
        [call $i [list kavrel::copyout -query $c {{SELECT 1}}]] \
        [call $i [list kavrel::pipeline -results $c {{SELECT $1::int}} {{1 2}}]] \
        [call $i [list pg_sendquery $c {{SELECT 1}}]] \
        [call $i [list pg_select $c {{SELECT 1 AS a}} fzrow {{set ::fzx 1}}]]]
}
proc g::st_cokill {t} {
    dict with t {}
    if {$i == 0} {return {}}
    call 0 [list fz::killkid $i]
}

# ---------------------------------------------------------------------
# Driver interface
# ---------------------------------------------------------------------

# g::init --
#	Seeds the generator for a batch.
proc g::init {seed tag} {
    variable step 0
    variable guards 0
    expr {srand($seed)}
    sqlinit $tag
}

# g::next --
#	The next call line.
proc g::next {} {
    variable threads
    variable step
    incr step
    for {set tries 0} {$tries < 20} {incr tries} {
        # Urgent threads (a new connection's set-up) first.
        if {[llength $threads] && [dict get [lindex $threads 0] urgent]} {
            set line [advance 0]
            if {$line ne {}} {return $line}
            continue
        }
        set x [expr {rand()}]
        if {[llength $threads] < 3 && $x < 0.15} {
            set line [newthread]
        } elseif {[llength $threads] && $x < 0.7} {
            set line [advance [r [llength $threads]]]
        } else {
            set line [single]
        }
        if {$line ne {}} {
            return $line
        }
    }
    return [call 0 [list fzsvc 0]]
}
