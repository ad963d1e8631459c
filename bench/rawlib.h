/*
 * rawlib.h --
 *
 *	Shared frame of the raw libpq benchmark programs.  Each program is
 *	called as "raw_NAME conninfo case ?arg ...?" (an empty conninfo uses
 *	libpq's PG* environment), does the work of one case once, and prints
 *	"seconds S" (the work only, not the connection set-up) and
 *	"maxrss_kib K" (getrusage) on stdout.
 */

#ifndef KAVREL_RAWLIB_H
#define KAVREL_RAWLIB_H

#include <libpq-fe.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

/* Exits with the usage text unless the arguments are right. */
inline void raw_usage(bool ok, const char *usage)
{
    if (!ok) {
	std::fprintf(stderr, "usage: %s\n", usage);
	std::exit(2);
    }
}

/*
 * With KAVREL_BENCH_PIN ("clientCPU serverCPU") the connection's server
 * process is bound to serverCPU, as benchlib.tcl binds the Kavrel side's;
 * the program itself inherits the client CPU from the tclsh that runs it.
 * Where the two processes of a round trip run decides its time more than
 * anything either does (on a virtual machine a wake-up on another CPU
 * costs several times one on the same CPU), so both sides must run where
 * the other side runs.
 */
inline void raw_pin_server(PGconn *conn)
{
    const char *pin = std::getenv("KAVREL_BENCH_PIN");
    int clientCpu, serverCpu;
    if (pin == nullptr || std::sscanf(pin, "%d %d", &clientCpu, &serverCpu) != 2) {
	return;
    }
    PGresult *res = PQexec(conn, "SELECT pg_backend_pid()");
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(serverCpu, &set);
	if (sched_setaffinity(std::atoi(PQgetvalue(res, 0, 0)), sizeof(set),
			      &set) != 0) {
	    std::perror("raw_pin_server: sched_setaffinity");
	    std::exit(1);
	}
    }
    PQclear(res);
}

/* Connects (binding the server process, see raw_pin_server) or exits with
 * the libpq message. */
inline PGconn *raw_connect(const char *conninfo)
{
    PGconn *conn = PQconnectdb(conninfo);
    if (PQstatus(conn) != CONNECTION_OK) {
	std::fprintf(stderr, "connect: %s", PQerrorMessage(conn));
	std::exit(1);
    }
    raw_pin_server(conn);
    return conn;
}

/* Runs a statement that must succeed, or exits with its message. */
inline void raw_command(PGconn *conn, const char *sql)
{
    PGresult *res = PQexec(conn, sql);
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
	std::fprintf(stderr, "%s: %s", sql, PQerrorMessage(conn));
	std::exit(1);
    }
    PQclear(res);
}

/* Exits with a message when res is not of the expected status. */
inline void raw_check(PGconn *conn, PGresult *res, ExecStatusType want)
{
    if (PQresultStatus(res) != want) {
	std::fprintf(stderr, "query failed: %s", PQerrorMessage(conn));
	std::exit(1);
    }
}

class RawTimer {
public:
    RawTimer() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
	return std::chrono::duration<double>(
	    std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

/*
 * Peak resident size in KiB.  VmHWM belongs to this program's own memory
 * map; ru_maxrss alone would not do, as Linux carries it over from the
 * parent through fork and exec (a benchmark tclsh holding a large result
 * would show up as the raw program's peak).  ru_maxrss stays the fallback.
 */
inline long raw_peak_kib()
{
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
	char line[256];
	long kib = -1;
	while (std::fgets(line, sizeof(line), f)) {
	    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) {
		break;
	    }
	}
	std::fclose(f);
	if (kib >= 0) {
	    return kib;
	}
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

/* Prints the two result lines of the program. */
inline void raw_report(double seconds)
{
    std::printf("seconds %.6f\nmaxrss_kib %ld\n", seconds, raw_peak_kib());
}

#endif /* KAVREL_RAWLIB_H */
