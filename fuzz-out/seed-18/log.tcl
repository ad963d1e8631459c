# kavrel fuzz batch: seed 18 calls 2000 tag fz12p25634
fz::x 0 {list pg_unescape_bytea {}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_execute -Array ::fzarr 18446744073709551616 "SELECT '\u017c\u00f3\u0142w' AS t, E'a\u005ctb' AS e"}
fz::x 0 {list pg_lo_tell64 pgsql 1.5}
fz::x 0 {list pg_isbusy pgsql1.0 {[} {\.}}
fz::x 0 {list pg_lo_tell {{a} {b}} x 3}
fz::x 0 {list puts file0 "1\u0009x\u0009\u005c\u005cx00"}
fz::x 0 {list pg_sendquery "\u017c\u00f3\u0142w" {EXECUTE fzp(1)}}
fz::x 0 {list pg_disconnect \\}
fz::x 0 {list pg_lo_write stdout {} "\u0000" 1}
fz::x 0 {list pg_unescape_bytea {\x00\x01} 8192 -0}
fz::x 0 {list pg_parameter_status -9223372036854775808 is_superuser}
fz::x 0 {list pg_result_callback [blob mb 65536]}
fz::x 0 {list pg_lo_write pgsql1.0 1 [bad bytes] 5}
fz::x 0 {list puts -nonewline pgsql "\u005c.\u000a"}
fz::x 0 {list pg_lo_close stderr 2147483647 0xffffffffffffffff B}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_escape_bytea stdout a\"b}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_cancelrequest pgsql0}
fz::x 0 {list pg_result stdout.0 -llist}
fz::x 0 {list pg_exec_params pgsql {SELECT 1} a\\ T {23 25 17} NULL t -1} R 1
fz::x 0 {list pg_server_version}
fz::x 0 {list pg_describe_prepared $V(file) fzp} R 2
fz::x 0 {list pg_lo_creat $V(filer) INV_READ|INV_READ} O 1
fz::x 0 {list puts nosuch "1\u0009x\u0009\u005c\u005cx00"}
fz::x 0 {list pg_connect -conninfo $CI} C 1
fz::x 0 {list pg_backend_pid $C(1)} P 1
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_notice_handler $C(1) [S {apply {args {pg_execute @C1@ {SELECT 1 AS a} {set ::fzx 1}; catch {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}}}}]}
fz::x 0 {list pg_exec $C(1) {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}} R 3
fz::x 0 {list pg_lo_read $C(1) 2147483647 {} 100 [blob bin 0]}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_unescape_bytea}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ BEGIN] -clear}]}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_lo_creat $C(1) INV_READ|INV_WRITE} O 2
fz::x 0 {list pg_lo_open $C(1) $O(2) rw} F 1
fz::x 0 {list pg_lo_tell $C(1) $F(1)}
fz::x 0 {list pg_lo_truncate [near $C(1) 57] 2147483647 -9223372036854775808}
fz::x 0 {list pg_lo_tell64 $C(1) $F(1)}
fz::x 0 {list pg_exec $C(1) {COPY fz_t FROM STDIN; SELECT 1}} R 4
fz::x 0 {list pg_server_version $C(1)}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_isbusy $C(1)}
fz::x 0 {list pg_exec $C(1) {SELECT 1}} R 5
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_lo_close $C(1) $F(1)}
fz::x 0 {list close $C(1) read}
fz::x 0 {list fzsvc 0}
fz::x 0 {list puts 18446744073709551616 $C(1) "1\u0009x"}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ COMMIT] -clear}]}
fz::x 0 {list pg_lo_export $C(1) $O(2) $T}
fz::x 0 {list gets [near $C(1) 17] fzline}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ BEGIN] -clear}]}
fz::x 0 {list eof $C(1)}
fz::x 0 {list chan configure $C(1) -blocking 0}
fz::x 0 {list pg_result $R(4) -clear}
fz::x 0 {list pg_lo_creat $C(1) INV_READ|INV_WRITE} O 4
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_result $R(4) -cmdTuples}
fz::x 0 {list pg_result $R(4) -clear}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_result_callback $C(1) [S {pg_notice_handler @C1@ {apply {args {pg_blocking @C1@ 0; break; catch {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}}}}; catch {set ::fzx 1}; pg_result @R4@ -clear}]}
fz::x 0 {list pg_select $C(1) {SELECT g AS n FROM generate_series(1, 5) g} fzrow [S {catch {pg_result [pg_exec @C1@ {EXECUTE fzp(1)}] -clear}; pg_exec @C1@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}; pg_result_callback @C1@ {catch {fzsvc 1}; catch {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}}}]}
fz::x 0 {list pg_notice_handler $C(1) {puts -nonewline stderr}}
fz::x 0 {list pg_execute $C(1) {EXECUTE fzp(1)} [S {catch {set ::fzx 1}; pg_sendquery @C1@ {DO $$BEGIN RAISE NOTICE 'one'; END$$; DO $$BEGIN RAISE NOTICE 'two'; END$$}}]}
fz::x 0 {list pg_lo_open $C(1) $O(4) rw} F 2
fz::x 0 {list pg_lo_creat "\u20ac\u0000" INV_READ} O 5
fz::x 0 {list pg_sendquery $C(1) {COPY fz_nosuch FROM STDIN}}
fz::x 0 {list pg_server_version $C(1)}
fz::x 0 {list pg_exec $C(1) {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}} R 8
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_exec $C(1) {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}} R 9
fz::x 0 {list pg_transaction_status $V(file)}
fz::x 0 {list pg_lo_truncate $C(1) $F(2) {$x}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_exec $C(1) {COPY (SELECT g, repeat('r', g % 100) FROM generate_series(1, 2000) g) TO STDOUT}} R 10
fz::x 0 {list pg_lo_export $C(1) $O(4) [file join $T nodir x]}
fz::x 0 {list pg_exec_prepared $C(1) fzc {B T T} {{a}b}} R 11
fz::x 0 {list pg_escape_literal $C(1) [bad bytes]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_listen $C(1) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; pg_notice_handler @C1@ {apply {args {catch {pg_exec @C1@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}; gets @C1@}}}; gets @C1@}]}
fz::x 0 {list puts $C(1) {\.}}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 0 {list pg_quote [bad over]}
fz::x 0 {list pg_unescape_bytea {}}
fz::x 0 {list pg_lo_export $C(1) $O(4) [file join $T out2]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_parameter_status $C(1) nosuch}
fz::x 0 {list read $C(1) 10}
fz::x 0 {list read $C(1) 100000}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_quote $C(1) {a\b}}
fz::x 0 {list pg_lo_lseek $C(1) $F(2) -1 SEEK_END}
fz::x 0 {list pg_lo_read $C(1) $F(2) fzbuf -5}
fz::x 0 {list gets $C(1) ::fzline}
fz::x 0 {list read $C(1) 100000}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_result $R(10) -error}
fz::x 0 {list fz::newkid 1 1}
fz::x 0 {list pg_sendquery_prepared $C(1) "fzp\u0000" text {} it's}
fz::x 0 {list pg_result $R(10) -clear}
fz::x 0 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432] -tty x} C 2
fz::x 0 {list pg_backend_pid $C(2)} P 2
fz::x 0 {list eval [S {pg_result [pg_exec @C2@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_sendquery $C(1) {SELECT pg_backend_pid() AS pid} a\ \{b [bad nulbyte]}
fz::x 1 {list pg_quote [near $C(1) 75] \\}
fz::x 0 {list interp share $I(0) $C(1) $I(1)}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list fz::newkid 2 0}
fz::x 1 {list pg_getresult $C(1)} R 12
fz::x 0 {list interp share $I(1) $C(1) $I(2)}
fz::x 0 {list pg_lo_close $C(1) $F(2)}
fz::x 2 {list pg_result_callback $C(1) [S {puts @C1@ {9	script}; catch {pg_result [pg_exec @C1@ {SELECT oid, relname FROM pg_class LIMIT 3}] -clear}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ COMMIT] -clear}]}
fz::x 1 {list pg_sendquery $C(1) {SELECT 1.5::float8 AS f, now() AS t, ARRAY[1,2] AS a, ROW(1,'a') AS r, '{}'::int[] AS e}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fz::killkid 2}
fz::x 0 {list pg_lo_tell64 $C(1) $F(1)}
fz::x 0 {list pg_sendquery $C(1) [string cat {COPY fz_t FROM STDIN -- } [bad ff]]}
fz::x 0 {list pg_encrypt_password "\u00ff" {;}}
fz::x 0 {list pg_result_callback $C(1)}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_isbusy $C(1)}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_lo_open $C(1) [bad bytes] RW} F 3
fz::x 0 {list pg_lo_open $C(1)} F 4
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_isbusy it's}
fz::x 0 {list fzsvc 10}
fz::x 0 {list fzsvc 10}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_connect -conninfo $CI} C 3
fz::x 0 {list pg_backend_pid $C(3)} P 3
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_tell $C(1) $F(3)}
fz::x 0 {list interp transfer $I(1) $C(1) $I(1)}
fz::x 0 {list pg_exec $C(1) {COPY fz_t (a) FROM STDIN}} R 13
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_result $R(13) -clear}
fz::x 1 {list pg_execute - fzoid -array fzarr(x) $C(1) {DEALLOCATE ALL} [S {pg_listen @C@ fz12p25634_ż {if {[incr ::fzruns] > 20} return; while {[set fzr [pg_getresult @C@]] ne {}} {pg_result $fzr -clear}; catch {pg_exec @C@ {SELECT 1 AS a, 'x' AS b, NULL AS c}}; catch {pg_disconnect @C@}}}]}
fz::x 0 {list pg_select $C(3) {SELECT g AS "count(*)", g AS "a b" FROM generate_series(1, 3) g} fzrow [S {pg_sendquery @C3@ {PREPARE fzp (int) AS SELECT $1 + 1 AS v}; catch {pg_cancelrequest @C3@}; catch {pg_exec @C3@ {RELEASE fzs}}}]}
fz::x 0 {list pg_select $C(3) {SELECT NULL::int AS n, ''::text AS e} fzrow [S {catch {pg_result_callback @C3@ {gets @C3@}}; catch {pg_getresult @C3@}; return -code 7}]}
fz::x 1 {list pg_lo_truncate64 $V(file) $F(1) 2}
fz::x 0 {list pg_result $R(13)}
fz::x 0 {list pg_describe_cursor $C(3) {fzc }} R 14
fz::x 0 {list pg_exec $C(3) {COPY (SELECT 1/0) TO STDOUT}} R 15
fz::x 0 {list gets $C(3) ::fzline}
fz::x 0 {list gets $C(3) ::fzline}
fz::x 0 {list fzsvc 10}
fz::x 0 {list read $C(3)}
fz::x 0 {list pg_result $R(15) -error}
fz::x 0 {list pg_result $R(13) -clear}
fz::x 0 {list pg_sendquery $C(3) {SELECT g FROM generate_series(1, 3000) g}}
fz::x 0 {list pg_result $R(15) -clear {B B}}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C3@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 0 {list pg_lo_creat $C(3) INV_READ|INV_WRITE} O 6
fz::x 0 {list pg_blocking $C(3) 1}
fz::x 1 {list pg_isbusy -status}
fz::x 0 {list pg_lo_open $C(3) $O(6) rw} F 5
fz::x 0 {list pg_cancelrequest $C(3)}
fz::x 1 {list pg_lo_lseek $V(file) {} 1000 SEEK_SET}
fz::x 0 {list pg_isbusy [blob nul 8192]}
fz::x 0 {list pg_lo_tell64 $C(3) $F(5)}
fz::x 0 {list pg_lo_tell64 $C(3) $F(5)}
fz::x 0 {list pg_lo_lseek64 $C(3) $F(5) 1 SEEK_CUR}
fz::x 0 {list pg_lo_tell64 $C(3) $F(5)}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ {PREPARE fzr AS SELECT * FROM fz_t}] -clear}]}
fz::x 0 {list pg_describe_prepared $C(1) fzq} R 16
fz::x 0 {list pg_lo_write $C(3) $F(5) [blob bin 8192] 100}
fz::x 0 {list pg_exec_prepared $C(1) fzr B T 1} R 17
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}] abc 1024}
fz::x 0 {list pg_lo_import $C(3) [file join $T in_big]} O 7
fz::x 0 {list puts $C(3) [bad ff]}
fz::x 1 {list pg_escape_literal T {$x}}
fz::x 0 {list pg_lo_close $C(3) $F(5)}
fz::x 0 {list gets $C(1)}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ COMMIT] -clear}]}
fz::x 0 {list pg_lo_unlink $C(3) $O(6)}
fz::x 0 {list pg_lo_close $C(1) $F(2) %s%n "a\u0000b"}
fz::x 0 {list read $C(1) 1}
fz::x 0 {list pg_transaction_status $C(3)}
fz::x 0 {list pg_sendquery_params $C(3) {SELECT $1 AS v} {} {} {} 2000-01-01}
fz::x 0 {list pg_getresult $C(3)} R 18
fz::x 0 {list pg_backend_pid $C(1)}
fz::x 0 {list read $V(filer) -1}
fz::x 0 {list pg_sendquery $C(1) {COPY fz_nosuch FROM STDIN}}
fz::x 0 {list pg_cancelrequest $C(1)}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_blocking $C(3) 1}
fz::x 0 {list pg_describe_cursor $C(3) FZC} R 19
fz::x 0 {list fzsvc 1}
fz::x 0 {list interp transfer $I(0) $C(1) $I(1)}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list pg_notice_handler $C(3) [S {apply {args {catch {puts @C3@ {\.}}; close @C3@; catch {set ::fzx 1}}}}]}
fz::x 0 {list pg_lo_truncate $C(3) $F(2) 1}
fz::x 0 {list pg_exec $C(3) {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}} R 20
fz::x 0 {list fzsvc 0}
fz::x 0 {list eval}
fz::x 0 {list pg_exec $C(3) {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}} R 21
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_lo_truncate64 $R(1) $F(1) 1e3}
fz::x 0 {list pg_connect -conninfo [ci connect_timeout=3 application_name=kavrel-fuzz]} C 4
fz::x 0 {list pg_backend_pid $C(4)} P 4
fz::x 0 {list eval [S {pg_result [pg_exec @C4@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_listen $C(3) "fz12p25634_\u017c" [S {if {[incr ::fzruns] > 20} return; catch {pg_sendquery @C3@ {SELECT 1; COPY fz_t FROM STDIN}}; catch {pg_listen @C3@ fz12p25634_a}; catch {pg_on_connection_loss @C3@ {catch {fzsvc 1}; catch {gets @C3@}}}}]}
fz::x 0 {list pg_exec $C(3) {EXECUTE fzp(1)}} R 22
fz::x 0 {list pg_getresult $C(3)} R 23
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {PREPARE fzp (int) AS SELECT $1 + 1 AS v}] -clear}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 0 {list fzsvc 1}
fz::x 0 {list fz::newkid 3 1}
fz::x 0 {list pg_describe_prepared $C(3) fzr} R 24
fz::x 0 {list pg_listen $C(3) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; pg_exec @C3@ {SELECT pg_terminate_backend(pg_backend_pid())}; catch {set ::fzx 1}; pg_exec @C3@ {SELECT 'unterminated}}]}
fz::x 0 {list pg_describe_cursor $C(3) fzc} R 25
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C3@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_listen $C(3) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; catch {pg_getresult @C3@}; pg_getresult @C3@}]}
fz::x 0 {list pg_execute -oid fzoid $C(3) {SET client_encoding = 'LATIN1'} fz_nosuchcmd}
fz::x 0 {list pg_lo_open $C(3) $O(3) x {$x} \}} F 6
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {SELECT pg_notify('fz12p25634_a', 'other')}] -clear}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_blocking}
fz::x 0 {list pg_lo_creat $C(3) INV_READ|INV_WRITE} O 8
fz::x 0 {list read $C(3)}
fz::x 0 {list pg_exec $C(3) {COPY fz_t TO STDOUT (FORMAT binary)}} R 26
fz::x 0 {list chan configure $C(3) -translation binary}
fz::x 0 {list pg_lo_open $C(3) $O(8) w} F 7
fz::x 0 {list pg_cancelrequest $C(4)}
fz::x 0 {list pg_select $C(3) {SELECT g AS n FROM generate_series(1, 5) g} fzrow [S {pg_on_connection_loss @C3@ {error fzboom}}]}
fz::x 0 {list fcopy $C(3) $V(file) -size 10000}
fz::x 0 {list pg_lo_tell64 $C(3) $F(7)}
fz::x 0 {list pg_lo_lseek $C(3) 2 1000 SEEK_ENDX}
fz::x 0 {list pg_lo_truncate64 $C(3) $F(7) 5}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_lo_write $C(3) $F(7) [blob mb 1000] -1}
fz::x 0 {list pg_lo_tell64 $C(3) $F(1)}
fz::x 0 {list pg_lo_write $C(3) $F(7) abc 0}
fz::x 0 {list pg_lo_write $C(3) $F(7) "\u017c\u00f3\u0142w" 1048576}
fz::x 0 {list pg_server_version $C(4)}
fz::x 0 {list pg_lo_truncate64 $C(3) $F(7) 2147483648}
fz::x 0 {list pg_sendquery_params [near $C(4) 54] {SELECT $1::bytea AS b} {T B} binary x true}
fz::x 0 {list pg_lo_close $C(3) $F(7)}
fz::x 0 {list pg_getresult $C(3)} R 27
fz::x 0 {list pg_quote $C(3) {\.}}
fz::x 0 {list pg_listen $C(3) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; pg_result [pg_exec @C3@ {TABLE fz_t}] -clear}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ COMMIT] -clear}] {{} B} -9223372036854775808}
fz::x 0 {list gets $C(3) }
fz::x 0 {list pg_lo_export $C(3) $O(8) [file join $T nodir x]}
fz::x 0 {list pg_cancelrequest $C(3) -99999999999999999999999 [blob nl 0]}
fz::x 0 {list fzsvc 1}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_listen $C(3) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; pg_sendquery @C3@ {BEGIN; SELECT 1; COMMIT}}]}
fz::x 0 {list pg_lo_creat $C(3) INV_READ} O 9
fz::x 0 {list pg_result $R(26) -clear}
fz::x 0 {list pg_result $R(26) -error}
fz::x 0 {list pg_result $R(26) -clear}
fz::x 0 {list gets [near $C(2) 63]}
fz::x 0 {list pg_exec $C(3) {COPY fz_t TO STDOUT (FORMAT binary)}} R 31
fz::x 0 {list pg_sendquery $C(3) "NOTIFY fz12p25634_b, '\u017c\u00f3\u0142w'"}
fz::x 0 {list pg_sendquery $C(3) {COPY fz_t FROM STDIN}}
fz::x 0 {list pg_describe_prepared $C(3) FZP} R 32
fz::x 0 {list pg_sendquery_params $C(3) {SELECT $2 AS v} {} {} {} abc t}
fz::x 0 {list chan configure $C(3) -translation crlf}
fz::x 0 {list pg_result $R(5) -cmdStatus}
fz::x 0 {list read $C(3) 10}
fz::x 0 {list pg_transaction_status $C(3)}
fz::x 0 {list pg_cancelrequest $C(3)}
fz::x 0 {list fzsvc 0}
fz::x 0 {list read $C(3)}
fz::x 1 {list pg_exec $C(1) "SELECT '\u017c\u00f3\u0142w' AS t, E'a\u005ctb' AS e, E'\u005c\u005c' AS bs"} R 36
fz::x 0 {list pg_sendquery [near $C(3) 20] { }}
fz::x 0 {list pg_escape_bytea a}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_exec_params $C(3) {SELECT $1 AS v} {{}{}} \{ 23 {}} R 37
fz::x 0 {list pg_isbusy $C(3)}
fz::x 0 {list pg_result_callback $C(3) [S {pg_listen @C3@ fz12p25634_a {if {[incr ::fzruns] > 20} return; catch {pg_sendquery @C3@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea); INSERT INTO fz_t VALUES (2, 'two', '\x00')}}; pg_exec @C3@ {NOTIFY fz12p25634_a, 'from script'}}}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_result $R(31) -clear}
fz::x 0 {list pg_result $R(31) -status}
fz::x 0 {list pg_result $R(31) -clear}
fz::x 0 {list pg_lo_write pgsql0 1 a 2147483648}
fz::x 1 {list pg_describe_prepared $C(1) "fzp\u0000"} R 38
fz::x 1 {list pg_encrypt_password "\u0000" {$x}}
fz::x 0 {list read $C(3)}
fz::x 0 {list pg_notice_handler $C(3)}
fz::x 0 {list pg_getresult $C(4)} R 39
fz::x 0 {list pg_sendquery_prepared $C(3) {} a\ \{b \} {} {;}}
fz::x 0 {list pg_sendquery_params $C(3) {SELECT $1 AS a, $2 AS b} {{a}b} {{a}b} {23 25} NULL "\u017c"}
fz::x 0 {list fzsvc 5}
fz::x 1 {list pg_execute -array fzarr -oid fzoid $C(1) {SELECT count(*) AS n FROM fz_t} [S {break; expr {1/0}}]}
fz::x 1 {list pg_exec $C(1) {SELECT length($1) AS n}} R 40
fz::x 1 {list pg_select $C(1) {SELECT g AS n FROM generate_series(1, 5) g} fzrow [S {pg_exec @C1@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}; pg_getresult @C1@}]}
fz::x 1 {list gets $C(1)}
fz::x 0 {list fzsvc 5}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 0 {list fz::newkid 4 1}
fz::x 0 {list fz::newkid 5 0}
fz::x 0 {list pg_select $C(3) {SET client_encoding = 'SJIS'} fzarr(x) [S {catch {pg_listen @C3@ {fz12p25634_a b} {if {[incr ::fzruns] > 20} return; update; while {[set fzr [pg_getresult @C3@]] ne {}} {pg_result $fzr -clear}; catch continue}}; fzsvc 1; catch return}]}
fz::x 0 {list interp share $I(0) $C(3) $I(5)}
fz::x 0 {list fzsvc 0}
fz::x 5 {list pg_listen $C(3) {fz12p25634_a b} [S {if {[incr ::fzruns] > 20} return; catch {pg_exec @C3@ {SELECT pg_terminate_backend(pg_backend_pid())}}; catch {pg_result @R23@ -clear}; catch {pg_result @R37@ -clear}}]}
fz::x 0 {list pg_backend_pid 9223372036854775808}
fz::x 0 {list fzsvc 5}
fz::x 1 {list pg_lo_creat $C(1) INV_READ} O 11
fz::x 0 {list fz::killkid 5}
fz::x 0 {list pg_select $C(3) {SELECT 'a' AS ".tupno", 'b' AS ".headers"} fzrow [S {catch {pg_result_callback @C3@ {pg_result [pg_exec @C3@ {SELECT 'żółw' AS t, E'a\tb' AS e, E'\\' AS bs}] -clear}}; pg_select @C3@ {SELECT * FROM fz_t LIMIT 3} fzrow {catch {set ::fzx 1}; pg_result [pg_exec @C3@ {SELECT 1}] -clear; catch {pg_exec @C3@ {SELECT 1/0}}}}]}
fz::x 0 {list pg_escape_string -conninfo}
fz::x 0 {list pg_exec $C(3) {SELECT 1/0}} R 41
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_exec $C(4) {COPY (SELECT repeat('z', 100000)) TO STDOUT}} R 42
fz::x 0 {list gets $C(4) fzline}
fz::x 0 {list gets $C(4) }
fz::x 4 {list pg_notice_handler stdin [bad lone]}
fz::x 0 {list pg_isbusy $C(4)}
fz::x 0 {list pg_result $R(42) -clear}
fz::x 0 {list pg_lo_close}
fz::x 0 {list pg_sendquery $C(4) {SELECT repeat('x', 1048576) AS big}}
fz::x 0 {list pg_sendquery $C(4) [string cat {END -- } [blob x 100]]}
fz::x 0 {list pg_isbusy $C(4)}
fz::x 0 {list pg_sendquery_params $C(4) {SELECT $2 AS v} {} {} {} 1.5 2147483648}
fz::x 0 {list pg_result $R(42) -error}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_lo_creat $C(4) |INV_READ|} O 13
fz::x 0 {list pg_exec_prepared $C(3) fzc T {B B} 1.5} R 46
fz::x 0 {list pg_exec $C(4) {COPY fz_t TO STDOUT (FORMAT csv)}} R 47
fz::x 0 {list pg_result $R(42) -clear}
fz::x 3 {list close $C(3) write}
fz::x 0 {list pg_exec $C(3) {COPY fz_t FROM STDIN}} R 48
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 0 {list chan event $C(3) readable [S {chan event @C3@ readable {}; fzsvc 5; pg_result @R46@ -clear}]}
fz::x 0 {list fcopy $C(4) $V(file) -size 10000}
fz::x 0 {list pg_lo_creat $C(3) INV_WRITE} O 14
fz::x 0 {list pg_lo_unlink $C(3) 2147483648}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list fzsvc 1}
fz::x 0 {list read $C(4) 100000}
fz::x 0 {list pg_lo_creat $C(3) INV_READ} O 15
fz::x 0 {list pg_lo_open $C(3) $O(14) r} F 8
fz::x 3 {list pg_on_connection_loss $V(file) [S {pg_result [pg_exec @C@ {SELECT 1 AS a, 'x' AS b, NULL AS c}] -clear; catch {set ::fzx 1}}]}
fz::x 0 {list pg_result $R(47) -cmdTuples}
fz::x 0 {list pg_lo_truncate $C(3) $F(8) 100000 1e3 010}
fz::x 0 {list puts -nonewline $C(3) "\u005c.\u000a"}
fz::x 3 {list pg_escape_identifier $R(50) "\u0009" %s%n}
fz::x 0 {list pg_lo_lseek64 $C(3) $F(4) 100 {}}
fz::x 0 {list pg_result $R(48) -cmdTuples [bad over] 16383}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_result $R(48) -clear}
fz::x 0 {list flush $C(3)}
fz::x 0 {list pg_lo_export $C(3) $O(14) [file join $T out1]}
fz::x 4 {list pg_server_version 18446744073709551615}
fz::x 4 {list pg_escape_bytea [bad c080]}
fz::x 0 {list pg_lo_import $C(3) [file join $T in_big]} O 16
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 0 {list pg_result $R(47) -clear}
fz::x 3 {list pg_blocking $V(filer)}
fz::x 0 {list pg_lo_close $C(3) $F(8)}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ COMMIT] -clear}]}
fz::x 0 {list pg_lo_creat $C(3) INV_WRITE} O 17
fz::x 0 {list pg_lo_open $C(3) $O(17) r} F 9
fz::x 0 {list pg_lo_import $C(3) [file join $T in_small]} O 18
fz::x 0 {list pg_lo_close $C(3) $F(9)}
fz::x 0 {list puts $C(1) {\.}}
fz::x 0 {list pg_lo_unlink $C(3) $O(14)}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ COMMIT] -clear}]}
fz::x 1 {list pg_result $R(36) -llist}
fz::x 0 {list pg_lo_import $C(4) [blob nl 65536]} O 19
fz::x 1 {list pg_exec_params $V(file) {SELECT $1::text || $2::text AS c} a\ \{b "\u000d\u000a" {} it's {a b}} R 52
fz::x 0 {list pg_listen -pid $C(3) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; close @C3@; catch continue; pg_listen @C3@ fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll}] [blob inv 1000]}
fz::x 1 {list pg_lo_lseek $R(50) $F(9) 1e3 SEEK_set {a\b}}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_sendquery_params $C(3) {SELECT $1::int + 1 AS v} {} {} {}}
fz::x 1 {list pg_result $R(36) -status}
fz::x 3 {list pg_disconnect $R(2)}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_sendquery $C(3) {SELECT decode(repeat('00ff', 500), 'hex') AS b}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_close $C(4) $F(4)}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 0 {list pg_listen $C(3) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; catch {pg_exec @C3@ {DO $$BEGIN RAISE NOTICE 'inner'; END$$}}; catch {pg_listen @C3@ {"fz12p25634_A"}}}]}
fz::x 0 {list pg_parameter_status $C(4) application_name}
fz::x 0 {list pg_result_callback [near $C(2) 94] [S {return; catch {pg_sendquery @C3@ {NOTIFY fz12p25634_a; NOTIFY fz12p25634_b, 'x'; SELECT 1}}; catch {pg_getresult @C3@}}]}
fz::x 0 {list pg_lo_lseek64 $C(3) $F(6) 2}
fz::x 0 {list pg_cancelrequest $C(3)}
fz::x 0 {list pg_result_callback $C(3) [S {pg_result [pg_exec @C3@ {SELECT 1}] -clear; pg_listen @C3@ FZ12P25634_A {if {[incr ::fzruns] > 20} return; pg_disconnect @C3@}}]}
fz::x 0 {list pg_blocking $C(3) 0}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 3 {list pg_lo_write stdin 2 [bad emptyb] 65536}
fz::x 0 {list pg_exec $C(3) {COPY fz_t TO STDOUT (FORMAT binary)}} R 53
fz::x 0 {list pg_exec $C(3) {SET client_min_messages = notice}} R 54
fz::x 0 {list pg_isbusy $C(3)}
fz::x 0 {list fzsvc 2}
fz::x 0 {list fz::newkid 6 0}
fz::x 0 {list interp transfer $I(1) $C(1) $I(6)}
fz::x 6 {list pg_notice_handler $C(1) \{unbalanced}
fz::x 0 {list pg_lo_read $C(3) $F(2) fzs 0b101}
fz::x 1 {list pg_parameter_status}
fz::x 1 {list pg_lo_open file0 2147483648 rwx} F 10
fz::x 0 {list fzsvc 2}
fz::x 1 {list pg_result_callback -4294967296}
fz::x 0 {list fz::killkid 6}
fz::x 3 {list pg_parameter_status $V(file) application_name}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_connect -conninfo [ci connect_timeout=3 application_name=kavrel-fuzz]} C 5
fz::x 0 {list pg_backend_pid $C(5)} P 5
fz::x 0 {list eval [S {pg_result [pg_exec @C5@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_select $C(3) {SELECT 1 AS a, 2 AS a} fzrow [S {error fzboom; catch {lappend ::fzconns [pg_connect -conninfo postgresql://postgres@%2Ftmp%2Fkavrel-pg.j4QDvb%2Fsock:29392]}}]}
fz::x 0 {list pg_select $C(3) {EXECUTE fzp(1)} fzrow [S {close @C3@}]}
fz::x 0 {list pg_lo_tell $C(3) 2}
fz::x 0 {list pg_lo_open $C(5) $O(10) W} F 11
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 3 {list pg_connect -conninfo [ci sslmode=disable sslcert=[file join $T cert] sslkey=[file join $T key]]} C 6
fz::x 3 {list pg_backend_pid $C(6)} P 6
fz::x 3 {list eval [S {pg_result [pg_exec @C6@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_creat $C(3) INV_READ|INV_WRITE} O 20
fz::x 0 {list pg_transaction_status $C(5)}
fz::x 0 {list pg_lo_open $C(3) $O(20) r} F 12
fz::x 0 {list pg_lo_lseek64 $C(3) $F(12) -1 SEEK_SET}
fz::x 0 {list pg_lo_write $C(3) $F(12) "\u017c\u00f3\u0142w" 2147483647}
fz::x 0 {list pg_lo_close $C(3) $F(12)}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ BEGIN] -clear}]}
fz::x 1 {list pg_execute -- {} -arr fzs $V(filer) {SELECT decode('00ff', 'hex') AS b} [S {pg_isbusy @C@; catch {pg_result @R1@ -clear}}]}
fz::x 0 {list pg_execute $C(3) {DO $$BEGIN RAISE WARNING 'fz warning'; END$$} [S {error fzboom; catch {pg_exec @C3@ {SELECT pg_notify('fz12p25634_a', '')}}}]}
fz::x 0 {list pg_lo_read $C(3) $F(4) fzv(1)(2) 0}
fz::x 0 {list gets $C(4)}
fz::x 4 {list pg_listen $C(1) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; catch {pg_exec @C@ {NOTIFY fz12p25634_a, 'from script'}}; catch {pg_result_callback @C@ {fzkill 4; pg_result [pg_exec @C@ {SELECT 1 AS a, 'x' AS b, NULL AS c}] -clear; continue}}}]}
fz::x 4 {list puts stdin {\.}}
fz::x 0 {list pg_lo_open $C(4) $O(1) rr} F 13
fz::x 0 {list pg_result_callback {;} [S {pg_sendquery @C3@ {SET standard_conforming_strings = on}; catch {pg_notice_handler @C3@ {apply {args {error fzboom}}}}}]}
fz::x 0 {list pg_quote [blob x 65536]}
fz::x 0 {list pg_lo_export $C(3) $O(15) [file join $T nodir x]}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ COMMIT] -clear}]}
fz::x 0 {list pg_notice_handler $C(1) [S {apply {args {pg_result_callback @C1@ {puts @C1@ {9	script}}}}}]}
fz::x 0 {list pg_exec $C(1) {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}} R 55
fz::x 0 {list pg_lo_unlink $C(3) $O(20)}
fz::x 3 {list pg_lo_truncate T $F(2) 0}
fz::x 0 {list pg_escape_bytea $C(1) \}}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ COMMIT] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 1 {list pg_lo_lseek file0 2 1000 SEEK_SET {[}}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_lo_import $C(1) $T} O 21
fz::x 0 {list pg_listen -pid $C(1) {"fz12p25634_""q"} [S {if {[incr ::fzruns] > 20} return; catch {gets @C1@}; catch {set ::fzx 1}; catch {set ::fzx 1}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list eval [S {pg_result [pg_exec @C5@ {SELECT pg_notify('fz12p25634_a', 'other')}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fz::newkid 7 0}
fz::x 0 {list pg_exec $C(1) {COPY fz_t TO STDOUT (FORMAT binary)}} R 56
fz::x 0 {list pg_exec $C(1) {SELECT 1}} R 57
fz::x 4 {list pg_getresult 0x7fffffff} R 60
fz::x 0 {list read $C(1) 10 "\u017c\u00f3\u0142w" {1 }}
fz::x 0 {list interp share $I(0) $C(1) $I(7)}
fz::x 4 {list pg_lo_write $V(filer) $F(13) {;} -1 "\u0000" {;}}
fz::x 7 {list pg_result_callback $C(1) [S {return -code 7}]}
fz::x 0 {list fzsvc 0}
fz::x 7 {list pg_connect -conninfo $CI} C 7
fz::x 7 {list pg_backend_pid $C(7)} P 7
fz::x 7 {list eval [S {pg_result [pg_exec @C7@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fzsvc 1}
fz::x 0 {list fzsvc 2}
fz::x 0 {list gets $C(1) fzline}
fz::x 0 {list interp share $I(7) $C(7) $I(7)}
fz::x 4 {list pg_lo_tell}
fz::x 0 {list gets $C(1) ::fzline}
fz::x 0 {list pg_result 65536 -clear}
fz::x 0 {list pg_lo_close $C(1) $F(5)}
fz::x 0 {list pg_result $R(56) -status}
fz::x 0 {list pg_result $R(56) -clear}
fz::x 7 {list pg_lo_close $C(7) $F(6)}
fz::x 3 {list pg_transaction_status {;}}
fz::x 4 {list pg_lo_export [near $C(7) 48] {} {}}
fz::x 7 {list pg_sendquery $C(7) {SELECT repeat('x', 1048576) AS big}}
fz::x 1 {list puts [near $C(7) 42] {\.}}
fz::x 7 {list pg_cancelrequest $C(7)}
fz::x 4 {list pg_backend_pid stdout}
fz::x 0 {list fzsvc 5}
fz::x 7 {list pg_sendquery $C(7) {SELECT c FROM pg_listening_channels() AS c}}
fz::x 7 {list pg_sendquery $C(7) {SELECT 'a' AS ".tupno", 'b' AS ".headers"}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 10}
fz::x 7 {list pg_lo_write $C(7) $F(13) {\.} 2147483648}
fz::x 1 {list close $V(filer) read}
fz::x 7 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432]} C 8
fz::x 7 {list pg_backend_pid $C(8)} P 8
fz::x 7 {list eval [S {pg_result [pg_exec @C8@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 7 {list pg_notice_handler "line1\u000aline2"}
fz::x 1 {list pg_lo_close [near $C(3) 65] $F(8) [bad trunc] [blob mb 65536]}
fz::x 7 {list chan configure $C(5) -buffersize 1}
fz::x 7 {list pg_sendquery_params $C(7) {SELECT $1::text || $2::text AS c} {T B} \} {23 25 17} {} 2147483648 "\u0000"}
fz::x 0 {list fzsvc 0}
fz::x 3 {list pg_parameter_status pgsql nosuch}
fz::x 7 {list pg_disconnect $C(7)}
fz::x 7 {list pg_escape_string \\}
fz::x 4 {list pg_lo_truncate [near $C(3) 91] 1.5 -99999999999999999999999}
fz::x 0 {list fz::killkid 7}
fz::x 0 {list pg_lo_truncate $C(4) $F(9) 8192}
fz::x 0 {list pg_cancelrequest [bad surr]}
fz::x 0 {list pg_exec $C(1) {COPY fz_t FROM STDIN (FORMAT csv)}} R 61
fz::x 0 {list read $C(1)}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list puts $C(1) {\.}}
fz::x 0 {list flush $C(1)}
fz::x 0 {list pg_exec $C(1) {COPY fz_t FROM STDIN (FORMAT binary)}} R 62
fz::x 0 {list close $C(1)}
fz::x 0 {list pg_isbusy $C(1)}
fz::x 4 {list pg_quote $R(64) {a\b}}
fz::x 0 {list read $C(1)}
fz::x 0 {list pg_lo_write $C(3) $F(2) "\u007f" 10}
fz::x 0 {list chan configure $C(1) -buffering full}
fz::x 0 {list pg_listen -pid $C(3) "\u000d\u000a" [S {if {[incr ::fzruns] > 20} return; error fzboom}]}
fz::x 0 {list pg_execute -arr {} $C(4) {SELECT 1 AS a, 'x' AS b, NULL AS c}}
fz::x 0 {list puts $C(1) "1\u0009x\u0009\u005c\u005cx00"}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 1 {list eof pgsql-1}
fz::x 0 {list fzsvc 2}
fz::x 0 {list eval [S {pg_result [pg_exec @C3@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 0 {list pg_result $R(61) -clear}
fz::x 0 {list read $C(1)}
fz::x 0 {list gets $C(4)}
fz::x 0 {list eval [S {pg_result [pg_exec @C4@ {SELECT pg_notify('fz12p25634_a', 'other')}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 1 {list read [bad emptyb] 1}
fz::x 0 {list pg_exec $C(1) {SELECT 1}} R 66
fz::x 0 {list pg_result $R(61) -error}
fz::x 4 {list pg_connect -connlist [connlist]} C 9
fz::x 4 {list pg_backend_pid $C(9)} P 9
fz::x 4 {list eval [S {pg_result [pg_exec @C9@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_getresult $C(3) [bad emptyb] 1e400} R 69
fz::x 0 {list pg_result $R(61) -clear}
fz::x 0 {list pg_lo_tell $C(3)}
fz::x 0 {list puts -nonewline $C(1) "\u005c.\u000a"}
fz::x 0 {list pg_exec $C(3) {COPY fz_t FROM STDIN (FORMAT binary)}} R 70
fz::x 0 {list close $C(3)}
fz::x 0 {list chan configure $C(3) -blocking 1}
fz::x 1 {list pg_connect -conninfo $CI} C 10
fz::x 1 {list pg_backend_pid $C(10)} P 10
fz::x 1 {list eval [S {pg_result [pg_exec @C10@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_select $C(8) {;} {} [S {fzsvc 1}]}
fz::x 0 {list pg_connect -conninfo $CI} C 11
fz::x 0 {list pg_backend_pid $C(11)} P 11
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_result $R(62) -error}
fz::x 0 {list pg_result $R(62) -clear}
fz::x 0 {list pg_escape_literal $C(11) "\ud83d"}
fz::x 0 {list flush $C(3)}
fz::x 3 {list pg_exec "\u000a" {SELECT 1}} R 71
fz::x 0 {list close $C(3)}
fz::x 0 {list pg_result $R(70) -clear}
fz::x 0 {list pg_result $R(70) -status}
fz::x 0 {list pg_result $R(70) -clear}
fz::x 0 {list pg_connect "\u00ff" $CI} C 12
fz::x 0 {list pg_backend_pid $C(12)} P 12
fz::x 0 {list eval [S {pg_result [pg_exec @C12@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_sendquery_params $C(5) {SELECT 1} {} {} {} abc}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_getresult $C(5)} R 72
fz::x 0 {list pg_connect -conninfo $CI} C 13
fz::x 0 {list pg_backend_pid $C(13)} P 13
fz::x 0 {list eval [S {pg_result [pg_exec @C13@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_close $C(5) $F(2)}
fz::x 1 {list pg_isbusy [near $C(4) 64]}
fz::x 0 {list pg_sendquery $C(5) {COPY fz_t TO STDOUT}}
fz::x 0 {list fzsvc 2}
fz::x 0 {list read $C(5) 65536}
fz::x 0 {list pg_isbusy $C(5)}
fz::x 0 {list pg_escape_bytea {\.}}
fz::x 0 {list pg_result_callback $C(5) [S {fzkill 4; catch {set ::fzx 1}}]}
fz::x 4 {list puts -array "3\u0009\u017c\u0009\u005c\u005cx"}
fz::x 0 {list pg_server_version $C(2)}
fz::x 0 {list pg_on_connection_loss $V(filer) [S {catch {return -code 7}; error fzboom}]}
fz::x 3 {list pg_escape_bytea [blob bin 1] [bad over]}
fz::x 4 {list pg_escape_bytea "\u000a"}
fz::x 0 {list pg_parameter_status $C(5) application_name}
fz::x 0 {list pg_backend_pid $C(13)}
fz::x 0 {list pg_notice_handler binary}
fz::x 0 {list pg_sendquery $C(13) {RESET statement_timeout} true}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_on_connection_loss $C(13) [S {while {[set fzr [pg_getresult @C13@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_exec $C(1) "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = $P(13) AND application_name = 'kavrel-fuzz'"} R 73
fz::x 0 {list fzsvc 10}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_exec $C(13) {SELECT 1}} R 74
fz::x 0 {list fzsvc 0}
fz::x 3 {list pg_connect -connlist [connlist]} C 14
fz::x 3 {list pg_backend_pid $C(14)} P 14
fz::x 3 {list eval [S {pg_result [pg_exec @C14@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_creat $C(13) INV_WRITE} O 25
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_server_version $C(5)}
fz::x 3 {list pg_result stdout.0 -clear}
fz::x 0 {list puts $V(filer) {\.}}
fz::x 0 {list fz::newkid 8 1}
fz::x 0 {list puts $C(11) "3\u0009\u017c\u0009\u005c\u005cx"}
fz::x 0 {list pg_select $C(13) {SELECT g AS n FROM generate_series(1, 5) g} fzrow [S update]}
fz::x 8 {list pg_describe_prepared $C(3) fzc} R 75
fz::x 8 {list gets [near $C(1) 77] fzline}
fz::x 0 {list interp share $I(0) $C(13) $I(8)}
fz::x 8 {list pg_on_connection_loss $C(13) [S {pg_getresult @C13@}]}
fz::x 0 {list pg_lo_tell $C(13) {}}
fz::x 0 {list pg_execute -array fzarr -oid fzoid $C(13) {EXECUTE fzp(1)} [S {expr {1/0}; catch return}]}
fz::x 0 {list pg_notice_handler $C(13) {lappend ::fznotices}}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_sendquery $C(13) {DO $$BEGIN RAISE NOTICE 'async'; PERFORM pg_sleep(0.01); RAISE NOTICE 'again'; END$$}}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_isbusy $C(13)}
fz::x 0 {list fzsvc 10}
fz::x 0 {list eval 1}
fz::x 0 {list fzsvc 5}
fz::x 8 {list pg_cancelrequest $C(13) "\u00ff"}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_notice_handler $C(13) [S {apply {args {pg_getresult @C13@; break}}}]}
fz::x 0 {list pg_connect -connlist [connlist]} C 15
fz::x 0 {list pg_backend_pid $C(15)} P 15
fz::x 0 {list eval [S {pg_result [pg_exec @C15@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_exec $C(13) {DO $$BEGIN RAISE WARNING 'w'; RAISE EXCEPTION 'e'; END$$}} R 76
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_isbusy $C(13)}
fz::x 0 {list fzsvc 0}
fz::x 3 {list pg_exec_prepared binary "fzp\u0000" B {B T T}} R 77
fz::x 0 {list pg_describe_prepared $C(13) "fzp\u0000"} R 78
fz::x 0 {list pg_on_connection_loss stdout [S {pg_isbusy @C13@; close @C13@}]}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C13@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 1 {list pg_lo_creat $R(40) INV_WRITEX} O 26
fz::x 0 {list pg_transaction_status $C(13)}
fz::x 0 {list fzsvc 1}
fz::x 8 {list pg_lo_write $C(13) $F(10) {'; SELECT 1; --} -1}
fz::x 0 {list eval [S {pg_result [pg_exec @C13@ BEGIN] -clear}]}
fz::x 0 {list pg_lo_creat $C(13) INV_READ|INV_WRITE} O 27
fz::x 0 {list pg_lo_open $C(13) $O(27) w} F 14
fz::x 0 {list pg_lo_write $C(13) $F(14) {} 3}
fz::x 0 {list pg_lo_lseek64 $C(13) x 1 SEEK_END}
fz::x 0 {list pg_lo_read $C(13) $F(14) fzbuf -5}
fz::x 0 {list pg_lo_import $C(13) [file join $T in_small]} O 28
fz::x 0 {list pg_exec $C(13) {COPY (SELECT repeat('z', 100000)) TO STDOUT}} R 79
fz::x 0 {list pg_lo_open $C(13) $O(15) rw} F 15
fz::x 0 {list pg_lo_close $C(13) $F(14)}
fz::x 0 {list pg_sendquery $C(13) [string cat {ANALYZE fz_t -- } [blob x 65536]]}
fz::x 0 {list pg_cancelrequest}
fz::x 0 {list fzsvc 0}
fz::x 3 {list puts [near $C(14) 76] "2\u0009\u005cN\u0009\u005cN"}
fz::x 0 {list read $C(13) 10}
fz::x 0 {list gets $C(13) }
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_lo_truncate $C(13) $F(5) 65536}
fz::x 0 {list pg_connect -conninfo $CI} C 16
fz::x 0 {list pg_backend_pid $C(16)} P 16
fz::x 0 {list eval [S {pg_result [pg_exec @C16@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list read $C(16) -1}
fz::x 0 {list eval}
fz::x 0 {list read $C(13) 100000}
fz::x 0 {list pg_result $R(79) -error}
fz::x 0 {list pg_execute -array fzarr $C(11) {SELECT g AS n FROM generate_series(1, 5) g} [S {catch {pg_result_callback @C11@ {close @C11@}}; catch update}]}
fz::x 0 {list pg_lo_export $C(13) $O(27) $T}
fz::x 0 {list pg_select $C(11) {SELECT 'a' AS ".tupno", 'b' AS ".headers"} {} [S {catch {pg_result [pg_exec @C11@ {SELECT c FROM pg_listening_channels() AS c}] -clear}; catch {pg_blocking @C11@ 1}; puts @C11@ {\.}}]}
fz::x 0 {list pg_execute $C(11) {SELECT 1 AS a} [S {catch {close @C11@}; pg_disconnect @C11@; error fzboom}]}
fz::x 0 {list pg_connect -conninfo $CI} C 17
fz::x 0 {list pg_backend_pid $C(17)} P 17
fz::x 0 {list eval [S {pg_result [pg_exec @C17@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_exec $C(11) {COPY fz_t TO STDOUT (FORMAT binary)}} R 80
fz::x 0 {list puts $C(1) "1\u0009x\u0009\u005c\u005cx00"}
fz::x 8 {list pg_sendquery_params $C(13) {SELECT $1::int4 AS i, $2::text AS t, $3::bytea AS b} {{a}b} {B T T} {} {a b} t 1.5}
fz::x 0 {list pg_parameter_status $C(11) standard_conforming_strings}
fz::x 0 {list pg_result $R(79) -clear}
fz::x 0 {list pg_exec} R 81
fz::x 0 {list pg_transaction_status $C(11)}
fz::x 0 {list pg_lo_export $C(11) $O(7) {}}
fz::x 0 {list pg_exec_params $C(17) {SELECT $1::bytea AS b} T b 23 true} R 85
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ BEGIN] -clear}]}
fz::x 0 {list pg_lo_creat $C(11) INV_READ|INV_WRITE} O 30
fz::x 0 {list chan configure $C(11) -buffering none}
fz::x 0 {list chan configure $C(11) -buffering none}
fz::x 0 {list pg_lo_read $C(11) $F(3) {a b} -1 [blob bin 1000]}
fz::x 0 {list pg_lo_open $C(11) $O(30) rw} F 16
fz::x 0 {list puts 12345678901234567890123 $C(11) "\u005c.\u000a"}
fz::x 0 {list pg_lo_open $C(11) $O(12) 1} F 17
fz::x 0 {list pg_lo_write $C(11) $F(16) [blob bin 8192] 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list puts -nonewline $C(16) "\u000a"}
fz::x 0 {list pg_lo_import $C(11) {}} O 31
fz::x 0 {list gets $C(11) fzline}
fz::x 1 {list pg_execute -array fzarr(x) -oid fzarr file0 {;}}
fz::x 0 {list pg_result $R(80) -status}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_disconnect $C(11)}
fz::x 0 {list pg_result $R(81) -error}
fz::x 0 {list pg_result $R(81) -clear}
fz::x 0 {list pg_result $R(80) -clear}
fz::x 0 {list pg_lo_close $C(11) $F(16)}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_exec_params $C(16) {SELECT length($1) AS n} \} a\\ {23 25} abc "\u0009"} R 86
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ COMMIT] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_unlink $C(11) $O(30)}
fz::x 0 {list pg_lo_truncate $C(16) 2 8192}
fz::x 0 {list pg_sendquery $C(13) COMMIT}
fz::x 0 {list pg_result}
fz::x 0 {list pg_listen $C(16) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; catch {pg_result_callback @C16@ {set ::fzx 1}}; set ::fzx 1; catch continue}]}
fz::x 0 {list pg_lo_import $C(13) [file join $T in_small] BINARY} O 32
fz::x 0 {list pg_describe_prepared $C(17) fzr} R 87
fz::x 0 {list pg_sendquery $C(13) {DO $$BEGIN RAISE NOTICE 'one'; END$$; DO $$BEGIN RAISE NOTICE 'two'; END$$}}
fz::x 0 {list fcopy $V(filer) $C(16) -size 100}
fz::x 0 {list fzsvc 0}
fz::x 1 {list pg_lo_unlink stdin 0 18446744073709551616}
fz::x 0 {list pg_blocking $C(13) 1}
fz::x 0 {list pg_cancelrequest $C(13)}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C13@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list eval}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_creat $C(13) INV_READ|INV_WRITE} O 33
fz::x 0 {list pg_lo_open $C(13) $O(33) rw} F 18
fz::x 0 {list pg_escape_string $C(13) {\.}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_import $C(13) $T} O 34
fz::x 0 {list pg_lo_close $C(13) $F(18)}
fz::x 0 {list pg_on_connection_loss $C(13) [S {pg_disconnect @C13@; catch {pg_notice_handler @C13@ {apply {args {catch {set ::fzx 1}; catch {set ::fzx 1}}}}}; catch {gets @C13@}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C13@ COMMIT] -clear}]}
fz::x 0 {list pg_lo_export $C(13) $O(33) {}}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_listen $C(13) {"fz12p25634_A"} [S {if {[incr ::fzruns] > 20} return; catch {pg_on_connection_loss @C13@ {pg_exec @C13@ {NOTIFY fz12p25634_a, 'from script'}}}; catch {pg_listen @C13@ fz12p25634_ż {if {[incr ::fzruns] > 20} return; expr {1/0}}}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C13@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 0 {list pg_exec_prepared $C(17) fzr binary {{}{}} "\u0000" abc} R 88
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_listen $C(13) {"fz12p25634_""q"}}
fz::x 1 {list pg_lo_import $C(6) a} O 35
fz::x 0 {list fzsvc 0}
fz::x 0 {list seek $C(16) 0 end}
fz::x 0 {list pg_blocking $C(13)}
fz::x 8 {list pg_describe_cursor $C(13) {fzc }} R 89
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_sendquery_params $C(13) {SELECT length($1) AS n} {} {} {}}
fz::x 0 {list pg_blocking $C(13) 0}
fz::x 0 {list pg_select $C(16) {COPY fz_t TO STDOUT (FORMAT binary)} {} [S {pg_result [pg_exec @C16@ {SELECT g AS "count(*)", g AS "a b" FROM generate_series(1, 3) g}] -clear}] -1}
fz::x 0 {list pg_escape_bytea $C(17) "\u00ff"}
fz::x 0 {list pg_notice_handler $C(16) {puts -nonewline stderr}}
fz::x 3 {list close $C(5)}
fz::x 0 {list pg_exec $C(16) {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}} R 90
fz::x 0 {list pg_result_callback -9223372036854775808 [S {return -code 7; catch {pg_exec @C13@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_cancelrequest $C(13)}
fz::x 0 {list pg_result_callback $C(13) [S {pg_result [pg_exec @C13@ {SELECT 1 AS a, 2 AS a}] -clear; pg_disconnect @C13@}]}
fz::x 1 {list pg_encrypt_password "\u000d\u000a" "\ud83d"}
fz::x 0 {list pg_listen $C(16) 0xffffffff [S {if {[incr ::fzruns] > 20} return; error fzboom; pg_notice_handler @C16@ {apply {args {catch {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}; return}}}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY fz12p25634_a}] -clear}]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list fzsvc 5}
fz::x 1 {list pg_conndefaults}
fz::x 0 {list pg_listen $C(16) fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll \{unbalanced}
fz::x 0 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 1}
fz::x 3 {list pg_quote stderr "\u007f"}
fz::x 0 {list pg_exec $C(13) {COPY fz_t FROM STDIN (FORMAT binary)}} R 91
fz::x 0 {list close $C(13)}
fz::x 0 {list chan configure $C(13) -blocking 1}
fz::x 0 {list pg_lo_truncate $C(17) 100 [bad over]}
fz::x 0 {list puts $C(13) {\.}}
fz::x 0 {list pg_result $R(91) -error}
fz::x 0 {list pg_result $R(91) -clear}
fz::x 0 {list pg_parameter_status $C(17) integer_datetimes}
fz::x 1 {list pg_cancelrequest $V(filer)}
fz::x 3 {list pg_transaction_status $C(7)}
fz::x 0 {list pg_notice_handler $C(17) [S {apply {args {catch return; catch break}}}]}
fz::x 3 {list gets}
fz::x 0 {list pg_sendquery $C(17) {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea); INSERT INTO fz_t VALUES (2, 'two', '\x00')}}
fz::x 0 {list pg_result_callback $C(17) [S {pg_blocking @C17@ 1; catch {set ::fzx 1}; fzsvc 1}]}
fz::x 0 {list pg_exec $C(17) {COPY fz_nosuch FROM STDIN}} R 92
fz::x 0 {list pg_describe_prepared $C(17) fzp} R 95
fz::x 0 {list pg_getresult $C(16)} R 96
fz::x 0 {list fzsvc 2}
fz::x 0 {list chan configure $C(17) -translation lf}
fz::x 0 {list chan configure $C(17) -blocking 1}
fz::x 3 {list pg_connect fz_nosuch_db -host /nonexistent-fz} C 18
fz::x 3 {list pg_backend_pid $C(18)} P 18
fz::x 3 {list eval [S {pg_result [pg_exec @C18@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_sendquery $C(17) {SELECT $1}}
fz::x 0 {list pg_unescape_bytea {\x}}
fz::x 0 {list puts $C(17) {\.}}
fz::x 0 {list pg_server_version}
fz::x 0 {list read $C(17)}
fz::x 1 {list pg_exec_params [blob nl 7] {SELECT $1::int + 1 AS v} {{a}b} T {25 17} {\x00ff}} R 97
fz::x 3 {list pg_conndefaults}
fz::x 0 {list chan configure $C(17) -translation binary}
fz::x 0 {list puts $C(17) {}}
fz::x 0 {list pg_sendquery $C(17) {COPY fz_t FROM STDIN (FORMAT binary)}}
fz::x 0 {list pg_result SEEK_SET -tupleArray 65536 fzarr(}
fz::x 0 {list fzsvc 0}
fz::x 0 {list interp share $I(0) $C(17) $I(8)}
fz::x 1 {list pg_sendquery $C(11) {SELECT g AS "count(*)", g AS "a b" FROM generate_series(1, 3) g}}
fz::x 3 {list pg_sendquery 0xffffffff {SELECT NULL::int AS n, ''::text AS e}}
fz::x 0 {list pg_lo_write $C(16) 100 "line1\u000aline2" -2147483649}
fz::x 3 {list pg_lo_creat [near $C(12) 27] {INV_READ | INV_WRITE}} O 37
fz::x 0 {list fz::newkid 9 1}
fz::x 3 {list pg_exec_params $R(36) {SELECT $1::int + 1 AS v} T a\ \{b 23 t} R 98
fz::x 0 {list pg_result $R(92) -clear}
fz::x 9 {list pg_isbusy $C(4)}
fz::x 0 {list fz::newkid 10 1}
fz::x 0 {list pg_lo_tell $C(17) 1}
fz::x 10 {list pg_lo_lseek $R(12) 1 8192 seek_set -9223372036854775808 pgsql0}
fz::x 0 {list pg_result $R(92) -status}
fz::x 0 {list pg_notice_handler $C(17) [S {apply {args {catch {pg_result @R92@ -clear}; close @C17@}}}]}
fz::x 0 {list pg_result $R(92) -clear}
fz::x 0 {list interp share $I(0) $C(17) $I(10)}
fz::x 0 {list pg_cancelrequest $C(17)}
fz::x 0 {list interp share $I(8) $C(13) $I(8)}
fz::x 10 {list pg_sendquery $C(17) {SELECT 1 AS a, 2 AS a}}
fz::x 0 {list fzsvc 2}
fz::x 3 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432]} C 19
fz::x 3 {list pg_backend_pid $C(19)} P 19
fz::x 3 {list eval [S {pg_result [pg_exec @C19@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list gets}
fz::x 10 {list pg_notice_handler $C(17)}
fz::x 0 {list pg_getresult $C(17)} R 99
fz::x 0 {list eval [S {pg_result [pg_exec @C17@ BEGIN] -clear}]}
fz::x 0 {list fz::killkid 10}
fz::x 0 {list fzsvc 2}
fz::x 0 {list puts -nonewline $C(17) "5\u0009end\u000a\u005c.\u000a"}
fz::x 0 {list pg_lo_export $C(16) $O(21) binary}
fz::x 9 {list pg_exec_prepared file0 fzc a\\ b} R 100
fz::x 8 {list pg_listen [near $C(17) 40] {fz12p25634_a b}}
fz::x 0 {list pg_isbusy $C(17)}
fz::x 0 {list pg_lo_creat $C(17) INV_WRITE} O 38
fz::x 0 {list gets $C(17) fzline}
fz::x 0 {list chan event $C(16) writable [S {chan event @C16@ writable {}; update; pg_exec @C16@ {SELECT pg_backend_pid() AS pid}}]}
fz::x 0 {list pg_select $C(17) [string cat {SELECT * FROM fz_t LIMIT 3 -- } [bad c080]] fzrow [S {fzsvc 1; pg_exec @C17@ {DO $$BEGIN RAISE NOTICE 'inner'; END$$}; pg_listen @C17@ fz12p25634_ż}]}
fz::x 3 {list pg_server_version [bad c080]}
fz::x 0 {list pg_select $C(17) {EXECUTE fzp(1)} fzrow [S {catch {pg_exec @C17@ {DO $$BEGIN RAISE NOTICE 'inner'; END$$}}; gets @C17@}]}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C17@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_lo_open $C(17) $O(38) w} F 19
fz::x 0 {list pg_result}
fz::x 0 {list eval [S {pg_result [pg_exec @C17@ BEGIN] -clear}]}
fz::x 3 {list pg_describe_prepared $V(file) "fzp\u0000"} R 101
fz::x 0 {list pg_lo_creat $C(17) INV_WRITE} O 39
fz::x 0 {list fz::newkid 11 1}
fz::x 0 {list pg_lo_open $C(17) $O(39) rw} F 20
fz::x 0 {list interp transfer $I(0) $C(17) $I(11) {}}
fz::x 3 {list pg_lo_read $R(27) $F(5) {} 1000}
fz::x 0 {list pg_lo_write $C(17) $F(19) {} 2147483647}
fz::x 0 {list pg_lo_lseek64 $C(17) $F(20) 1 SEEK_END}
fz::x 11 {list pg_result_callback $C(17) [S {catch {while {[set fzr [pg_getresult @C17@]] ne {}} {pg_result $fzr -clear}}; catch {close @C17@}; pg_result @R87@ -clear}]}
fz::x 0 {list pg_lo_close $C(17) $F(20)}
fz::x 0 {list eval [S {pg_result [pg_exec @C17@ ROLLBACK] -clear}]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_lo_read $C(17) $F(12) {} 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 2}
fz::x 0 {list fcopy $V(filer) $C(16) -size 10}
fz::x 0 {list pg_lo_write $C(17) $F(19) abc 8192}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_lo_lseek $C(17) x 8192 seek_set}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_close $C(17) $F(19)}
fz::x 11 {list pg_lo_creat $R(10) |INV_READ|} O 40
fz::x 0 {list pg_lo_unlink $C(17) $O(34)}
fz::x 0 {list pg_select $C(17) {SELECT count(*) AS n FROM fz_t} fzrow \{unbalanced}
fz::x 0 {list eval [S {pg_result [pg_exec @C17@ COMMIT] -clear}]}
fz::x 0 {list pg_sendquery $C(17) {SELECT 1; COPY fz_t FROM STDIN}}
fz::x 1 {list pg_lo_close [near $C(1) 77] 2147483647}
fz::x 0 {list pg_blocking $C(17) 0}
fz::x 0 {list fzsvc 5}
fz::x 11 {list puts -nonewline pgsql-1 "\u000a"}
fz::x 0 {list pg_lo_export $C(5) $O(40) [file join $T out1]}
fz::x 0 {list pg_exec_params $C(16) {COPY fz_t TO STDOUT} 1 {{}{}} {23 25 17}} R 102
fz::x 0 {list pg_exec $C(16) {COPY fz_nosuch FROM STDIN}} R 103
fz::x 0 {list chan configure $C(16) -translation lf}
fz::x 8 {list pg_sendquery $C(17) {-- only a comment}}
fz::x 0 {list pg_lo_creat $C(16) INV_READ} O 41
fz::x 8 {list pg_listen $C(17) fz12p25634_a}
fz::x 0 {list gets $C(16) fzline}
fz::x 8 {list pg_getresult $C(17)} R 107
fz::x 0 {list puts $C(16) {\.}}
fz::x 3 {list pg_connect -conninfo $CI} C 20
fz::x 3 {list pg_backend_pid $C(20)} P 20
fz::x 3 {list eval [S {pg_result [pg_exec @C20@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list eval [S {while {[set fzr [pg_getresult @C17@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 8 {list pg_describe_cursor $C(17) fzc 1.5} R 108
fz::x 0 {list pg_result $R(103) -list}
fz::x 0 {list pg_result $R(103) -clear}
fz::x 8 {list eval [S {while {[set fzr [pg_getresult @C17@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_on_connection_loss $C(16) [S {pg_exec @C16@ {SELECT 1 AS a, 'x' AS b, NULL AS c}}]}
fz::x 0 {list pg_exec $C(16) {SELECT pg_terminate_backend(pg_backend_pid())}} R 109
fz::x 0 {list pg_getresult $C(17)} R 110
fz::x 3 {list pg_exec_params $V(file) {SELECT $1::int4 AS i, $2::text AS t, $3::bytea AS b} {} T 23 2147483648 -1} R 111
fz::x 0 {list pg_sendquery $C(17) {CREATE TEMP }}
fz::x 8 {list pg_execute -array fzarr -oid fzoid $C(17) {SELECT 1 WHERE false} [S {catch {pg_result_callback @C17@ {catch {while {[set fzr [pg_getresult @C17@]] ne {}} {pg_result $fzr -clear}}; catch {pg_exec @C17@ {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}}; pg_isbusy @C17@}}; set ::fzx 1}]}
fz::x 8 {list pg_select $C(17) {SELECT NULL::int AS n, ''::text AS e} fzrow set}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_unescape_bytea abc}
fz::x 0 {list fzsvc 5}
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_sendquery $C(17) {SELECT 1; COPY fz_t FROM STDIN}}
fz::x 0 {list pg_result_callback $C(17) [S {pg_sendquery @C17@ {SET bytea_output = 'hex'}}]}
fz::x 0 {list pg_exec $C(16) {SELECT 1}} R 112
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_escape_identifier $C(17) {[}}
fz::x 1 {list pg_conndefaults}
fz::x 8 {list pg_unescape_bytea \\}
fz::x 0 {list pg_lo_tell64 $C(16) 100}
fz::x 9 {list pg_connect -Conninfo x} C 21
fz::x 9 {list pg_backend_pid $C(21)} P 21
fz::x 9 {list eval [S {pg_result [pg_exec @C21@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list pg_notice_handler $C(17) {}}
fz::x 8 {list pg_exec $C(17) {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}} R 113
fz::x 8 {list pg_exec $C(17) {SELECT $1 AS v} [bad nulbyte] true it's} R 114
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_notice_handler $C(17) [S {apply {args {pg_exec @C17@ {NOTIFY fz12p25634_a, 'from script'}; while {[set fzr [pg_getresult @C17@]] ne {}} {pg_result $fzr -clear}; catch {set ::fzx 1}}}}]}
fz::x 8 {list pg_sendquery $C(17) {DO $$BEGIN RAISE NOTICE 'async'; PERFORM pg_sleep(0.01); RAISE NOTICE 'again'; END$$}}
fz::x 8 {list eval [S {pg_result [pg_exec @C17@ BEGIN] -clear}]}
fz::x 8 {list pg_execute -array fzarr $C(17) {INSERT INTO fz_t VALUES (1, 'one', NULL)} {}}
fz::x 0 {list fz::newkid 12 1}
fz::x 0 {list fzsvc 5}
fz::x 9 {list pg_describe_prepared $R(85) nosuch} R 115
fz::x 0 {list pg_describe_prepared $C(16) fzr} R 116
fz::x 0 {list interp transfer $I(8) $C(17) $I(12)}
fz::x 1 {list pg_exec $C(13)} R 117
fz::x 8 {list pg_exec $C(17) {COPY fz_nosuch FROM STDIN}} R 118
fz::x 12 {list pg_notice_handler $C(17) [S {apply {args {catch {pg_result @R110@ -clear}; catch {set ::fzx 1}; catch {fzsvc 5}}}}]}
fz::x 0 {list fzsvc 5}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_lo_lseek $C(13) { 1} 4294967296 SEEK_ENDX}
fz::x 0 {list fzsvc 5}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_lo_tell64 $C(13) $F(7)}
fz::x 3 {list pg_lo_creat [near $C(15) 15] ||} O 42
fz::x 8 {list gets -2147483648}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_listen -pid $C(16) {"fz12p25634_""q"} [S {if {[incr ::fzruns] > 20} return; pg_result_callback @C16@ {catch {pg_getresult @C16@}; continue; catch {pg_getresult @C16@}}; catch {pg_exec @C16@ BEGIN}; catch {pg_exec @C16@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY fz12p25634_a}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_listen $C(16) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; continue}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_describe_prepared $C(16)} R 119
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_unescape_bytea {\x00ff}}
fz::x 9 {list gets [near $C(12) 46] fzline}
fz::x 0 {list pg_exec_params $C(16) {SELECT $1::int + 1 AS v} \{ B {}} R 120
fz::x 0 {list fz::newkid 13 1}
fz::x 0 {list interp share $I(0) $C(16) $I(13)}
fz::x 13 {list pg_transaction_status $C(16)}
fz::x 13 {list pg_sendquery $C(16) {TABLE fz_t}}
fz::x 13 {list pg_exec $C(16) {COPY fz_t (a, b) FROM STDIN}} R 121
fz::x 12 {list pg_lo_lseek64 $C(17) $F(1) 2 {} 1e3 1a}
fz::x 0 {list fzsvc 0}
fz::x 1 {list pg_connect -connlist [connlist]} C 22
fz::x 1 {list pg_backend_pid $C(22)} P 22
fz::x 1 {list eval [S {pg_result [pg_exec @C22@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 13 {list chan configure $C(16) -buffersize 1000000 1024}
fz::x 13 {list pg_result_callback $C(16) [S {catch {pg_listen @C16@ fz12p25634_ż {if {[incr ::fzruns] > 20} return; fzkill 0; catch continue}}; catch {pg_exec @C16@ {SELECT pg_terminate_backend(pg_backend_pid())}}; pg_listen @C16@ fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll}] pgsql0 {}}
fz::x 13 {list read $C(16) 65536}
fz::x 13 {list pg_listen [near $C(7) 55] {"fz12p25634_""q"}}
fz::x 13 {list chan pending output $C(16)}
fz::x 11 {list pg_transaction_status file0}
fz::x 0 {list pg_lo_export $C(16) $O(13) [file join $T out2]}
fz::x 0 {list pg_sendquery_params $C(16) {SELECT $1 AS v} {} {} {} [bad over] true}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_listen $C(16) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; catch {pg_result_callback @C16@ {catch {fzsvc 5}; catch {error fzboom}}}; catch {pg_exec @C16@ {NOTIFY fz12p25634_a, 'from script'}}; set ::fzx 1}]}
fz::x 1 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432] -tty x} C 23
fz::x 1 {list pg_backend_pid $C(23)} P 23
fz::x 1 {list eval [S {pg_result [pg_exec @C23@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 13 {list pg_sendquery $C(16) {SELECT 1}}
fz::x 0 {list puts $C(16) -9223372036854775809}
fz::x 12 {list pg_escape_literal $C(17) {\.} [blob inv 8192]}
fz::x 13 {list puts -nonewline $C(16) "\u005c.\u000a"}
fz::x 8 {list chan configure $C(13) -buffering none}
fz::x 0 {list puts -nonewline BINARY "5\u0009end\u000a\u005c.\u000a"}
fz::x 0 {list pg_parameter_status $C(16) {}}
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_lo_open $V(filer) 4294967296} F 21
fz::x 13 {list chan configure $C(16) -buffering line}
fz::x 13 {list close $V(file) write}
fz::x 12 {list pg_sendquery $C(17) {SELECT NULL::int AS n, ''::text AS e} {'; SELECT 1; --}}
fz::x 13 {list pg_result $R(121) -clear a\"b [blob inv 8192]}
fz::x 13 {list pg_result $R(119) -stat}
fz::x 13 {list pg_select $C(16) {SELECT 1 AS a, 2 AS a} fzrow [S {pg_notice_handler @C16@ {}}]}
fz::x 13 {list pg_result $R(121) -cmdTuples}
fz::x 1 {list pg_isbusy -9223372036854775809}
fz::x 13 {list pg_select $C(16) "SELECT '\u017c\u00f3\u0142w' AS t," fzrow [S {pg_exec @C16@ {NOTIFY fz12p25634_a, 'from script'}}]}
fz::x 13 {list pg_disconnect $C(16)}
fz::x 13 {list pg_result $R(121) -clear}
fz::x 1 {list pg_isbusy "\u20ac\u0000"}
fz::x 0 {list fzsvc 0}
fz::x 13 {list pg_connect -conninfo $CI} C 24
fz::x 13 {list pg_backend_pid $C(24)} P 24
fz::x 13 {list eval [S {pg_result [pg_exec @C24@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 1 {list pg_notice_handler [near $C(17) 60]}
fz::x 13 {list pg_lo_creat 1 INV_READ|INV_READ} O 44
fz::x 13 {list pg_sendquery $V(file) {COPY fz_t FROM STDIN}}
fz::x 0 {list pg_parameter_status}
fz::x 8 {list pg_describe_prepared $V(filer) fzr \\ 18446744073709551616} R 125
fz::x 0 {list pg_lo_write $C(16) 1 %s%n 1000}
fz::x 0 {list pg_connect -conninfo $CI} C 25
fz::x 0 {list pg_backend_pid $C(25)} P 25
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 13 {list pg_encrypt_password it's a}
fz::x 8 {list pg_escape_string \\}
fz::x 0 {list pg_lo_creat $C(16) 340282366920938463463374607431768211456} O 45
fz::x 9 {list pg_sendquery $V(file) "SELECT 1; SELECT pg_sleep(0.01)\u0000" 2000-01-01}
fz::x 1 {list eof $R(34)}
fz::x 13 {list pg_notice_handler $V(filer) [S {apply {args {catch {pg_result @R2@ -clear}; catch {pg_disconnect @C@}; catch {pg_sendquery @C@ {TABLE fz_t}}}}}]}
fz::x 13 {list pg_escape_string [near $C(13) 33] {;}}
fz::x 1 {list pg_conndefaults}
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ BEGIN] -clear}]}
fz::x 0 {list pg_lo_creat $C(25) INV_READ|INV_WRITE} O 46
fz::x 0 {list pg_lo_open $C(25) $O(46) rw} F 22
fz::x 0 {list pg_lo_write $C(25) $F(22) "\u017c\u00f3\u0142w" 1048576}
fz::x 0 {list pg_lo_open $C(25) $O(15) w} F 23
fz::x 0 {list pg_lo_write $C(25) $F(22) "\u017c\u00f3\u0142w" 3}
fz::x 0 {list pg_lo_tell64 $C(25) $F(22)}
fz::x 0 {list pg_lo_tell $C(25) $F(22)}
fz::x 0 {list pg_listen $C(25) {"fz12p25634_""q"} [S {if {[incr ::fzruns] > 20} return; pg_cancelrequest @C25@; pg_exec @C25@ {NOTIFY fz12p25634_a, 'from script'}}]}
fz::x 0 {list pg_select $C(25) {SELECT 1 AS a, 2 AS a} fzrow [S {catch {while {[set fzr [pg_getresult @C25@]] ne {}} {pg_result $fzr -clear}}; catch {pg_disconnect @C25@}; catch {pg_cancelrequest @C25@}}]}
fz::x 0 {list pg_lo_tell64 $C(25) $F(22)}
fz::x 0 {list pg_getresult $C(16) {;}} R 126
fz::x 0 {list pg_disconnect $C(16) {} "a\u0000b"}
fz::x 0 {list pg_select $C(25) {SELECT NULL::int AS n, ''::text AS e} fzrow [S {pg_listen @C25@ fz12p25634_a; error fzboom}]}
fz::x 0 {list pg_lo_close $C(25) $F(22)}
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ COMMIT] -clear}]}
fz::x 12 {list pg_connect -conninfo $CI} C 26
fz::x 12 {list pg_backend_pid $C(26)} P 26
fz::x 12 {list eval [S {pg_result [pg_exec @C26@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 12 {list pg_disconnect $C(17) {;} a\"b}
fz::x 12 {list pg_result_callback}
fz::x 12 {list pg_exec $C(17) {COPY fz_t (a, b) FROM STDIN}} R 127
fz::x 12 {list pg_isbusy $C(17)}
fz::x 12 {list close $C(17)}
fz::x 12 {list pg_isbusy $C(17)}
fz::x 12 {list chan configure $C(17) -buffering none}
fz::x 12 {list pg_listen $C(17) fz12p25634_a {set ::fzx 1}}
fz::x 12 {list puts $C(17) {\.}}
fz::x 12 {list pg_result $R(127) -error}
fz::x 12 {list pg_result $R(127) -clear}
fz::x 12 {list pg_parameter_status sock0 standard_conforming_strings}
fz::x 12 {list pg_conndefaults}
fz::x 0 {list fzsvc 2}
fz::x 12 {list pg_lo_tell [near $C(1) 91] $F(4) pgsql0.0}
fz::x 13 {list pg_backend_pid}
fz::x 13 {list pg_lo_truncate $V(file) 2 8192}
fz::x 12 {list pg_select [near $C(17) 31] {SELECT g AS n FROM generate_series(1, 5) g} fzrow [S {catch {fzsvc 1}; catch {pg_result_callback @C@ {catch return; pg_exec @C@ {NOTIFY fz12p25634_a, 'from script'}}}; catch {pg_blocking @C@ 0}}]}
fz::x 8 {list pg_exec $C(13) {COPY fz_t FROM STDIN (FORMAT csv)}} R 137
fz::x 8 {list pg_server_version $C(13)}
fz::x 3 {list gets $C(26)}
fz::x 8 {list pg_sendquery $C(13) {COPY fz_t FROM STDIN; SELECT 1}}
fz::x 0 {list fzsvc 5}
fz::x 8 {list pg_getresult $C(13)} R 139
fz::x 0 {list fzsvc 10}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_blocking $C(13) 1}
fz::x 8 {list pg_server_version $C(13)}
fz::x 8 {list pg_connect -conninfo $CI} C 27
fz::x 8 {list pg_backend_pid $C(27)} P 27
fz::x 8 {list eval [S {pg_result [pg_exec @C27@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list close $C(13) read}
fz::x 8 {list eval [S {while {[set fzr [pg_getresult @C13@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 8 {list puts $C(13) [bad ff]}
fz::x 8 {list pg_unescape_bytea {\x}}
fz::x 8 {list pg_sendquery_prepared $C(13) nosuch 0 {T B} [bad trunc] 1}
fz::x 11 {list pg_disconnect $C(15)}
fz::x 8 {list pg_exec $C(13) {COPY fz_t TO STDOUT}} R 141
fz::x 8 {list puts $C(13) "1\u0009x\u0009\u005c\u005cx00"}
fz::x 8 {list pg_transaction_status $C(13)}
fz::x 8 {list pg_listen $V(file) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; pg_exec @C13@ {NOTIFY fz12p25634_a, 'from script'}}]}
fz::x 8 {list pg_disconnect $C(13)}
fz::x 8 {list pg_exec_params [near $C(9) 67] {INSERT INTO fz_t VALUES ($1, $2, $3)} B {{}{}} 17 2147483648} R 145
fz::x 8 {list pg_listen $C(13) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; catch {pg_exec @C13@ {SELECT 'unterminated}}; pg_listen @C13@ fz12p25634_a {if {[incr ::fzruns] > 20} return; error fzboom}; catch {pg_result_callback @C13@ {pg_exec @C13@ {NOTIFY fz12p25634_a, 'from script'}; pg_isbusy @C13@}}}]}
fz::x 8 {list eval [S {pg_result [pg_exec @C13@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 9 {list pg_unescape_bytea {\001\002}}
fz::x 8 {list fcopy $C(13) $V(file) -size 100}
fz::x 8 {list pg_result $R(137) -error}
fz::x 0 {list fzsvc 2}
fz::x 0 {list fzsvc 5}
fz::x 8 {list pg_sendquery pgsql0 {COPY fz_nosuch FROM STDIN} {a b}}
fz::x 0 {list fzsvc 1}
fz::x 8 {list eval [S {pg_result [pg_exec @C13@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 8 {list pg_isbusy}
fz::x 12 {list pg_parameter_status 1.5 nosuch}
fz::x 8 {list pg_connect -conninfo $CI} C 28
fz::x 8 {list pg_backend_pid $C(28)} P 28
fz::x 8 {list eval [S {pg_result [pg_exec @C28@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list gets $C(13) fzline}
fz::x 8 {list pg_result $R(137) -clear}
fz::x 8 {list pg_lo_close $V(file) $F(14)}
fz::x 8 {list gets $C(13) fzline}
fz::x 8 {list gets $C(13) }
fz::x 8 {list pg_result $R(141) -error}
fz::x 8 {list pg_disconnect rw}
fz::x 8 {list pg_result $R(141) -clear}
fz::x 0 {list pg_sendquery $C(16) {SELECT 1; COPY fz_t TO STDOUT; SELECT 2}}
fz::x 12 {list pg_sendquery $C(24) {DO $$BEGIN RAISE WARNING 'fz warning'; END$$} {\x00ff}}
fz::x 8 {list gets pgsql0}
fz::x 13 {list pg_lo_close nosuch $F(12)}
fz::x 9 {list pg_lo_write [near $C(19) 26] $F(23)}
fz::x 9 {list pg_lo_read stdout 100 {a b} -99999999999999999999999}
fz::x 8 {list pg_parameter_status $V(file) client_encoding}
fz::x 0 {list fzsvc 1}
fz::x 0 {list interp share $I(0) $C(16) $I(8)}
fz::x 8 {list pg_encrypt_password [blob nul 8192] "\u000d\u000a"}
fz::x 8 {list pg_result_callback $C(16) [S {catch {pg_listen @C16@ fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll {if {[incr ::fzruns] > 20} return; pg_lo_creat @C16@ INV_READ}}; catch {pg_execute @C16@ {SELECT count(*) AS n FROM fz_t} {pg_exec @C16@ {DO $$BEGIN RAISE NOTICE 'inner'; END$$}}}}]}
fz::x 0 {list fzsvc 0}
fz::x 1 {list pg_backend_pid $C(18)}
fz::x 8 {list puts $C(16) "1\u0009x\u0009\u005c\u005cx00"}
fz::x 12 {list pg_isbusy $R(78)}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_lo_tell $C(16) 100}
fz::x 0 {list pg_disconnect $C(3)}
fz::x 8 {list pg_exec $C(16) {SELECT $1::bytea AS b}} R 146
fz::x 8 {list pg_unescape_bytea {\x00ff00ff} INV_READ nan}
fz::x 0 {list pg_quote $C(16) \{}
fz::x 8 {list pg_listen $C(16) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; catch {fzsvc 0}; catch {set ::fzx 1}; catch {puts @C16@ {\.}}}]}
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_unescape_bytea \\}
fz::x 3 {list puts $C(2)}
fz::x 8 {list pg_unescape_bytea \\ 0 \{}
fz::x 13 {list read $C(10)}
fz::x 8 {list pg_cancelrequest}
fz::x 3 {list read $V(file)}
fz::x 3 {list pg_lo_tell64 $R(145) 1}
fz::x 8 {list pg_execute -array fzarr -oid fzoid $C(16) {SELECT 1 AS a, 'x' AS b, NULL AS c} [S {catch {pg_exec @C16@ {SELECT pg_terminate_backend(pg_backend_pid())}}; pg_exec @C16@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}]}
fz::x 8 {list pg_execute -oid fzoid $C(16) {SELECT 1 WHERE false} [S {pg_result [pg_exec @C16@ {SELECT a, b, c FROM fz_t ORDER BY a LIMIT 5}] -clear}]}
fz::x 8 {list pg_escape_bytea $C(16) "\u000d\u000a"}
fz::x 0 {list fzsvc 5}
fz::x 11 {list pg_listen file0 fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll [S {if {[incr ::fzruns] > 20} return; pg_select @C@ {SELECT decode('00ff', 'hex') AS b} fzrow {catch {pg_exec @C@ {SELECT pg_cancel_backend(pg_backend_pid())}}; catch {pg_sendquery @C@ {SELECT 1}}}; catch {lappend ::fzconns [pg_connect -conninfo postgresql://postgres@%2Ftmp%2Fkavrel-pg.j4QDvb%2Fsock:29392]}; catch {return -code 7}}]}
fz::x 9 {list pg_lo_read stderr $F(13) ::fzarr(y) 1}
fz::x 11 {list pg_result_callback $C(7) [S {catch {pg_exec @C@ {DO $$BEGIN RAISE NOTICE 'inner'; END$$}}; pg_result @R111@ -clear; catch {pg_exec @C@ {SELECT pg_terminate_backend(pg_backend_pid())}}}]}
fz::x 1 {list pg_getresult it's} R 147
fz::x 1 {list pg_lo_tell64}
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_lo_unlink $C(16) $O(27)}
fz::x 8 {list read $C(16)}
fz::x 8 {list gets $C(16) fzline}
fz::x 8 {list pg_server_version $C(16)}
fz::x 11 {list pg_lo_truncate64 [near $C(26) 98] $F(15) 1000}
fz::x 8 {list pg_result_callback $C(16) [S {catch {close @C16@}; pg_notice_handler @C16@ {apply {args {continue; catch {pg_result [pg_exec @C16@ {SELECT repeat('x', 1048576) AS big}] -clear}}}}; catch {pg_select @C16@ {SELECT 'a' AS ".tupno", 'b' AS ".headers"} fzrow {catch {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}; catch {pg_exec @C16@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}}}}]}
fz::x 12 {list pg_lo_open [near $C(10) 59] $O(48) ww} F 24
fz::x 1 {list pg_escape_bytea [near $C(15) 26] \\}
fz::x 8 {list pg_sendquery_params $C(16) {SELECT $1::text || $2::text AS c} T 0 4294967295 "\u017c" it's}
fz::x 0 {list pg_execute -array fzarr $C(16) {DISCARD ALL} [S {fzkill 0}]}
fz::x 0 {list pg_listen $C(16) fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll [S {if {[incr ::fzruns] > 20} return; set ::fzx 1; catch {pg_exec @C16@ {SELECT pg_terminate_backend(pg_backend_pid())}}; catch {pg_exec @C16@ {NOTIFY fz12p25634_a, 'from script'}}}]}
fz::x 0 {list pg_execute -array fzarr $C(16) {SELECT g AS "count(*)", g AS "a b" FROM generate_series(1, 3) g} [S {catch {pg_disconnect @C16@}; catch {pg_getresult @C16@}; pg_sendquery @C16@ {SELECT repeat('x', 1048576) AS big}}]}
fz::x 3 {list pg_connect -connlist [connlist]} C 29
fz::x 3 {list pg_backend_pid $C(29)} P 29
fz::x 3 {list eval [S {pg_result [pg_exec @C29@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 11 {list pg_disconnect $C(25)}
fz::x 11 {list gets stderr}
fz::x 0 {list fz::newkid 14 1}
fz::x 0 {list interp transfer $I(8) $C(16) $I(14)}
fz::x 14 {list pg_on_connection_loss $C(16) [S {set ::fzx 1}]}
fz::x 0 {list fzsvc 5}
fz::x 0 {list fz::killkid 14}
fz::x 0 {list fzsvc 0}
fz::x 8 {list chan configure pgsql 5 -eofchar {}}
fz::x 8 {list read "\u0009" -1}
fz::x 8 {list puts $V(filer) {\.}}
fz::x 0 {list fzsvc 5}
fz::x 13 {list pg_escape_literal $V(filer) {$x}}
fz::x 9 {list pg_exec $V(filer) {SELECT a, b, c FROM fz_t ORDER BY a LIMIT 5}} R 148
fz::x 0 {list pg_exec $C(16) {COPY fz_t TO STDOUT}} R 149
fz::x 0 {list gets $C(16) ::fzline}
fz::x 0 {list pg_sendquery $C(16) [string cat {TABLE fz_t -- } [bad c080]]}
fz::x 0 {list pg_lo_open $C(16) 99999999999999999999 ww} F 25
fz::x 8 {list pg_on_connection_loss it's [S {catch {pg_sendquery @C@ {SELECT NULL::int AS n, ''::text AS e}}; break}]}
fz::x 9 {list pg_disconnect $V(file)}
fz::x 0 {list pg_sendquery $C(16) {COPY (SELECT repeat('z', 100000)) TO STDOUT}}
fz::x 0 {list chan configure $C(16) -blocking 0}
fz::x 0 {list pg_sendquery $C(16) {SELECT * FROM fz_nosuch}}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_lo_read $C(16) 0 fzs 65536}
fz::x 0 {list read $C(16)}
fz::x 9 {list pg_lo_close stderr $F(14)}
fz::x 13 {list pg_lo_lseek stderr $F(4) 1 SEEK_}
fz::x 0 {list gets $C(16) }
fz::x 0 {list eval [S {pg_result [pg_exec @C16@ BEGIN] -clear}]}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_parameter_status $C(16) integer_datetimes}
fz::x 0 {list pg_lo_close $C(16) $F(10)}
fz::x 9 {list pg_listen -pi \} fz12p25634_a [S {if {[incr ::fzruns] > 20} return; pg_getresult @C@}]}
fz::x 0 {list pg_getresult $C(18)} R 150
fz::x 0 {list pg_select $C(16) {ROLLBACK TO nosuch} fzarr(x) [S {catch {pg_sendquery @C16@ {VALUES (1, 'a'), (2, 'b')}}; catch {set ::fzx 1}; catch {return -code 7}}]}
fz::x 0 {list pg_lo_creat $C(16) INV_WRITE} O 52
fz::x 0 {list pg_lo_open $C(16) $O(52) rw} F 26
fz::x 0 {list pg_result $R(149) -cmdTuples}
fz::x 0 {list pg_result $R(149) -clear}
fz::x 11 {list pg_result_callback stderr}
fz::x 11 {list pg_lo_truncate64 [near $C(23) 16] $F(25) 340282366920938463463374607431768211456}
fz::x 0 {list pg_lo_write $C(16) $F(26) [bad bytes] 8192}
fz::x 0 {list pg_lo_export $C(16) $O(52) [file join $T out2]}
fz::x 0 {list pg_lo_lseek64 $C(16) $F(26) 1 SEEK_CUR}
fz::x 0 {list pg_lo_close $C(16) $F(26)}
fz::x 9 {list pg_connect -connlist [connlist]} C 30
fz::x 9 {list pg_backend_pid $C(30)} P 30
fz::x 9 {list eval [S {pg_result [pg_exec @C30@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}] -status 2147483647}
fz::x 0 {list eval [S {pg_result [pg_exec @C16@ ROLLBACK] -clear}]}
fz::x 0 {list pg_lo_export $C(16) $O(52) [file join $T out1]}
fz::x 0 {list pg_escape_bytea [blob mb 8191]}
fz::x 0 {list pg_transaction_status $C(16)}
fz::x 3 {list pg_lo_tell64}
fz::x 11 {list pg_lo_creat  INV_READ|INV_WRITE} O 53
fz::x 0 {list interp transfer $I(0) $C(16) $I(8)}
fz::x 9 {list pg_conndefaults}
fz::x 12 {list pg_result pgsql5.0 -status}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_on_connection_loss}
fz::x 8 {list pg_encrypt_password {a b}}
fz::x 8 {list pg_listen $C(16) {"fz12p25634_""q"} [S {if {[incr ::fzruns] > 20} return; set ::fzx 1}]}
fz::x 8 {list pg_sendquery $C(16) {SELECT pg_sleep(0.02), 1 AS a}}
fz::x 8 {list pg_blocking $C(16) 1}
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 8 {list pg_result_callback $C(16) [S {pg_lo_creat @C16@ INV_READ}]}
fz::x 8 {list pg_lo_creat $C(16) INV_READ|INV_WRITE} O 54
fz::x 0 {list fzsvc 2}
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY fz12p25634_a}] -clear}]}
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 8 {list pg_sendquery_params $C(16) {SELECT $2 AS v} {} {} {} "\u0000" 1}
fz::x 8 {list pg_isbusy $C(16)}
fz::x 0 {list fzsvc 0}
fz::x 11 {list pg_result_callback $C(30) [S {catch break; while {[set fzr [pg_getresult @C@]] ne {}} {pg_result $fzr -clear}; catch {pg_cancelrequest @C@}}]}
fz::x 8 {list pg_listen -pid $C(16) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; fzsvc 5; catch {error fzboom}}]}
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 0 {list pg_lo_open "\u007f" 2147483648 w} F 27
fz::x 11 {list pg_sendquery $V(filer) "SELECT 1; COPY fz_t FROM STDIN\u0000" "\u017c"}
fz::x 0 {list pg_connect -conninfo $CI} C 31
fz::x 0 {list pg_backend_pid $C(31)} P 31
fz::x 0 {list eval [S {pg_result [pg_exec @C31@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list pg_notice_handler $C(16)}
fz::x 8 {list pg_connect -conninfo $CI} C 32
fz::x 8 {list pg_backend_pid 0xffffffff} P 32
fz::x 8 {list eval [S {pg_result [pg_exec @C32@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 8 {list pg_result_callback $C(16) [S {pg_on_connection_loss @C16@ {catch {for {set fzi 0} {$fzi < 130} {incr fzi} {pg_exec @C16@ {SELECT 1}}}; catch {pg_cancelrequest @C16@}; catch {pg_result @R86@ -clear}}}]}
fz::x 8 {list eval [S {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 12 {list chan pending input -0}
fz::x 8 {list pg_sendquery $C(16) {SELECT 1; SELECT pg_sleep(0.01); DO $$BEGIN RAISE EXCEPTION 'fz boom' USING DETAIL = 'd', HINT = 'h', ERRCODE = '22012'; END$$}}
fz::x 0 {list fzsvc 2}
fz::x 0 {list fzsvc 5}
fz::x 0 {list fzsvc 1}
fz::x 11 {list pg_backend_pid file0}
fz::x 8 {list pg_result_callback $C(16) [S {error fzboom}]}
fz::x 13 {list pg_lo_close [near $C(11) 91] $F(19)}
fz::x 8 {list pg_listen $C(16) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; pg_disconnect @C16@; catch {set ::fzx 1}; catch {set ::fzx 1}}]}
fz::x 8 {list pg_describe_cursor $C(16) {} "\ud83d" 340282366920938463463374607431768211456} R 151
fz::x 8 {list pg_escape_string $C(16) [blob nl 1]}
fz::x 8 {list pg_sendquery_params $C(16) {SELECT 1} {} {} {}}
fz::x 0 {list fzsvc 1}
fz::x 0 {list fzsvc 2}
fz::x 8 {list pg_cancelrequest $C(16)}
fz::x 8 {list pg_cancelrequest $C(16)}
fz::x 8 {list eval [S {while {[set fzr [pg_getresult @C16@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 8 {list pg_result_callback $C(16) [S {pg_execute @C16@ {SELECT count(*) AS n FROM fz_t} {error fzboom}; pg_cancelrequest @C16@}]}
fz::x 0 {list pg_quote $C(11) {{a} {b}}}
fz::x 3 {list pg_listen $C(30)}
fz::x 8 {list pg_on_connection_loss $C(16) [S {catch {error fzboom}; catch {error fzboom}}] B "\u000a"}
fz::x 8 {list pg_on_connection_loss $C(16) [S {error fzboom; catch {pg_disconnect @C16@}; catch {pg_exec @C16@ {UPDATE fz_t SET b = b || 'x'}}}]}
fz::x 8 {list pg_conndefaults}
fz::x 8 {list pg_describe_cursor $C(16) fzc} R 152
fz::x 8 {list pg_exec $C(16) {SELECT pg_terminate_backend(pg_backend_pid())}} R 153
fz::x 0 {list fzsvc 0}
fz::x 8 {list pg_escape_bytea $C(16) [bad over]}
fz::x 8 {list pg_notice_handler $C(16) [S {apply {args {pg_select @C16@ {SELECT 'a' AS ".tupno", 'b' AS ".headers"} fzrow {gets @C16@; catch {pg_sendquery @C16@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}}; catch {pg_cancelrequest @C16@}}; catch {gets @C16@}; catch {error fzboom}}}}]}
fz::x 0 {list fzsvc 1}
fz::x 9 {list pg_conndefaults}
fz::x 8 {list pg_exec $C(16) {DO $$BEGIN RAISE NOTICE 'fz notice'; END$$}} R 154
fz::x 8 {list pg_exec $C(16) {SELECT 1}} R 155
fz::x 8 {list eval [S {pg_result [pg_exec @C16@ BEGIN] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 3 {list pg_unescape_bytea {\x00ff} [blob bin 8192]}
fz::x 0 {list pg_select $C(1) {SELECT 'a' 'b'} {} [S {pg_result_callback @C1@ {set ::fzx 1}; update}]}
fz::x 0 {list pg_listen $C(31) fz12p25634_a [S {if {[incr ::fzruns] > 20} return; catch {gets @C31@}; catch {pg_sendquery @C31@ {SELECT * FROM fz_t}}; pg_notice_handler @C31@ {}}]}
fz::x 0 {list pg_escape_literal 0xffffffffffffffff %s%n}
fz::x 0 {list eval [S {pg_result [pg_exec @C31@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 8 {list pg_lo_creat $C(16) INV_WRITE} O 55
fz::x 0 {list fzsvc 5}
fz::x 0 {list fzsvc 5}
fz::x 11 {list pg_select stdin {SELECT * FROM fz_nosuch}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_sendquery_prepared $C(31) fzr {{a}b} a\\ {a b} 42}
fz::x 0 {list fz::killkid 0}
fz::x 8 {list pg_exec $C(16) {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}} R 156
fz::x 0 {list fzsvc 10}
fz::x 9 {list puts $R(132) "4\u0009cr\u000d"}
fz::x 0 {list pg_exec $C(31) {COPY fz_t FROM STDIN (FORMAT csv)}} R 157
fz::x 0 {list puts $C(31) {\.}}
fz::x 8 {list pg_lo_open $C(16) $O(55) rw} F 28
fz::x 0 {list eval [S {pg_result [pg_exec @C31@ {PREPARE fzp (int) AS SELECT $1 + 1 AS v}] -clear}]}
fz::x 0 {list pg_sendquery_prepared $C(31) fzq {} {} 1 abc}
fz::x 0 {list pg_sendquery_prepared $C(31) fzq {} {} 1}
fz::x 0 {list pg_lo_truncate $C(1) $F(18) 255}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C31@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list puts $C(25) garbage}
fz::x 8 {list pg_lo_tell $C(16) $F(28)}
fz::x 9 {list pg_unescape_bytea {\xzz}}
fz::x 0 {list chan configure $C(31) -encoding shiftjis}
fz::x 8 {list pg_lo_lseek $C(16) $F(28) 0 SEEK_END}
fz::x 0 {list gets nosuch}
fz::x 8 {list pg_lo_write $C(16) $F(28) [blob bin 8192] -1}
fz::x 8 {list pg_lo_tell64 $C(16) $F(28)}
fz::x 8 {list pg_backend_pid}
fz::x 0 {list fz::killkid 8}
fz::x 0 {list puts $C(31) {\.}}
fz::x 0 {list pg_server_version $C(31)}
fz::x 0 {list pg_result $R(157) -cmdTuples}
fz::x 0 {list pg_result $R(157) -clear}
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ {PREPARE fzr AS SELECT * FROM fz_t}] -clear}]}
fz::x 0 {list fz::newkid 15 1}
fz::x 0 {list interp share $I(0) $C(25) $I(15)}
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ BEGIN] -clear}]}
fz::x 15 {list pg_exec $C(25) {SELECT pg_cancel_backend(pg_backend_pid())}}
fz::x 0 {list pg_lo_creat $C(25) INV_READ|INV_WRITE} O 56
fz::x 0 {list fzsvc 1}
fz::x 15 {list pg_sendquery $C(25) {SELECT 'a' AS ".tupno", 'b' AS ".headers"}}
fz::x 0 {list pg_lo_open $C(25) $O(56) rw} F 29
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_describe_prepared $C(25) fzq} R 158
fz::x 0 {list pg_describe_cursor $C(25) nosuch} R 159
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ {DECLARE fzc CURSOR WITH HOLD FOR SELECT g FROM generate_series(1, 10) g}] -clear}]}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C25@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_exec_prepared $C(25) fzq T B 1 abc} R 160
fz::x 0 {list pg_exec_prepared $C(25) fzr B T 1} R 161
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C25@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_lo_lseek64 $C(25) $F(29) 4294967296 SEEK_SET}
fz::x 0 {list pg_exec $C(25) {COPY fz_t (a, b) FROM STDIN}} R 162
fz::x 0 {list puts -nonewline $C(25) "5\u0009end\u000a\u005c.\u000a"}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_lo_export $C(25) $O(56) [file join $T in_small]}
fz::x 0 {list pg_lo_write $C(25) $F(29) [blob mb 1000] 100}
fz::x 0 {list pg_lo_close $C(25) $F(29)}
fz::x 0 {list eval [S {pg_result [pg_exec @C25@ COMMIT] -clear}]}
fz::x 0 {list pg_exec} R 163
fz::x 1 {list pg_escape_string pgsql 5 "\u000a"}
fz::x 0 {list pg_lo_export $C(25) $O(56) [file join $T out2]}
fz::x 0 {list pg_sendquery_params $C(25) {SELECT $1::bytea AS b} {} {} {} 1.5}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 1}
fz::x 3 {list pg_server_version $C(11)}
fz::x 0 {list pg_result_callback $C(25) [S {error fzboom; catch {pg_isbusy @C25@}}]}
fz::x 9 {list pg_isbusy stdin}
fz::x 0 {list pg_disconnect $C(1)}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ BEGIN] -clear}]}
fz::x 11 {list pg_unescape_bytea {}}
fz::x 0 {list pg_lo_creat $C(1) INV_READ|INV_WRITE} O 57
fz::x 15 {list pg_lo_read $C(1) $F(19) ::fzv -1 [blob nl 1000] -4294967296}
fz::x 0 {list chan configure $C(25) -blocking 0}
fz::x 15 {list pg_getresult -9223372036854775808} R 164
fz::x 9 {list pg_lo_open pgsql 5 99999999999999999999 W} F 30
fz::x 15 {list pg_sendquery_params $C(1) {SELECT 1} {} {} {} NULL it's}
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_lo_open $C(1) $O(57) w} F 31
fz::x 0 {list pg_lo_tell64 $C(1) $F(31)}
fz::x 15 {list read $C(25)}
fz::x 0 {list puts $C(25) 1,a,}
fz::x 0 {list puts $C(25) {\.}}
fz::x 15 {list pg_escape_string $C(1) {'; SELECT 1; --}}
fz::x 0 {list pg_result $R(162) -cmdTuples}
fz::x 9 {list pg_backend_pid [near $C(21) 37]}
fz::x 0 {list pg_lo_close $C(1) $F(31)}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ ROLLBACK] -clear}]}
fz::x 0 {list pg_escape_identifier [blob inv 8192] [bad over]}
fz::x 0 {list puts [near $C(15) 72] {\.}}
fz::x 0 {list pg_result $R(162) -clear}
fz::x 15 {list pg_on_connection_loss $C(25) [S {fzkill 11}]}
fz::x 15 {list pg_lo_unlink $C(25) $O(29)}
fz::x 12 {list pg_connect -conninfo [ci dbname=fz_nosuch_db]} C 33
fz::x 12 {list pg_backend_pid $C(33)} P 33
fz::x 12 {list eval [S {pg_result [pg_exec @C33@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 15 {list pg_notice_handler $C(5) [S {apply {args {pg_result_callback @C5@ {pg_sendquery @C5@ {RESET client_encoding}; pg_getresult @C5@; catch {pg_exec @C5@ {DO $$BEGIN RAISE NOTICE 'inner'; END$$}}}; catch {pg_getresult @C5@}}}}]}
fz::x 15 {list pg_sendquery $C(5) {DO $$BEGIN RAISE NOTICE 'async'; PERFORM pg_sleep(0.01); RAISE NOTICE 'again'; END$$}}
fz::x 0 {list fzsvc 0}
fz::x 15 {list eval [S {pg_result [pg_exec @C5@ BEGIN] -clear}]}
fz::x 15 {list pg_exec $C(5) {DO $$BEGIN RAISE WARNING 'w'; RAISE EXCEPTION 'e'; END$$}} R 165
fz::x 1 {list pg_lo_close $R(49) $F(6)}
fz::x 15 {list pg_exec_params $C(5) {SELECT $1::text || $2::text AS c} {{} B} {T B} {23 25 17} -1 abc NULL} R 166
fz::x 15 {list pg_lo_creat $C(5) INV_WRITE} O 58
fz::x 0 {list fzsvc 2}
fz::x 15 {list pg_sendquery $C(5) {DO $$BEGIN RAISE NOTICE 'one'; END$$; DO $$BEGIN RAISE NOTICE 'two'; END$$}}
fz::x 12 {list pg_result_callback $C(31) {}}
fz::x 15 {list pg_lo_open $C(5) $O(58) r} F 32
fz::x 15 {list pg_isbusy $C(5)}
fz::x 15 {list pg_exec $C(25) {SELECT pg_terminate_backend(pg_backend_pid())}} R 167
fz::x 0 {list fzsvc 2}
fz::x 15 {list pg_sendquery_prepared $C(5) fzc {} B {}}
fz::x 15 {list pg_sendquery $C(5) {UPDATE fz_t SET b = b || 'x'}}
fz::x 0 {list fzsvc 5}
fz::x 15 {list pg_exec $C(25) {SELECT 1}} R 168
fz::x 1 {list pg_sendquery_prepared -pid "fzp\u0000" {} T 2147483648 it's}
fz::x 15 {list pg_lo_close $C(5) $F(32)}
fz::x 15 {list eval [S {pg_result [pg_exec @C5@ COMMIT] -clear}]}
fz::x 15 {list pg_lo_unlink $C(5) $O(58)}
fz::x 15 {list pg_unescape_bytea {\\}}
fz::x 0 {list fz::newkid 16 0}
fz::x 13 {list pg_getresult %s%n} R 169
fz::x 9 {list pg_unescape_bytea {\x00\x01}}
fz::x 15 {list pg_exec $C(5) {COPY fz_t FROM STDIN (FORMAT csv)}} R 170
fz::x 0 {list interp transfer $I(15) $C(5) $I(16)}
fz::x 15 {list chan configure $C(5) -translation crlf}
fz::x 15 {list pg_notice_handler $C(5) [S {apply {args {pg_result_callback @C5@ {catch {pg_exec @C5@ {NOTIFY fz12p25634_a, 'from script'}}; catch {pg_exec @C5@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}; catch continue}}}}]}
fz::x 15 {list puts $C(5) "2\u0009\u005cN\u0009\u005cN"}
fz::x 15 {list chan configure $C(5) -buffersize 1}
fz::x 9 {list pg_lo_lseek $V(filer) $F(2) 100 SEEK_}
fz::x 15 {list puts $C(5) {\.}}
fz::x 15 {list pg_lo_lseek $C(9) $F(3) -1 {}}
fz::x 16 {list pg_listen $C(5) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; pg_getresult @C5@; fzsvc 5; catch {pg_listen @C5@ fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll {if {[incr ::fzruns] > 20} return; pg_sendquery @C5@ {SHOW client_encoding}}}}]}
fz::x 0 {list fzsvc 0}
fz::x 1 {list pg_conndefaults}
fz::x 15 {list pg_disconnect $C(5)}
fz::x 15 {list pg_result $R(170) -error}
fz::x 15 {list pg_result $R(170) -clear}
fz::x 1 {list pg_connect -conninfo $CI} C 34
fz::x 1 {list pg_backend_pid $C(34)} P 34
fz::x 1 {list eval [S {pg_result [pg_exec @C34@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 15 {list pg_exec $C(5) {DO $$BEGIN RAISE WARNING 'w'; RAISE EXCEPTION 'e'; END$$}} R 171
fz::x 0 {list fzsvc 1}
fz::x 16 {list chan configure $C(5) -blocking 1}
fz::x 0 {list fz::killkid 16}
fz::x 0 {list fzsvc 10}
fz::x 12 {list chan configure $C(22) -buffering full}
fz::x 3 {list read $V(file) 1}
fz::x 15 {list eval [S {while {[set fzr [pg_getresult @C5@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 9 {list pg_sendquery_prepared $R(41) "fzp\u0000" {{}{}} {B T T} "\u20ac\u0000" {}}
fz::x 0 {list fzsvc 2}
fz::x 1 {list gets pgsql-1 fzline}
fz::x 1 {list read $C(20)}
fz::x 3 {list gets $C(4) [bad emptyb] [bad over]}
fz::x 11 {list read {}}
fz::x 9 {list pg_listen file0 FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; catch {fzsvc 1}; catch {pg_disconnect @C@}; pg_getresult @C@}]}
fz::x 3 {list pg_connect -Conninfo x} C 35
fz::x 3 {list pg_backend_pid $C(35)} P 35
fz::x 3 {list eval [S {pg_result [pg_exec @C35@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 15 {list pg_lo_truncate stdout}
fz::x 13 {list pg_connect -conninfo [ci connect_timeout=3 application_name=kavrel-fuzz]} C 36
fz::x 13 {list pg_backend_pid $C(36)} P 36
fz::x 13 {list eval [S {pg_result [pg_exec @C36@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 12 {list puts $V(filer) {\.}}
fz::x 15 {list pg_connect -connlist [connlist]} C 37
fz::x 15 {list pg_backend_pid $C(37)} P 37
fz::x 15 {list eval [S {pg_result [pg_exec @C37@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 11 {list pg_getresult stdin} R 172
fz::x 15 {list pg_lo_lseek64 [near $C(29) 5] $F(11) 5 SEEK_ENDX}
fz::x 3 {list puts [near $C(25) 95] [bad ff] 1a}
fz::x 1 {list pg_notice_handler $C(9) [S {apply {args {pg_getresult @C@}}}]}
fz::x 3 {list pg_describe_cursor stderr nosuch} R 173
fz::x 11 {list pg_exec $C(7) {COPY fz_t TO STDOUT; COPY fz_t TO STDOUT}} R 174
fz::x 11 {list pg_listen -pi $C(26) {fz12p25634_a b}}
fz::x 12 {list pg_connect -conninfo $CI} C 38
fz::x 12 {list pg_backend_pid $C(38)} P 38
fz::x 12 {list eval [S {pg_result [pg_exec @C38@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 9 {list pg_escape_string [bad over]}
fz::x 11 {list pg_lo_lseek64 [near $C(11) 10] $F(4) 0x10 SEEK_SET [blob x 8192]}
fz::x 3 {list pg_connect -connlist [connlist]} C 39
fz::x 3 {list pg_backend_pid $C(39)} P 39
fz::x 3 {list eval [S {pg_result [pg_exec @C39@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 3 {list pg_select $C(32) {SELECT g AS n FROM generate_series(1, 5) g} fzrow}
fz::x 9 {list pg_connect -conninfo [ci user=fz_nosuch_user]} C 40
fz::x 9 {list pg_backend_pid $C(40)} P 40
fz::x 9 {list eval [S {pg_result [pg_exec @C40@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 9 {list pg_connect -conninfo $CI} C 41
fz::x 9 {list pg_backend_pid} P 41
fz::x 9 {list eval [S {pg_result [pg_exec @C41@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 13 {list pg_result [nearres $R(163) 76] -dic}
fz::x 0 {list pg_exec $V(filer) {SELECT pg_notify('fz12p25634_a', '')}} R 175
fz::x 9 {list pg_connect -conninfo $CI} C 42
fz::x 9 {list pg_backend_pid $C(42)} P 42
fz::x 9 {list eval [S {pg_result [pg_exec @C42@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 9 {list pg_disconnect pgsql 5}
fz::x 9 {list pg_lo_creat pgsql} O 59
fz::x 0 {list pg_connect -conninfo [ci sslmode=disable sslrootcert=[file join $T root] sslcrl=[file join $T crl]]} C 43
fz::x 0 {list pg_backend_pid $C(43)} P 43
fz::x 0 {list eval [S {pg_result [pg_exec @C43@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 3 {list pg_execute -array fzoid sock0 {COPY fz_t (a, b) FROM STDIN} [S {catch {error fzboom}; catch {set ::fzx 1}; catch {pg_exec @C@ {TRUNCATE fz_t}}}]}
fz::x 0 {list interp transfer $I(0) $C(31) $I(11)}
fz::x 11 {list pg_on_connection_loss $C(1) [S {fzkill 1; pg_cancelrequest @C1@}]}
fz::x 12 {list pg_conndefaults}
fz::x 11 {list pg_sendquery $C(43) COMMIT}
fz::x 0 {list fzsvc 5}
fz::x 0 {list fzsvc 0}
fz::x 11 {list pg_getresult $C(43)} R 176
fz::x 11 {list pg_getresult $C(43)} R 177
fz::x 11 {list pg_exec $C(43) {COPY fz_t FROM STDIN; SELECT 1}} R 178
fz::x 11 {list pg_result_callback $C(43) [S {pg_cancelrequest @C43@; catch {fzsvc 1}}]}
fz::x 11 {list eval [S {while {[set fzr [pg_getresult @C43@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 5}
fz::x 11 {list close $C(43)}
fz::x 12 {list pg_escape_bytea "\u0000"}
fz::x 11 {list pg_backend_pid 9223372036854775808}
fz::x 11 {list pg_connect -connlist {host /nonexistent-fz}} C 44
fz::x 11 {list pg_backend_pid $C(44)} P 44
fz::x 11 {list eval [S {pg_result [pg_exec @C44@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 1 {list pg_lo_open $R(77)} F 33
fz::x 11 {list pg_result $R(178) -error}
fz::x 11 {list pg_describe_prepared} R 179
fz::x 13 {list pg_lo_open $R(40) $O(10) ww 0} F 34
fz::x 11 {list pg_transaction_status stdout}
fz::x 11 {list pg_result $R(178) -clear}
fz::x 0 {list pg_quote "\u000d\u000a"}
fz::x 0 {list fzsvc 0}
fz::x 11 {list pg_lo_tell $C(29) 1.5 { } 2}
fz::x 0 {list fzsvc 0}
fz::x 12 {list pg_blocking $C(33) yes -99999999999999999999999}
fz::x 11 {list pg_connect -conninfo $CI} C 45
fz::x 11 {list pg_backend_pid $C(45)} P 45
fz::x 11 {list eval [S {pg_result [pg_exec @C45@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 11 {list pg_lo_lseek64 $V(filer) $F(7) [bad trunc] {}}
fz::x 11 {list pg_escape_bytea $C(39) [blob mb 8192]}
fz::x 11 {list pg_lo_read $V(file) $F(13) {} -1}
fz::x 11 {list pg_lo_creat stdin |INV_READ|} O 60
fz::x 15 {list pg_result pgsql0.0 -getnull}
fz::x 3 {list pg_exec_prepared file0 fzc 1 {{}{}}} R 180
fz::x 1 {list pg_transaction_status [near $C(8) 42]}
fz::x 11 {list pg_sendquery_params $R(176) {COPY fz_t TO STDOUT} {{} B} {{} B} 99999999999 it's {a b}}
fz::x 12 {list pg_encrypt_password [bad surr] {$x}}
fz::x 11 {list pg_exec_prepared $V(filer) fzq text B} R 181
fz::x 0 {list pg_connect -conninfo $CI} C 46
fz::x 0 {list pg_backend_pid $C(46)} P 46
fz::x 0 {list eval [S {pg_result [pg_exec @C46@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 11 {list pg_describe_cursor [near $C(34) 68] fzc2} R 182
fz::x 11 {list pg_lo_lseek [near $C(41) 38] -1 3 0}
fz::x 1 {list puts $C(23) {\.}}
fz::x 15 {list puts -nonewline $C(22) "1\u0009x"}
fz::x 3 {list pg_server_version [near $C(23) 25]}
fz::x 3 {list pg_connect -conninfo [ci connect_timeout=3 application_name=kavrel-fuzz]} C 47
fz::x 3 {list pg_backend_pid $C(47)} P 47
fz::x 3 {list eval [S {pg_result [pg_exec @C47@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_connect -connlist [connlist]} C 48
fz::x 0 {list pg_backend_pid $C(48)} P 48
fz::x 0 {list eval [S {pg_result [pg_exec @C48@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_listen $C(43) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; update; catch {pg_notice_handler @C43@ {apply {args {pg_disconnect @C43@}}}}; catch {set ::fzx 1}}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C31@ {PREPARE fzr AS SELECT * FROM fz_t}] -clear}]}
fz::x 0 {list pg_sendquery_prepared $C(31) fzp {} {} 1}
fz::x 0 {list gets "\u0009"}
fz::x 0 {list pg_sendquery_prepared $C(31) fzr {} {} 1}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C31@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_on_connection_loss $C(31) [S {set ::fzx 1}]}
fz::x 3 {list puts [near $C(31) 72] "4\u0009cr\u000d"}
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ BEGIN] -clear}]}
fz::x 0 {list pg_lo_creat $C(11) INV_WRITE [blob bin 1000] {}} O 61
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_exec $C(5) {COPY fz_t FROM STDIN; SELECT 1}} R 183
fz::x 0 {list pg_escape_bytea $C(11) { }}
fz::x 0 {list pg_execute $C(11) {SAVEPOINT fzs} [S {pg_on_connection_loss @C11@ {pg_result @R81@ -clear}}]}
fz::x 0 {list pg_select $C(11) {VALUES (1, 'a'), (2, 'b')} fzrow [S {pg_notice_handler @C11@ {apply {args {pg_exec @C11@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}; catch {pg_getresult @C11@}; pg_exec @C11@ {DO $$BEGIN RAISE WARNING 'inner'; END$$}}}}}]}
fz::x 0 {list pg_quote {{a} {b}}}
fz::x 13 {list puts -nonewline $V(filer) {}}
fz::x 0 {list pg_disconnect $C(11)}
fz::x 0 {list pg_lo_open $C(11) $O(61) r} F 35
fz::x 0 {list fzsvc 1}
fz::x 0 {list fzsvc 1}
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ BEGIN] -clear}]}
fz::x 0 {list pg_lo_creat $C(11) INV_READ|INV_WRITE} O 62
fz::x 0 {list chan configure $C(5) -buffersize 4096}
fz::x 0 {list pg_lo_export $C(11) $O(61) [file join $T out2]}
fz::x 0 {list pg_lo_tell64 $C(11) $F(35)}
fz::x 0 {list pg_lo_open $C(11) $O(62) [blob nl 8191]} F 36
fz::x 13 {list pg_lo_close $C(40) {}}
fz::x 0 {list pg_lo_close $C(11) $F(35)}
fz::x 0 {list pg_lo_import $C(11) {}} O 63
fz::x 0 {list chan configure $C(5) -translation binary}
fz::x 0 {list pg_blocking [near $C(24) 20] yes}
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ ROLLBACK] -clear}]}
fz::x 0 {list pg_result [nearres $R(2) 61] -ERROR}
fz::x 0 {list pg_describe_prepared [bad surr] nosuch} R 184
fz::x 0 {list pg_quote 8192 [bad c080]}
fz::x 0 {list pg_connect -conninfo $CI} C 49
fz::x 0 {list pg_backend_pid $C(49)} P 49
fz::x 0 {list eval [S {pg_result [pg_exec @C49@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list read $C(5) -1}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_lo_close $C(11) $F(31)}
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ COMMIT] -clear}]}
fz::x 13 {list pg_transaction_status $C(10) "\u0000" [bad ff]}
fz::x 0 {list puts $C(5) {\.}}
fz::x 0 {list pg_lo_unlink $C(11) $O(62)}
fz::x 0 {list gets $C(25)}
fz::x 1 {list pg_describe_cursor $V(filer) nosuch} R 185
fz::x 0 {list pg_result $R(183) -cmdTuples}
fz::x 3 {list pg_lo_lseek $C(39) $F(3) 8192 SEEK_set}
fz::x 0 {list pg_result $R(183) -clear}
fz::x 0 {list eval [S {pg_result [pg_exec @C11@ BEGIN] -clear}]}
fz::x 0 {list pg_on_connection_loss $C(11) [S {pg_result_callback @C11@ {catch {pg_cancelrequest @C11@}; while {[set fzr [pg_getresult @C11@]] ne {}} {pg_result $fzr -clear}; catch {puts @C11@ {9	script}}}}]}
fz::x 0 {list pg_encrypt_password [bad emptyb] [blob nul 65536]}
fz::x 12 {list pg_conndefaults}
fz::x 0 {list pg_execute -array fzarr $C(5) {VALUES (1, 'a'), (2, 'b')} [S {pg_notice_handler @C5@ {}}]}
fz::x 0 {list pg_lo_creat $C(11)} O 64
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_execute -array fzarr -oid fzoid $C(5) "SELECT '\u017c\u00f3\u0142w' AS t, E'a\u005ctb' AS e" [S {catch {pg_notice_handler @C5@ {apply {args {set ::fzx 1; catch {pg_exec @C5@ COMMIT}; pg_exec @C5@ {INSERT INTO fz_t SELECT g, 'r' || g, decode('00ff', 'hex') FROM generate_series(1, 20) g}}}}}; close @C5@; catch {pg_execute @C5@ {SELECT * FROM fz_t LIMIT 3} {pg_disconnect @C5@; catch {pg_result [pg_exec @C5@ {SELECT g AS n, md5(g::text) AS h FROM generate_series(1, 50) g}] -clear}}}}]}
fz::x 0 {list pg_listen -pid $C(1) fz12p25634_b [S {if {[incr ::fzruns] > 20} return; pg_cancelrequest @C1@}]}
fz::x 11 {list pg_lo_write $C(47) 2147483648 "\u000a" 100}
fz::x 3 {list pg_lo_tell stdout 2147483647}
fz::x 0 {list fcopy $V(filer) $V(file) -size 10}
fz::x 0 {list eval [S {pg_result [pg_exec @C1@ {NOTIFY "fz12p25634_A"}] -clear}]}
fz::x 0 {list fzsvc 2}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_lo_open $C(11) $O(64) w} F 37
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_lo_write $C(11) $F(32) {} 1048576}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_sendquery_params [near $C(28) 71] {SELECT length($1) AS n} BINARY {{} B} {23 25} {\x00ff} "\u017c"}
fz::x 0 {list pg_lo_tell $C(11) $F(37)}
fz::x 0 {list pg_lo_read $C(11) {'; SELECT 1; --} fzbuf -5}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list pg_lo_close $C(11) $F(37)}
fz::x 0 {list eval}
fz::x 1 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432]} C 50
fz::x 1 {list pg_backend_pid $C(50)} P 50
fz::x 1 {list eval [S {pg_result [pg_exec @C50@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_escape_bytea $C(19) "\u007f"}
fz::x 0 {list read $C(5)}
fz::x 0 {list pg_lo_export $C(11) $O(64) $T}
fz::x 0 {list pg_lo_creat [near $C(42) 2] INV_READ||} O 65
fz::x 12 {list pg_lo_unlink 0o17 4294967296}
fz::x 0 {list pg_connect -connlist [connlist]} C 51
fz::x 0 {list pg_backend_pid $C(51)} P 51
fz::x 0 {list eval [S {pg_result [pg_exec @C51@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 1 {list pg_connect -conninfo $CI} C 52
fz::x 1 {list pg_backend_pid $C(52)} P 52
fz::x 1 {list eval [S {pg_result [pg_exec @C52@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 15 {list pg_lo_truncate64 [near $C(47) 78] $F(30) 0xffffffffffffffff}
fz::x 9 {list pg_connect -conninfo [ci connect_timeout=3 application_name=kavrel-fuzz]} C 53
fz::x 9 {list pg_backend_pid $C(53)} P 53
fz::x 9 {list eval [S {pg_result [pg_exec @C53@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_tell64 pgsql0 $F(37)}
fz::x 0 {list close {;}}
fz::x 1 {list pg_connect -conninfo [ci passfile=[file join $T pass]]} C 54
fz::x 1 {list pg_backend_pid $C(54)} P 54
fz::x 1 {list eval [S {pg_result [pg_exec @C54@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 1 {list pg_conndefaults}
fz::x 0 {list puts -nonewline $C(24) {}}
fz::x 0 {list pg_exec_prepared [near $C(3) 81] fzr {T B} {{} B}} R 186
fz::x 13 {list pg_connect -connlist [connlist]} C 55
fz::x 13 {list pg_backend_pid $C(55)} P 55
fz::x 13 {list eval [S {pg_result [pg_exec @C55@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 11 {list pg_unescape_bytea 'a'}
fz::x 0 {list puts $R(137) "1\u0009x\u0009\u005c\u005cx00"}
fz::x 0 {list pg_sendquery $V(file) {SELECT pg_notify('fz12p25634_a', repeat('p', 7000))}}
fz::x 3 {list pg_connect -conninfo $CI} C 56
fz::x 3 {list pg_backend_pid $C(56)} P 56
fz::x 3 {list eval [S {pg_result [pg_exec @C56@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_escape_literal [near $C(53) 82] [bad emptyb]}
fz::x 0 {list fzsvc 0}
fz::x 15 {list pg_connect -conninfo [ci user=fz_nosuch_user]} C 57
fz::x 15 {list pg_backend_pid $C(57)} P 57
fz::x 15 {list eval [S {pg_result [pg_exec @C57@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 12 {list pg_exec_prepared [near $C(31) 22] fzr b {{} B} {\x00ff} {\x00ff}} R 187
fz::x 0 {list read $R(1) -1}
fz::x 12 {list pg_lo_lseek64 $C(10) $F(8) 12345678901234567890123 SEEK_SET}
fz::x 11 {list pg_escape_identifier stdout a\"b}
fz::x 0 {list pg_on_connection_loss sock0 [S {pg_result [pg_exec @C@ {SHOW client_encoding}] -clear}]}
fz::x 0 {list fzsvc 0}
fz::x 1 {list pg_connect -conninfo $CI} C 58
fz::x 1 {list pg_backend_pid $C(58)} P 58
fz::x 1 {list eval [S {pg_result [pg_exec @C58@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_quote abc "\u00ff"}
fz::x 0 {list fzsvc 0}
fz::x 11 {list pg_on_connection_loss [near $C(54) 90]}
fz::x 3 {list pg_on_connection_loss $C(24) [S {error fzboom; catch {set ::fzx 1}; pg_exec @C@ {NOTIFY fz12p25634_a, 'from script'}}]}
fz::x 9 {list pg_connect -conninfo [ci sslmode=require]} C 59
fz::x 9 {list pg_backend_pid $C(59)} P 59
fz::x 9 {list eval [S {pg_result [pg_exec @C59@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_truncate64 $V(filer) $F(21) 8192}
fz::x 9 {list pg_server_version 3}
fz::x 0 {list pg_sendquery_prepared $V(file) fzq text \{ 2147483648}
fz::x 11 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432] -tty x -options {-c statement_timeout=2000}} C 60
fz::x 11 {list pg_backend_pid $C(60)} P 60
fz::x 11 {list eval [S {pg_result [pg_exec @C60@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_execute -array fzs $V(file) {SELECT $1; SELECT 'a' AS ".tupno", 'b' AS ".headers"}}
fz::x 9 {list pg_result_callback $V(file)}
fz::x 0 {list pg_execute -arr fzarr -array fzarr pgsql 5 {COPY fz_t (a) FROM STDIN junk} [S break] -array [bad c080]}
fz::x 0 {list pg_transaction_status $R(41)}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_getresult inf} R 188
fz::x 11 {list pg_escape_bytea [bad over]}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_lo_lseek64 $R(102) $F(12) 100 SEEK_set}
fz::x 0 {list pg_cancelrequest $C(35)}
fz::x 1 {list pg_describe_prepared "\u00ff" fzp} R 189
fz::x 0 {list pg_result_callback 1e400 fz_nosuchcmd}
fz::x 0 {list pg_encrypt_password {[} {\.}}
fz::x 9 {list pg_connect -connlist [connlist]} C 61
fz::x 9 {list pg_backend_pid $C(61)} P 61
fz::x 9 {list eval}
fz::x 0 {list pg_getresult $V(filer)} R 190
fz::x 1 {list pg_describe_prepared pgsql0 fzq \{} R 191
fz::x 12 {list pg_lo_open [near $C(44) 72] 0 rr} F 38
fz::x 0 {list pg_conndefaults}
fz::x 1 {list pg_exec_prepared [near $C(7) 63] {} {"a} {{}{}} abc "\u017c"} R 192
fz::x 0 {list pg_escape_bytea "a\u0000b"}
fz::x 0 {list pg_server_version [near $C(16) 97]}
fz::x 11 {list fcopy $V(filer) [near $C(59) 1] -size 100}
fz::x 0 {list pg_on_connection_loss { } [S {fzsvc 5}]}
fz::x 1 {list pg_lo_lseek $V(filer) $F(2) 1000 0}
fz::x 3 {list puts $V(filer) {\.}}
fz::x 0 {list fzsvc 1}
fz::x 3 {list pg_sendquery_params +5 {INSERT INTO fz_t VALUES ($1, $2, $3)} binary {T B} {}}
fz::x 11 {list puts $C(22) "4\u0009cr\u000d"}
fz::x 0 {list fzsvc 2}
fz::x 13 {list pg_connect -conninfo $CI} C 62
fz::x 13 {list pg_backend_pid $C(62)} P 62
fz::x 13 {list eval [S {pg_result [pg_exec @C62@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 11 {list pg_connect -conninfo $CI} C 63
fz::x 11 {list pg_backend_pid $C(63)} P 63
fz::x 11 {list eval [S {pg_result [pg_exec @C63@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_connect -connlist {nosuchkw x}} C 64
fz::x 0 {list pg_backend_pid $C(64)} P 64
fz::x 0 {list eval [S {pg_result [pg_exec @C64@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 1 {list pg_lo_write [near $C(27) 62] x {'; SELECT 1; --} 5}
fz::x 0 {list pg_exec_prepared [near $C(27) 9] nosuch {{} B} b abc} R 193
fz::x 3 {list pg_connect -conninfo $CI} C 65
fz::x 3 {list pg_backend_pid $C(65)} P 65
fz::x 3 {list eval [S {pg_result [pg_exec @C65@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list read $C(53) 0}
fz::x 0 {list pg_result_callback INV_READ}
fz::x 0 {list close [near $C(31) 86]}
fz::x 1 {list pg_getresult $R(128)} R 194
fz::x 0 {list pg_connect -conninfo $CI} C 66
fz::x 0 {list pg_backend_pid $C(66)} P 66
fz::x 0 {list eval [S {pg_result [pg_exec @C66@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_quote $C(1) [bad surr]}
fz::x 0 {list pg_listen {a b} $C(66) {fz12p25634_a b} [S {if {[incr ::fzruns] > 20} return; pg_exec @C66@ {SELECT 1 AS a, 'x' AS b, NULL AS c}; catch {pg_result @C66@.0 -clear}}]}
fz::x 0 {list pg_on_connection_loss $C(66) \}}
fz::x 13 {list pg_connect -connlist} C 67
fz::x 13 {list pg_backend_pid $C(67)} P 67
fz::x 13 {list eval [S {pg_result [pg_exec @C67@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C46@ BEGIN] -clear}]}
fz::x 0 {list eval [S {pg_result [pg_exec @C66@ {NOTIFY fz12p25634_a, 'pay'}] -clear}]}
fz::x 0 {list pg_exec $C(46) {COPY fz_t FROM STDIN (FORMAT binary)}} R 195
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_truncate64 $C(46) {} 0b101}
fz::x 0 {list chan pending output $C(46)}
fz::x 0 {list fzsvc 0}
fz::x 9 {list pg_listen [near $C(32) 13] fz12p25634_llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll}
fz::x 0 {list fzsvc 0}
fz::x 0 {list eval [S {pg_result [pg_exec @C66@ {SELECT pg_notify('fz12p25634_a', 'other')}] -clear}]}
fz::x 0 {list pg_lo_creat $C(46) INV_READ|INV_WRITE} O 66
fz::x 1 {list pg_escape_identifier $V(filer)}
fz::x 0 {list pg_describe_prepared $C(46) FZP} R 196
fz::x 0 {list pg_lo_open $C(46) $O(66) w} F 39
fz::x 0 {list pg_lo_write $C(46) $F(39) [bad bytes] 3}
fz::x 0 {list puts $C(46) [blob nl 8192]}
fz::x 0 {list fz::killkid 15}
fz::x 0 {list pg_lo_import $C(46) [file join $T in_small]} O 67
fz::x 0 {list pg_lo_lseek64 $C(46) $F(39) -1 SEEK_END}
fz::x 13 {list pg_result [nearres $R(163) 95] -clear}
fz::x 3 {list pg_on_connection_loss stderr [S {fzsvc 0}]}
fz::x 0 {list puts $C(5) garbage}
fz::x 0 {list pg_lo_truncate $C(46) $F(39) -9223372036854775808}
fz::x 0 {list fzsvc 0}
fz::x 0 {list puts $C(46) {\.}}
fz::x 0 {list pg_result $R(195) -status}
fz::x 0 {list pg_listen $C(66) FZ12P25634_A [S {if {[incr ::fzruns] > 20} return; puts @C66@ {\.}}]}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_result $R(195) -clear}
fz::x 0 {list eval [S {pg_result [pg_exec @C66@ {NOTIFY fz12p25634_b}] -clear}]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list puts $C(46) garbage}
fz::x 0 {list pg_listen $C(66) fz12p25634_a}
fz::x 0 {list pg_lo_read $C(46) $F(39) fzarr(b) 1}
fz::x 0 {list pg_lo_close $C(46) $F(39)}
fz::x 0 {list eval [S {pg_result [pg_exec @C46@ COMMIT] -clear}]}
fz::x 0 {list pg_on_connection_loss $C(25) [S {while {[set fzr [pg_getresult @C66@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list pg_describe_cursor $C(49) {}} R 197
fz::x 0 {list pg_lo_unlink $C(46) $O(66)}
fz::x 0 {list fzsvc 1}
fz::x 0 {list eval}
fz::x 0 {list pg_listen $C(66) fz12p25634_b}
fz::x 0 {list pg_sendquery_prepared $C(66) FZP a\\ {T B} "\u0000" it's}
fz::x 0 {list pg_result $R(184) -numAttrs}
fz::x 3 {list pg_notice_handler stdin set [bad surr]}
fz::x 0 {list pg_disconnect $C(66)}
fz::x 1 {list pg_sendquery [near $C(1) 91] {SELECT oid, relname FROM pg_class LIMIT 3}}
fz::x 13 {list pg_lo_tell $V(file) $F(24)}
fz::x 11 {list puts {} {\.}}
fz::x 0 {list pg_connect -conninfo $CI} C 68
fz::x 0 {list pg_backend_pid $C(68)} P 68
fz::x 0 {list eval [S {pg_result [pg_exec @C68@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_on_connection_loss $C(66) [S {catch {close @C66@}; pg_isbusy @C66@; pg_result [pg_exec @C66@ {SELECT 1 AS a, 2 AS a}] -clear}]}
fz::x 9 {list pg_disconnect 0b101}
fz::x 0 {list pg_exec $C(25) "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = $P(66) AND application_name = 'kavrel-fuzz'"} R 198
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_exec $C(66) {SELECT 1}} R 199
fz::x 0 {list pg_describe_cursor $C(66) {fzc }} R 200
fz::x 0 {list fzsvc 0}
fz::x 0 {list fz::killkid 11}
fz::x 13 {list pg_lo_tell64 $V(file) $F(9) [bad surr] \{}
fz::x 0 {list pg_backend_pid}
fz::x 0 {list pg_notice_handler $C(66) [S {apply {args continue}}]}
fz::x 13 {list pg_cancelrequest $C(10)}
fz::x 0 {list pg_exec $C(66) {DO $$BEGIN RAISE NOTICE '%', repeat('n', 20000); END$$}} R 201
fz::x 0 {list pg_exec_params $C(49) {SELECT length($1) AS n} B {{}{}} {23 25 17} abc} R 202
fz::x 0 {list fzsvc 1}
fz::x 0 {list pg_sendquery $C(66) {DO $$BEGIN RAISE NOTICE 'async'; PERFORM pg_sleep(0.01); RAISE NOTICE 'again'; END$$}}
fz::x 1 {list pg_lo_creat nosuch INV_WRITEX} O 68
fz::x 0 {list fzsvc 0}
fz::x 9 {list pg_isbusy $C(26) rw}
fz::x 0 {list pg_sendquery_params $C(66) {SELECT $1::bytea AS b} binary binary {25 17}}
fz::x 0 {list pg_lo_creat $C(5) |INV_READ|} O 69
fz::x 12 {list pg_listen [blob nl 8192] fz12p25634_b [S {if {[incr ::fzruns] > 20} return; catch {pg_listen @C@ fz12p25634_b {if {[incr ::fzruns] > 20} return; pg_cancelrequest @C@; set ::fzx 1; catch {pg_sendquery @C@ {SELECT 1; SELECT 2}}}}; catch {pg_getresult @C@}}]}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list pg_sendquery $C(66) {COPY fz_t FROM STDIN (FORMAT binary)}}
fz::x 0 {list pg_blocking $C(66) 1}
fz::x 0 {list pg_lo_lseek64 $C(1) $F(32) 100 SEEK_CUR}
fz::x 0 {list pg_on_connection_loss $C(68) [S {catch {pg_select @C68@ {SELECT count(*) AS n FROM fz_t} fzrow {catch {set ::fzx 1}; catch {pg_getresult @C68@}; fzsvc 5}}; catch {pg_execute @C68@ {VALUES (1, 'a'), (2, 'b')} {catch {pg_sendquery @C68@ {DO $$BEGIN RAISE NOTICE 'one'; END$$; DO $$BEGIN RAISE NOTICE 'two'; END$$}}; catch {set ::fzx 1}; pg_disconnect @C68@}}; catch {fzsvc 1}}]}
fz::x 0 {list pg_sendquery_params $C(1) {SELECT length($1) AS n} {} {} {} "\u0000"}
fz::x 12 {list pg_connect -connlist {host /nonexistent-fz}} C 69
fz::x 12 {list pg_backend_pid $C(69)} P 69
fz::x 12 {list eval [S {pg_result [pg_exec @C69@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_cancelrequest $C(43)}
fz::x 0 {list fzsvc 0}
fz::x 0 {list eval a\ \{b}
fz::x 0 {list pg_connect -connlist [connlist]} C 70
fz::x 0 {list pg_backend_pid $C(70)} P 70
fz::x 0 {list eval [S {pg_result [pg_exec @C70@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list eval}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_sendquery_params $C(66) {SELECT $1 AS v} {} {} {} 2000-01-01 it's}
fz::x 0 {list pg_sendquery_params $C(1) {SELECT $1::int4 AS i, $2::text AS t, $3::bytea AS b} b 1 23 NULL}
fz::x 0 {list pg_exec $C(68) {SELECT pg_terminate_backend(pg_backend_pid())}} R 203
fz::x 0 {list fzsvc 1}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C1@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_lo_lseek64 $C(1) $F(27) 0o17 seek_set}
fz::x 0 {list pg_result $R(61) -list}
fz::x 0 {list fzsvc 10}
fz::x 0 {list pg_exec $C(68) {SELECT 1}} R 204
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_execute $C(1) {SELECT COUNT(*) AS N FROM FZ_T} [S {pg_isbusy @C1@; return}]}
fz::x 0 {list pg_sendquery $C(46) {SELECT 1; COPY fz_t TO STDOUT; SELECT 2}}
fz::x 0 {list pg_cancelrequest $C(46)}
fz::x 0 {list pg_getresult [blob nl 8192]} R 205
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_cancelrequest $C(46)}
fz::x 0 {list puts $C(1) [bad ff]}
fz::x 0 {list pg_connect -conninfo $CI -array} C 71
fz::x 0 {list pg_backend_pid $C(71)} P 71
fz::x 0 {list eval [S {pg_result [pg_exec @C71@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}] nan}
fz::x 0 {list fzsvc 5}
fz::x 0 {list pg_notice_handler $C(66) [S {apply {args {pg_result @R200@ -clear; catch {set ::fzx 1}; catch {pg_notice_handler @C66@ {apply {args {pg_disconnect @C66@}}}}}}}]}
fz::x 0 {list pg_getresult $C(46)} R 206
fz::x 0 {list pg_exec $C(66) {DO $$BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END$$}} R 207
fz::x 0 {list pg_blocking $C(25) yes}
fz::x 0 {list pg_result_callback $C(46) [S {catch {error fzboom}; catch {pg_result_callback @C46@ {catch {set ::fzx 1}; pg_disconnect @C46@}}}]}
fz::x 0 {list fzsvc 10}
fz::x 0 {list eval [S {while {[set fzr [pg_getresult @C66@]] ne {}} {pg_result $fzr -clear}}]}
fz::x 0 {list fzsvc 2}
fz::x 9 {list chan configure $C(32) -translation binary}
fz::x 12 {list pg_exec [near $C(37) 61] {SELECT decode(repeat('00ff', 500), 'hex') AS b}} R 208
fz::x 13 {list pg_cancelrequest INV_READ}
fz::x 0 {list pg_escape_literal $R(5) "\u0000"}
fz::x 0 {list gets [bad c080] fzline}
fz::x 0 {list fzsvc 2}
fz::x 9 {list pg_blocking $C(13) 2}
fz::x 3 {list pg_connect -conninfo [ci passfile=[file join $T pass]]} C 72
fz::x 3 {list pg_backend_pid $C(72)} P 72
fz::x 3 {list eval [S {pg_result [pg_exec @C72@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_result  -tupleArray 65536 fzs}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432] -port [envv PGPORT 5432]} C 73
fz::x 0 {list pg_backend_pid $C(73)} P 73
fz::x 0 {list eval [S {pg_result [pg_exec @C73@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 9 {list pg_conndefaults}
fz::x 9 {list pg_connect -connlist [connlist]} C 74
fz::x 9 {list pg_backend_pid $C(74)} P 74
fz::x 9 {list eval [S {pg_result [pg_exec @C74@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 1 {list pg_connect -conninfo $CI} C 75
fz::x 1 {list pg_backend_pid {1 }} P 75
fz::x 1 {list eval [S {pg_result [pg_exec @C75@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 13 {list pg_exec_params $V(filer) {SELECT length($1) AS n} {"a} {B T T} {23 25} "\u017c" "\u017c\u00f3\u0142w"} R 209
fz::x 12 {list pg_result_callback $C(75) T}
fz::x 3 {list pg_connect -conninfo $CI} C 76
fz::x 3 {list pg_backend_pid $C(76)} P 76
fz::x 3 {list eval [S {pg_result [pg_exec @C76@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_connect [envv PGDATABASE postgres] -host [envv PGHOST 127.0.0.1] -port [envv PGPORT 5432]} C 77
fz::x 0 {list pg_backend_pid $C(77)} P 77
fz::x 0 {list eval [S {pg_result [pg_exec @C77@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 12 {list pg_lo_write [near $C(22) 44] $F(16) {a\b} 2}
fz::x 13 {list pg_getresult pgsql-1} R 210
fz::x 0 {list pg_isbusy $V(file)}
fz::x 1 {list pg_sendquery_params $C(37) {SELECT $1::bytea AS b} B b {}}
fz::x 0 {list pg_unescape_bytea}
fz::x 9 {list eof $C(40)}
fz::x 0 {list pg_escape_string}
fz::x 13 {list pg_escape_bytea "\u007f"}
fz::x 3 {list pg_connect -conninfo $CI} C 78
fz::x 3 {list pg_backend_pid $C(78)} P 78
fz::x 3 {list eval [S {pg_result [pg_exec @C78@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 3 {list pg_connect -conn x} C 79
fz::x 3 {list pg_backend_pid $C(79)} P 79
fz::x 3 {list eval [S {pg_result [pg_exec @C79@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_listen $R(86) {"fz12p25634_""q"}}
fz::x 3 {list pg_connect -conninfo $CI} C 80
fz::x 3 {list pg_backend_pid $C(80)} P 80
fz::x 3 {list eval [S {pg_result [pg_exec @C80@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 12 {list pg_lo_unlink $C(68) -4294967296}
fz::x 1 {list pg_connect -conninfo $CI} C 81
fz::x 1 {list pg_backend_pid $C(81)} P 81
fz::x 1 {list eval [S {pg_result [pg_exec @C81@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 13 {list pg_lo_lseek64 stderr $F(33) {1 } seek_set}
fz::x 13 {list pg_notice_handler $V(file) {lappend ::fznotices}}
fz::x 1 {list pg_blocking [near $C(57) 10] yes}
fz::x 1 {list pg_encrypt_password [blob bin 65536] a}
fz::x 0 {list pg_getresult $R(80) nan -0.5} R 211
fz::x 13 {list pg_sendquery_params $V(file) {SELECT $1 AS v} \} b {}}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list pg_blocking $C(28)}
fz::x 9 {list pg_connect db -port 1 -port} C 82
fz::x 9 {list pg_backend_pid $C(82)} P 82
fz::x 9 {list eval [S {pg_result [pg_exec @C82@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 3 {list pg_connect -conninfo [ci sslmode=disable sslrootcert=[file join $T root] sslcrl=[file join $T crl]]} C 83
fz::x 3 {list pg_backend_pid $C(83)} P 83
fz::x 3 {list eval [S {pg_result [pg_exec @C83@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fz::killkid 13}
fz::x 1 {list pg_escape_literal}
fz::x 0 {list pg_escape_identifier [near $C(34) 51] "\u0009"}
fz::x 0 {list pg_backend_pid $V(filer)}
fz::x 9 {list pg_lo_lseek64 [near $C(10) 47] $F(8) 256 SEEK_CUR}
fz::x 3 {list pg_connect -connlist [connlist]} C 84
fz::x 3 {list pg_backend_pid $C(84)} P 84
fz::x 3 {list eval [S {pg_result [pg_exec @C84@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_exec_params [near $C(48) 97] {SELECT 1} [bad over] B 17} R 212
fz::x 9 {list pg_quote}
fz::x 1 {list pg_connect -connlist [connlist]} C 85
fz::x 1 {list pg_backend_pid $C(85)} P 85
fz::x 1 {list eval [S {pg_result [pg_exec @C85@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 3 {list pg_connect -conninfo {service=fz_nosuch_service}} C 86
fz::x 3 {list pg_backend_pid $C(86)} P 86
fz::x 3 {list eval [S {pg_result [pg_exec @C86@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_connect -conninfo [ci connect_timeout=3 application_name=kavrel-fuzz]} C 87
fz::x 0 {list pg_backend_pid $C(87)} P 87
fz::x 0 {list eval [S {pg_result [pg_exec @C87@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_lo_import $C(66) [file join $T in_small]} O 70
fz::x 0 {list pg_lo_read $C(66) $F(4) ::nosuch::v 9223372036854775807}
fz::x 0 {list pg_disconnect $C(68)}
fz::x 0 {list pg_exec $C(68) {COPY fz_t FROM STDIN (FORMAT csv)}} R 213
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_exec $C(68) {SELECT 1}} R 214
fz::x 0 {list puts -nonewline $C(68) "1\u0009x"}
fz::x 0 {list fzsvc 1}
fz::x 0 {list puts $C(68) {\.}}
fz::x 12 {list pg_connect -conninfo $CI} C 88
fz::x 12 {list pg_backend_pid $C(88)} P 88
fz::x 12 {list eval}
fz::x 0 {list fzsvc 2}
fz::x 0 {list pg_result $R(213) -cmdTuples}
fz::x 9 {list pg_connect -conninfo $CI} C 89
fz::x 9 {list pg_backend_pid $C(89)} P 89
fz::x 9 {list eval [S {pg_result [pg_exec @C89@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_result $R(213) -clear}
fz::x 0 {list pg_connect -conninfo $CI} C 90
fz::x 0 {list pg_backend_pid} P 90
fz::x 0 {list eval [S {pg_result [pg_exec @C90@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list puts $C(90) {\.}}
fz::x 12 {list pg_result_callback $V(file) [S {pg_result_callback @C@ {fzsvc 5; catch {fzsvc 5}; catch {pg_result @R210@ -clear}}}]}
fz::x 1 {list pg_encrypt_password a {}}
fz::x 0 {list pg_sendquery $C(68) {VALUES (1, 'a'), (2, 'b')}}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_lo_open $C(68) $O(7) wr} F 40
fz::x 3 {list pg_isbusy $C(3)}
fz::x 12 {list pg_encrypt_password {a b}}
fz::x 0 {list pg_sendquery_params $C(68) {SELECT $2 AS v} {} {} {} {a b} 1}
fz::x 0 {list fz::killkid 1}
fz::x 0 {list pg_connect -conninfo $CI} C 91
fz::x 0 {list pg_backend_pid $C(91)} P 91
fz::x 0 {list eval [S {pg_result [pg_exec @C91@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_getresult $C(68)} R 217
fz::x 0 {list fzsvc 0}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_sendquery_params $C(68) {SELECT $1::int4 AS i, $2::text AS t, $3::bytea AS b} {} {} {}}
fz::x 0 {list pg_connect -conninfo $CI} C 92
fz::x 0 {list pg_backend_pid $C(92)} P 92
fz::x 0 {list eval [S {pg_result [pg_exec @C92@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list pg_conndefaults}
fz::x 0 {list fzsvc 0}
fz::x 0 {list pg_on_connection_loss $C(68) [S {pg_isbusy @C68@; catch {pg_listen @C68@ fz12p25634_a}}]}
fz::x 0 {list pg_connect -conninfo $CI} C 93
fz::x 0 {list pg_backend_pid $C(93)} P 93
fz::x 0 {list eval [S {pg_result [pg_exec @C93@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list close $C(25)}
fz::x 0 {list pg_sendquery_params $C(91) {SELECT $1::int4 AS i, $2::text AS t, $3::bytea AS b} {{}{}} text {23 25} {a b}}
fz::x 3 {list pg_connect -conninfo $CI} C 94
fz::x 3 {list pg_backend_pid $C(94)} P 94
fz::x 3 {list eval [S {pg_result [pg_exec @C94@ {CREATE TEMP TABLE IF NOT EXISTS fz_t (a int, b text, c bytea)}] -clear}]}
fz::x 0 {list fz::teardown}
# stats pg_backend_pid ok 22 error 12
# stats pg_blocking ok 10 error 4
# stats pg_cancelrequest ok 8 error 14
# stats pg_conndefaults ok 24 error 0
# stats pg_connect ok 21 error 73
# stats pg_describe_cursor ok 6 error 6
# stats pg_describe_prepared ok 8 error 12
# stats pg_disconnect ok 8 error 10
# stats pg_encrypt_password ok 10 error 2
# stats pg_escape_bytea ok 14 error 2
# stats pg_escape_identifier ok 1 error 3
# stats pg_escape_literal ok 0 error 7
# stats pg_escape_string ok 7 error 3
# stats pg_exec ok 35 error 43
# stats pg_exec_params ok 2 error 11
# stats pg_exec_prepared ok 3 error 10
# stats pg_execute ok 6 error 19
# stats pg_getresult ok 14 error 12
# stats pg_isbusy ok 13 error 14
# stats pg_listen ok 15 error 30
# stats pg_lo_close ok 1 error 7
# stats pg_lo_creat ok 9 error 31
# stats pg_lo_export ok 0 error 4
# stats pg_lo_import ok 1 error 11
# stats pg_lo_lseek ok 0 error 6
# stats pg_lo_lseek64 ok 1 error 2
# stats pg_lo_open ok 5 error 9
# stats pg_lo_read ok 1 error 4
# stats pg_lo_tell ok 2 error 8
# stats pg_lo_tell64 ok 5 error 7
# stats pg_lo_truncate ok 0 error 7
# stats pg_lo_truncate64 ok 0 error 2
# stats pg_lo_unlink ok 1 error 5
# stats pg_lo_write ok 6 error 4
# stats pg_notice_handler ok 20 error 8
# stats pg_on_connection_loss ok 15 error 9
# stats pg_parameter_status ok 7 error 8
# stats pg_quote ok 9 error 5
# stats pg_result ok 73 error 149
# stats pg_result_callback ok 18 error 15
# stats pg_select ok 3 error 22
# stats pg_sendquery ok 21 error 37
# stats pg_sendquery_params ok 5 error 21
# stats pg_sendquery_prepared ok 4 error 8
# stats pg_server_version ok 8 error 7
# stats pg_transaction_status ok 8 error 5
# stats pg_unescape_bytea ok 14 error 6
# FUZZ-DONE calls 2001 errors 851 bgerrors 11
