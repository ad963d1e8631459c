/*
 * raw_stream.cpp --
 *
 *	Raw libpq counterpart of bench_stream.tcl.
 *
 *	    raw_stream conninfo stream QUERY   single-row mode: PQsendQuery,
 *	                                       PQsetSingleRowMode, one
 *	                                       PGresult per row
 *	    raw_stream conninfo exec QUERY     PQexec: the whole result at once
 *
 *	Both touch every value and sum the value lengths, as the Tcl loops do.
 */

#include "rawlib.h"

#include <cstring>
#include <string>

/* Touches every value of every row of res; returns the sum of lengths. */
static long long
walk(const PGresult *res)
{
    long long sum = 0;
    int nt = PQntuples(res);
    int nf = PQnfields(res);
    for (int r = 0; r < nt; r++) {
	for (int c = 0; c < nf; c++) {
	    volatile char first = *PQgetvalue(res, r, c);
	    (void)first;
	    sum += PQgetlength(res, r, c);
	}
    }
    return sum;
}

int
main(int argc, char **argv)
{
    bool ok = argc == 4 && (std::strcmp(argv[2], "stream") == 0 ||
			    std::strcmp(argv[2], "exec") == 0);
    raw_usage(ok, "raw_stream conninfo stream|exec query");
    PGconn *conn = raw_connect(argv[1]);
    const char *query = argv[3];
    long long sum = 0;

    RawTimer timer;
    if (std::strcmp(argv[2], "exec") == 0) {
	PGresult *res = PQexec(conn, query);
	raw_check(conn, res, PGRES_TUPLES_OK);
	sum = walk(res);
	PQclear(res);
    } else {
	if (!PQsendQuery(conn, query) || !PQsetSingleRowMode(conn)) {
	    std::fprintf(stderr, "send: %s", PQerrorMessage(conn));
	    return 1;
	}
	PGresult *res;
	while ((res = PQgetResult(conn)) != nullptr) {
	    ExecStatusType st = PQresultStatus(res);
	    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
		std::fprintf(stderr, "query failed: %s",
			     PQresultErrorMessage(res));
		return 1;
	    }
	    sum += walk(res);
	    PQclear(res);
	}
    }
    double seconds = timer.seconds();
    raw_report(seconds);
    std::printf("sum %lld\n", sum);
    PQfinish(conn);
    return 0;
}
