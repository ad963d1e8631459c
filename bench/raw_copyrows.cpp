/*
 * raw_copyrows.cpp --
 *
 *	The libpq side of bench_copyrows.tcl.
 *
 *	raw_copyrows conninfo copy TABLE N
 *	    TRUNCATE TABLE (not timed), then COPY TABLE FROM STDIN of N rows
 *	    "i<TAB>name-i<TAB>i.25", formatted into a buffer that goes to
 *	    PQputCopyData 64 KiB at a time: the same COPY text that
 *	    kavrel::copyin makes from the bench's list of rows.
 *	raw_copyrows conninfo insert TABLE N
 *	    TRUNCATE TABLE (not timed), then the same N rows as synchronous
 *	    prepared INSERTs (PQexecPrepared each) in one transaction.
 *	raw_copyrows conninfo out TABLE
 *	    COPY TABLE TO STDOUT, every row read with PQgetCopyData (waiting)
 *	    and split into its fields; prints "rows N".
 */

#include "rawlib.h"

#include <cstring>
#include <string>

static const size_t kPiece = 64 * 1024;

static void
truncate_table(PGconn *conn, const char *table)
{
    std::string sql = std::string("TRUNCATE ") + table;
    raw_command(conn, sql.c_str());
}

static int
failed(PGconn *conn, const char *what)
{
    std::fprintf(stderr, "%s: %s", what, PQerrorMessage(conn));
    return 1;
}

static int
copy_rows(PGconn *conn, const char *table, long count)
{
    truncate_table(conn, table);
    RawTimer timer;
    std::string sql = std::string("COPY ") + table + " FROM STDIN";
    PGresult *res = PQexec(conn, sql.c_str());
    raw_check(conn, res, PGRES_COPY_IN);
    PQclear(res);
    std::string buf;
    buf.reserve(kPiece + 256);
    char line[128];
    for (long i = 0; i < count; i++) {
	int len = std::snprintf(line, sizeof(line), "%ld\tname-%ld\t%ld.25\n",
				i, i, i);
	buf.append(line, len);
	if (buf.size() >= kPiece) {
	    if (PQputCopyData(conn, buf.data(), (int)buf.size()) != 1) {
		return failed(conn, "PQputCopyData");
	    }
	    buf.clear();
	}
    }
    if ((!buf.empty() &&
	 PQputCopyData(conn, buf.data(), (int)buf.size()) != 1) ||
	PQputCopyEnd(conn, nullptr) != 1) {
	return failed(conn, "PQputCopyEnd");
    }
    res = PQgetResult(conn);
    raw_check(conn, res, PGRES_COMMAND_OK);
    PQclear(res);
    raw_report(timer.seconds());
    return 0;
}

static int
insert_rows(PGconn *conn, const char *table, long count)
{
    truncate_table(conn, table);
    RawTimer timer;
    std::string sql = std::string("INSERT INTO ") + table +
		      " VALUES ($1, $2, $3)";
    PGresult *res = PQprepare(conn, "ins", sql.c_str(), 3, nullptr);
    raw_check(conn, res, PGRES_COMMAND_OK);
    PQclear(res);
    raw_command(conn, "BEGIN");
    char id[32], name[48], val[48];
    const char *values[3] = {id, name, val};
    for (long i = 0; i < count; i++) {
	std::snprintf(id, sizeof(id), "%ld", i);
	std::snprintf(name, sizeof(name), "name-%ld", i);
	std::snprintf(val, sizeof(val), "%ld.25", i);
	res = PQexecPrepared(conn, "ins", 3, values, nullptr, nullptr, 0);
	raw_check(conn, res, PGRES_COMMAND_OK);
	PQclear(res);
    }
    raw_command(conn, "COMMIT");
    raw_command(conn, "DEALLOCATE ins");
    raw_report(timer.seconds());
    return 0;
}

static int
copy_out(PGconn *conn, const char *table)
{
    RawTimer timer;
    std::string sql = std::string("COPY ") + table + " TO STDOUT";
    PGresult *res = PQexec(conn, sql.c_str());
    raw_check(conn, res, PGRES_COPY_OUT);
    PQclear(res);
    long rows = 0, fields = 0;
    char *buf;
    int n;
    while ((n = PQgetCopyData(conn, &buf, 0)) > 0) {
	rows++;
	fields++;
	for (const char *p = buf; (p = (const char *)std::memchr(
				       p, '\t', buf + n - p)) != nullptr;
	     p++) {
	    fields++;
	}
	PQfreemem(buf);
    }
    if (n == -2) {
	return failed(conn, "PQgetCopyData");
    }
    res = PQgetResult(conn);
    raw_check(conn, res, PGRES_COMMAND_OK);
    PQclear(res);
    double s = timer.seconds();
    std::printf("rows %ld\nfields %ld\n", rows, fields);
    raw_report(s);
    return 0;
}

int
main(int argc, char **argv)
{
    const char *usage = "raw_copyrows conninfo copy|insert TABLE N | "
			"raw_copyrows conninfo out TABLE";
    raw_usage(argc >= 4, usage);
    PGconn *conn = raw_connect(argv[1]);
    std::string mode = argv[2];
    int rc;
    if (mode == "copy" && argc == 5) {
	rc = copy_rows(conn, argv[3], std::atol(argv[4]));
    } else if (mode == "insert" && argc == 5) {
	rc = insert_rows(conn, argv[3], std::atol(argv[4]));
    } else if (mode == "out" && argc == 4) {
	rc = copy_out(conn, argv[3]);
    } else {
	raw_usage(false, usage);
	rc = 2;
    }
    PQfinish(conn);
    return rc;
}
