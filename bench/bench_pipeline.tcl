# bench_pipeline.tcl --
#
#	Pipelined statements: $KAVREL_BENCH_INSERTS (default 100,000)
#	prepared INSERTs in one transaction through kavrel::pipeline with a
#	sync every 1,000, and $KAVREL_BENCH_COUNT (default 20,000) prepared
#	single-row lookups with -results and a sync every 100, against raw
#	synchronous libpq (PQexecPrepared per statement), which the ratio
#	column compares with (the lookups also inside a transaction block,
#	where kavrel::pipeline sends batches ahead without waiting for each
#	sync); the raw pipeline rows show what libpq's own
#	pipeline mode does with the same work.  Each runs over TCP loopback
#	and, when the server's socket directory is known
#	(KAVREL_TEST_SOCKDIR), over the unix socket.

source [file join [file dirname [file normalize [info script]]] benchlib.tcl]

set inserts [bench::setting KAVREL_BENCH_INSERTS 100000]
set lookups [bench::setting KAVREL_BENCH_COUNT 20000]

set procs {
    proc pl_insert {conn rows} {
	pg_execute $conn BEGIN
	pg_execute $conn {PREPARE ins (int, text, float8) AS
	    INSERT INTO bench_pipeline VALUES ($1, $2, $3)}
	kavrel::pipeline -prepared -sync 1000 $conn ins $rows
	pg_execute $conn COMMIT
	pg_execute $conn {DEALLOCATE ins}
    }
    proc pl_lookup {conn keys {block 0}} {
	pg_execute $conn {PREPARE look (int) AS
	    SELECT name FROM bench_pipeline WHERE id = $1}
	if {$block} {
	    pg_execute $conn BEGIN
	}
	set sum 0
	foreach rows [kavrel::pipeline -prepared -results -sync 100 $conn look $keys] {
	    incr sum [string length [lindex $rows 0 0]]
	}
	if {$block} {
	    pg_execute $conn COMMIT
	}
	pg_execute $conn {DEALLOCATE look}
	return $sum
    }
}
eval $procs

set base [bench::conninfo]
set transports [list tcp $base]
if {[info exists ::env(KAVREL_TEST_SOCKDIR)]} {
    lappend transports unix "$base host=$::env(KAVREL_TEST_SOCKDIR)"
}
set rows {}
for {set i 0} {$i < $inserts} {incr i} {
    lappend rows [list $i name-$i [expr {$i * 0.5}]]
}
set keys {}
for {set i 0} {$i < $lookups} {incr i} {
    lappend keys [list [expr {$i % $inserts}]]
}

bench::header "pipelines: $inserts prepared INSERTs in one transaction (sync every 1000),\
    $lookups prepared lookups (sync every 100); ratio against raw synchronous libpq"
foreach {transport conninfo} $transports {
    set ::env(KAVREL_CONNINFO) $conninfo
    set conn [bench::connect]
    pg_execute $conn {SET client_min_messages = warning}
    pg_execute $conn {DROP TABLE IF EXISTS bench_pipeline}
    pg_execute $conn {CREATE TABLE bench_pipeline (id int, name text, score float8)}
    set truncate {pg_execute $conn {TRUNCATE bench_pipeline}}

    lassign [bench::compare [list raw_pipeline insert-sync bench_pipeline $inserts] \
		 {pl_insert $conn $rows} {} $truncate] kavrelS rawS - rawPeak
    lassign [bench::raw raw_pipeline insert-pipeline bench_pipeline $inserts 1000] \
	rawPipeS rawPipePeak
    eval $truncate
    set peak [bench::peak "$procs; set rows {}; for {set i 0} {\$i < $inserts} {incr i} {lappend rows \[list \$i name-\$i \[expr {\$i * 0.5}\]\]}; pl_insert \$conn \$rows"]
    bench::row "insert, $transport" $kavrelS $rawS {} $peak $rawPeak
    bench::row "insert, $transport, raw pipeline" $rawPipeS $rawS {} $rawPipePeak $rawPeak

    pl_insert $conn $rows
    pg_execute $conn {CREATE INDEX ON bench_pipeline (id)}
    pg_execute $conn {ANALYZE bench_pipeline}
    lassign [bench::compare [list raw_pipeline lookup-sync bench_pipeline $lookups] \
		 {pl_lookup $conn $keys}] kavrelS rawS - rawPeak
    lassign [bench::raw raw_pipeline lookup-pipeline bench_pipeline $lookups 100] \
	rawPipeS rawPipePeak
    bench::row "lookup, $transport" $kavrelS $rawS {} {} $rawPeak
    # Inside a transaction block the batches are sent ahead (a failure
    # aborts the block, so nothing after it can commit).
    lassign [bench::compare [list raw_pipeline lookup-sync bench_pipeline $lookups] \
		 {pl_lookup $conn $keys 1}] kavrelS rawS - rawPeak
    bench::row "lookup in a block, $transport" $kavrelS $rawS {} {} $rawPeak
    bench::row "lookup, $transport, raw pipeline" $rawPipeS $rawS {} $rawPipePeak $rawPeak

    pg_execute $conn {DROP TABLE bench_pipeline}
    pg_disconnect $conn
}
