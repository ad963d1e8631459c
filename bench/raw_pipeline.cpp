/*
 * raw_pipeline.cpp --
 *
 *	Raw libpq counterpart of bench_pipeline.tcl:
 *	    raw_pipeline conninfo insert-sync TABLE N
 *	    raw_pipeline conninfo insert-pipeline TABLE N SYNC
 *	    raw_pipeline conninfo lookup-sync TABLE N
 *	    raw_pipeline conninfo lookup-pipeline TABLE N SYNC
 *	The inserts put N rows (id, name, score) into TABLE through a
 *	statement prepared once, in one transaction; the lookups read the
 *	name of N ids through a prepared SELECT.  The -sync modes wait for
 *	each statement (PQexecPrepared); the -pipeline modes use libpq's
 *	pipeline mode with a sync every SYNC statements, non-blocking, reading
 *	results while sending, as libpq's documentation describes.
 */

#include "rawlib.h"

#include <poll.h>
#include <string>

namespace {

/* Sends statement i of the pipeline. */
void
send_insert(PGconn *conn, int i)
{
    char id[16], name[32], score[32];
    std::snprintf(id, sizeof(id), "%d", i);
    std::snprintf(name, sizeof(name), "name-%d", i);
    std::snprintf(score, sizeof(score), "%.17g", i * 0.5);
    const char *values[3] = {id, name, score};
    if (!PQsendQueryPrepared(conn, "ins", 3, values, nullptr, nullptr, 0)) {
	std::fprintf(stderr, "send: %s", PQerrorMessage(conn));
	std::exit(1);
    }
}

void
send_lookup(PGconn *conn, int i, int count)
{
    char id[16];
    std::snprintf(id, sizeof(id), "%d", i % count);
    const char *values[1] = {id};
    if (!PQsendQueryPrepared(conn, "look", 1, values, nullptr, nullptr, 0)) {
	std::fprintf(stderr, "send: %s", PQerrorMessage(conn));
	std::exit(1);
    }
}

/* Runs count statements in pipeline mode; returns the sum of the first
 * field's lengths (the lookups' work on the values). */
long long
run_pipeline(PGconn *conn, bool insert, int count, int sync)
{
    PQenterPipelineMode(conn);
    PQsetnonblocking(conn, 1);
    int sent = 0, syncsSent = 0, syncsRead = 0;
    int expectSyncs = (count + sync - 1) / sync;
    long long sum = 0;
    while (syncsRead < expectSyncs) {
	while (sent < count) {
	    if (insert) {
		send_insert(conn, sent);
	    } else {
		send_lookup(conn, sent, count);
	    }
	    sent++;
	    if (sent % sync == 0 || sent == count) {
		PQpipelineSync(conn);
		syncsSent++;
	    }
	    if (PQflush(conn) == 1) {
		break;
	    }
	}
	int flush = PQflush(conn);
	struct pollfd pfd = {PQsocket(conn),
			     (short)(POLLIN | (flush == 1 ? POLLOUT : 0)), 0};
	if (sent == count || flush == 1) {
	    poll(&pfd, 1, -1);
	}
	PQconsumeInput(conn);
	while (!PQisBusy(conn) && syncsRead < syncsSent) {
	    PGresult *res = PQgetResult(conn);
	    if (res == nullptr) {
		continue;
	    }
	    ExecStatusType st = PQresultStatus(res);
	    if (st == PGRES_PIPELINE_SYNC) {
		syncsRead++;
	    } else if (st == PGRES_TUPLES_OK) {
		if (PQntuples(res) > 0) {
		    sum += PQgetlength(res, 0, 0);
		}
	    } else if (st != PGRES_COMMAND_OK) {
		std::fprintf(stderr, "query failed: %s", PQresultErrorMessage(res));
		std::exit(1);
	    }
	    PQclear(res);
	}
    }
    PQexitPipelineMode(conn);
    PQsetnonblocking(conn, 0);
    return sum;
}

} // namespace

int
main(int argc, char **argv)
{
    std::string mode = argc >= 5 ? argv[2] : "";
    bool pipelined = mode == "insert-pipeline" || mode == "lookup-pipeline";
    raw_usage(((mode == "insert-sync" || mode == "lookup-sync") && argc == 5) ||
		  (pipelined && argc == 6),
	      "raw_pipeline conninfo insert-sync|lookup-sync table count | "
	      "insert-pipeline|lookup-pipeline table count sync");
    PGconn *conn = raw_connect(argv[1]);
    std::string table = argv[3];
    int count = std::atoi(argv[4]);
    int sync = pipelined ? std::atoi(argv[5]) : 1;
    bool insert = mode.compare(0, 6, "insert") == 0;
    if (insert) {
	raw_command(conn, ("TRUNCATE " + table).c_str());
    }

    RawTimer timer;
    long long sum = 0;
    if (insert) {
	raw_command(conn, "BEGIN");
    }
    std::string sql = insert ? "INSERT INTO " + table + " VALUES ($1, $2, $3)"
			     : "SELECT name FROM " + table + " WHERE id = $1";
    PGresult *res = PQprepare(conn, insert ? "ins" : "look", sql.c_str(),
			      insert ? 3 : 1, nullptr);
    raw_check(conn, res, PGRES_COMMAND_OK);
    PQclear(res);
    if (pipelined) {
	sum = run_pipeline(conn, insert, count, sync);
    } else {
	for (int i = 0; i < count; i++) {
	    char id[16], name[32], score[32];
	    std::snprintf(id, sizeof(id), "%d", i);
	    std::snprintf(name, sizeof(name), "name-%d", i);
	    std::snprintf(score, sizeof(score), "%.17g", i * 0.5);
	    const char *values[3] = {id, name, score};
	    res = PQexecPrepared(conn, insert ? "ins" : "look", insert ? 3 : 1,
				 values, nullptr, nullptr, 0);
	    raw_check(conn, res, insert ? PGRES_COMMAND_OK : PGRES_TUPLES_OK);
	    if (!insert && PQntuples(res) > 0) {
		sum += PQgetlength(res, 0, 0);
	    }
	    PQclear(res);
	}
    }
    if (insert) {
	raw_command(conn, "COMMIT");
    }
    raw_command(conn, insert ? "DEALLOCATE ins" : "DEALLOCATE look");
    double seconds = timer.seconds();
    raw_report(seconds);
    std::printf("sum %lld\n", sum);
    PQfinish(conn);
    return 0;
}
