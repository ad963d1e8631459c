/*
 * raw_roundtrip.cpp --
 *
 *	Raw libpq counterpart of bench_roundtrip.tcl: "raw_roundtrip conninfo
 *	params N" runs N times SELECT $1::int with one text parameter through
 *	PQexecParams, "raw_roundtrip conninfo prepared N" the same statement
 *	prepared once and run through PQexecPrepared; each reads the value
 *	and clears the result.
 */

#include "rawlib.h"

#include <string>

int
main(int argc, char **argv)
{
    std::string mode = argc == 4 ? argv[2] : "";
    raw_usage(mode == "params" || mode == "prepared",
	      "raw_roundtrip conninfo params|prepared count");
    PGconn *conn = raw_connect(argv[1]);
    int count = std::atoi(argv[3]);
    bool prepared = mode == "prepared";
    if (prepared) {
	PGresult *res = PQprepare(conn, "rt", "SELECT $1::int", 0, nullptr);
	raw_check(conn, res, PGRES_COMMAND_OK);
	PQclear(res);
    }

    RawTimer timer;
    long long sum = 0;
    for (int i = 0; i < count; i++) {
	char param[16];
	std::snprintf(param, sizeof(param), "%d", i);
	const char *values[1] = {param};
	PGresult *res =
	    prepared ? PQexecPrepared(conn, "rt", 1, values, nullptr, nullptr, 0)
		     : PQexecParams(conn, "SELECT $1::int", 1, nullptr, values,
				    nullptr, nullptr, 0);
	raw_check(conn, res, PGRES_TUPLES_OK);
	sum += std::atoi(PQgetvalue(res, 0, 0));
	PQclear(res);
    }
    double seconds = timer.seconds();
    raw_report(seconds);
    std::printf("sum %lld\n", sum);
    PQfinish(conn);
    return 0;
}
