/*
 * raw_insert.cpp --
 *
 *	Raw libpq counterpart of bench_insert.tcl: "raw_insert conninfo
 *	params|prepared TABLE N" inserts N rows (id, name, score) one
 *	statement each in one transaction, through PQexecParams or through a
 *	statement prepared once and PQexecPrepared.  The table is emptied
 *	before the timed part.
 */

#include "rawlib.h"

#include <string>

int
main(int argc, char **argv)
{
    std::string mode = argc == 5 ? argv[2] : "";
    raw_usage(mode == "params" || mode == "prepared",
	      "raw_insert conninfo params|prepared table count");
    PGconn *conn = raw_connect(argv[1]);
    std::string table = argv[3];
    int count = std::atoi(argv[4]);
    std::string insert = "INSERT INTO " + table + " VALUES ($1, $2, $3)";
    raw_command(conn, ("TRUNCATE " + table).c_str());

    RawTimer timer;
    raw_command(conn, "BEGIN");
    if (mode == "prepared") {
	PGresult *res = PQprepare(conn, "ins", insert.c_str(), 3, nullptr);
	raw_check(conn, res, PGRES_COMMAND_OK);
	PQclear(res);
    }
    for (int i = 0; i < count; i++) {
	char id[16], name[32], score[32];
	std::snprintf(id, sizeof(id), "%d", i);
	std::snprintf(name, sizeof(name), "name-%d", i);
	std::snprintf(score, sizeof(score), "%.17g", i * 0.5);
	const char *values[3] = {id, name, score};
	PGresult *res = mode == "prepared"
	    ? PQexecPrepared(conn, "ins", 3, values, nullptr, nullptr, 0)
	    : PQexecParams(conn, insert.c_str(), 3, nullptr, values, nullptr,
			   nullptr, 0);
	raw_check(conn, res, PGRES_COMMAND_OK);
	PQclear(res);
    }
    raw_command(conn, "COMMIT");
    double seconds = timer.seconds();
    raw_report(seconds);
    PQfinish(conn);
    return 0;
}
