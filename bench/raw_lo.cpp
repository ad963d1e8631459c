/*
 * raw_lo.cpp --
 *
 *	The libpq side of bench_lo.tcl.
 *
 *	raw_lo conninfo write MIB CHUNK
 *	    BEGIN, lo_creat, lo_open; MIB MiB written with lo_write calls of
 *	    CHUNK bytes (timed); lo_close, ROLLBACK.
 *	raw_lo conninfo read MIB CHUNK
 *	    The same object written (not timed), lo_lseek to 0, then read
 *	    back with lo_read calls of CHUNK bytes into one buffer (timed),
 *	    checking the bytes; lo_close, ROLLBACK.
 *
 *	The data is the 16-byte pattern "0123456789abcdef" repeated, the
 *	same bytes bench_lo.tcl writes.
 */

#include "rawlib.h"

#include <libpq/libpq-fs.h>

#include <cstring>
#include <string>
#include <vector>

static void
fail(PGconn *conn, const char *what)
{
    std::fprintf(stderr, "%s: %s", what, PQerrorMessage(conn));
    std::exit(1);
}

static void
write_all(PGconn *conn, int fd, const std::vector<char> &chunk, long count)
{
    for (long i = 0; i < count; i++) {
	if (lo_write(conn, fd, chunk.data(), chunk.size())
		!= (int) chunk.size()) {
	    fail(conn, "lo_write");
	}
    }
}

int
main(int argc, char **argv)
{
    if (argc != 5) {
	std::fprintf(stderr, "usage: raw_lo conninfo write|read MIB CHUNK\n");
	return 2;
    }
    std::string mode = argv[2];
    long total = std::atol(argv[3]) * 1024L * 1024L;
    long chunkSize = std::atol(argv[4]);
    long count = total / chunkSize;

    std::vector<char> chunk(chunkSize);
    for (long i = 0; i < chunkSize; i++) {
	chunk[i] = "0123456789abcdef"[i % 16];
    }

    PGconn *conn = raw_connect(argv[1]);
    raw_command(conn, "BEGIN");
    Oid oid = lo_creat(conn, INV_READ | INV_WRITE);
    if (oid == InvalidOid) {
	fail(conn, "lo_creat");
    }
    int fd = lo_open(conn, oid, INV_READ | INV_WRITE);
    if (fd < 0) {
	fail(conn, "lo_open");
    }

    double seconds;
    if (mode == "write") {
	RawTimer timer;
	write_all(conn, fd, chunk, count);
	seconds = timer.seconds();
    } else {
	write_all(conn, fd, chunk, count);
	if (lo_lseek(conn, fd, 0, SEEK_SET) != 0) {
	    fail(conn, "lo_lseek");
	}
	std::vector<char> buffer(chunkSize);
	RawTimer timer;
	for (long i = 0; i < count; i++) {
	    if (lo_read(conn, fd, buffer.data(), chunkSize) != chunkSize) {
		fail(conn, "lo_read");
	    }
	}
	seconds = timer.seconds();
	if (std::memcmp(buffer.data(), chunk.data(), chunkSize) != 0) {
	    std::fprintf(stderr, "lo_read: wrong bytes\n");
	    return 1;
	}
    }

    lo_close(conn, fd);
    PGresult *res = PQexec(conn, "ROLLBACK");
    raw_check(conn, res, PGRES_COMMAND_OK);
    PQclear(res);
    PQfinish(conn);
    raw_report(seconds);
    return 0;
}
