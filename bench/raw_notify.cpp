/*
 * raw_notify.cpp --
 *
 *	Raw libpq counterpart of bench_notify.tcl: "raw_notify conninfo
 *	notify N" opens a listening and a sending connection, sends N
 *	notifications with distinct payloads in one transaction from the
 *	sender, and on the listener waits on the socket with poll(),
 *	consuming input and taking the notifications until the last one has
 *	arrived.  The time runs from the send to the last notification.
 */

#include "rawlib.h"

#include <poll.h>

#include <string>

int
main(int argc, char **argv)
{
    if (argc != 4 || std::string(argv[2]) != "notify") {
	std::fprintf(stderr, "usage: raw_notify conninfo notify count\n");
	return 2;
    }
    PGconn *listener = raw_connect(argv[1]);
    PGconn *sender = raw_connect(argv[1]);
    int count = std::atoi(argv[3]);
    raw_command(listener, "LISTEN bench_notify");
    std::string sql =
	"BEGIN; SELECT pg_notify('bench_notify', i::text) "
	"FROM generate_series(1, " + std::to_string(count) + ") i; COMMIT";

    RawTimer timer;
    raw_command(sender, sql.c_str());
    int received = 0;
    long long sum = 0;
    while (received < count) {
	struct pollfd pfd;
	pfd.fd = PQsocket(listener);
	pfd.events = POLLIN;
	pfd.revents = 0;
	if (poll(&pfd, 1, 10000) <= 0) {
	    std::fprintf(stderr, "timed out after %d notifications\n",
			 received);
	    return 1;
	}
	if (!PQconsumeInput(listener)) {
	    std::fprintf(stderr, "consume: %s", PQerrorMessage(listener));
	    return 1;
	}
	PGnotify *n;
	while ((n = PQnotifies(listener)) != nullptr) {
	    sum += std::atoi(n->extra);
	    received++;
	    PQfreemem(n);
	}
    }
    double seconds = timer.seconds();
    raw_report(seconds);
    std::printf("sum %lld\n", sum);
    PQfinish(sender);
    PQfinish(listener);
    return 0;
}
