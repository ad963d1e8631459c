/*
 * raw_copy.cpp --
 *
 *	The libpq side of bench_copy.tcl.
 *
 *	raw_copy conninfo out TABLE
 *	    COPY TABLE TO STDOUT, every row read with PQgetCopyData (waiting);
 *	    prints "rows N" besides the timing lines.
 *	raw_copy conninfo in TABLE N
 *	    TRUNCATE TABLE (not timed), then COPY TABLE FROM STDIN of N rows
 *	    "i<TAB>name-i<TAB>i.25", one PQputCopyData call per line, the
 *	    same rows bench_copy.tcl writes with puts.
 *	raw_copy conninfo infile TABLE FILE
 *	    TRUNCATE TABLE (not timed), then COPY TABLE FROM STDIN of the lines
 *	    of FILE, each read with fgets and passed with one PQputCopyData
 *	    call, as bench_copy.tcl reads them with gets and writes them with
 *	    puts.
 */

#include "rawlib.h"

#include <cstring>
#include <string>

/* Starts "COPY table direction" and checks its status. */
static void
start_copy(PGconn *conn, const char *table, const char *direction,
	   ExecStatusType want)
{
    std::string sql = std::string("COPY ") + table + " " + direction;
    PGresult *res = PQexec(conn, sql.c_str());
    raw_check(conn, res, want);
    PQclear(res);
}

/* Fetches the final result of the COPY, which must be COMMAND_OK. */
static void
finish_copy(PGconn *conn)
{
    PGresult *res = PQgetResult(conn);
    raw_check(conn, res, PGRES_COMMAND_OK);
    PQclear(res);
}

/* Reports a failed libpq call. */
static int
failed(PGconn *conn, const char *what)
{
    std::fprintf(stderr, "%s: %s", what, PQerrorMessage(conn));
    return 1;
}

static int
copy_out(PGconn *conn, const char *table)
{
    RawTimer timer;
    start_copy(conn, table, "TO STDOUT", PGRES_COPY_OUT);
    long rows = 0;
    long bytes = 0;
    char *buf;
    int n;
    while ((n = PQgetCopyData(conn, &buf, 0)) > 0) {
	rows++;
	bytes += n;
	PQfreemem(buf);
    }
    if (n == -2) {
	return failed(conn, "PQgetCopyData");
    }
    finish_copy(conn);
    double s = timer.seconds();
    std::printf("rows %ld\nbytes %ld\n", rows, bytes);
    raw_report(s);
    return 0;
}

static int
copy_in(PGconn *conn, const char *table, long count)
{
    std::string truncate = std::string("TRUNCATE ") + table;
    raw_command(conn, truncate.c_str());
    RawTimer timer;
    start_copy(conn, table, "FROM STDIN", PGRES_COPY_IN);
    char line[128];
    for (long i = 0; i < count; i++) {
	int len = std::snprintf(line, sizeof(line), "%ld\tname-%ld\t%ld.25\n",
				i, i, i);
	if (PQputCopyData(conn, line, len) != 1) {
	    return failed(conn, "PQputCopyData");
	}
    }
    if (PQputCopyEnd(conn, nullptr) != 1) {
	return failed(conn, "PQputCopyEnd");
    }
    finish_copy(conn);
    raw_report(timer.seconds());
    return 0;
}

static int
copy_in_file(PGconn *conn, const char *table, const char *path)
{
    std::string truncate = std::string("TRUNCATE ") + table;
    raw_command(conn, truncate.c_str());
    RawTimer timer;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
	std::perror(path);
	return 1;
    }
    start_copy(conn, table, "FROM STDIN", PGRES_COPY_IN);
    char line[4096];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
	if (PQputCopyData(conn, line, (int)std::strlen(line)) != 1) {
	    std::fclose(f);
	    return failed(conn, "PQputCopyData");
	}
    }
    std::fclose(f);
    if (PQputCopyEnd(conn, nullptr) != 1) {
	return failed(conn, "PQputCopyEnd");
    }
    finish_copy(conn);
    raw_report(timer.seconds());
    return 0;
}

int
main(int argc, char **argv)
{
    if (argc < 4) {
	std::fprintf(stderr, "usage: raw_copy conninfo out|in|infile table ?n|file?\n");
	return 2;
    }
    PGconn *conn = raw_connect(argv[1]);
    int rc;
    if (std::strcmp(argv[2], "out") == 0) {
	rc = copy_out(conn, argv[3]);
    } else if (std::strcmp(argv[2], "in") == 0 && argc >= 5) {
	rc = copy_in(conn, argv[3], std::atol(argv[4]));
    } else if (std::strcmp(argv[2], "infile") == 0 && argc >= 5) {
	rc = copy_in_file(conn, argv[3], argv[4]);
    } else {
	std::fprintf(stderr, "unknown case %s\n", argv[2]);
	rc = 2;
    }
    PQfinish(conn);
    return rc;
}
