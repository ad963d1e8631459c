/*
 * raw_fetch.cpp --
 *
 *	Raw libpq counterpart of bench_fetch.tcl: "raw_fetch conninfo fetch
 *	TABLE" reads SELECT * FROM TABLE with PQexec and touches every value,
 *	summing the value lengths.
 */

#include "rawlib.h"

#include <string>

int
main(int argc, char **argv)
{
    raw_usage(argc == 4 && std::string(argv[2]) == "fetch",
	      "raw_fetch conninfo fetch table");
    PGconn *conn = raw_connect(argv[1]);
    std::string query = std::string("SELECT * FROM ") + argv[3];

    RawTimer timer;
    PGresult *res = PQexec(conn, query.c_str());
    raw_check(conn, res, PGRES_TUPLES_OK);
    long long sum = 0;
    int nt = PQntuples(res);
    int nf = PQnfields(res);
    for (int r = 0; r < nt; r++) {
	for (int c = 0; c < nf; c++) {
	    /* Touch the value as a client would, then count its length. */
	    volatile char first = *PQgetvalue(res, r, c);
	    (void)first;
	    sum += PQgetlength(res, r, c);
	}
    }
    PQclear(res);
    double seconds = timer.seconds();
    raw_report(seconds);
    std::printf("sum %lld\n", sum);
    PQfinish(conn);
    return 0;
}
