/*
 * kavrelWait.cpp --
 *
 *	The wait of a synchronous command for the server.  libpq's own
 *	blocking calls (PQexec, PQconnectdb) wait in poll() until the server
 *	answers, which may be never: neither the interpreter's time limit nor
 *	a cancellation (interp cancel, from a timer of another thread or
 *	from thread::cancel) could end them.  Here the command sends with
 *	libpq's asynchronous calls and waits itself, waking now and then to
 *	look at both.  When either fires, the statement is cancelled on the
 *	server, its answer is awaited for a bounded time and dropped, so that
 *	the connection is idle again, and the command fails with Tcl's own
 *	error.  A server that does not answer even then has its socket shut
 *	down: the connection is lost, as it would be after a network failure.
 *
 *	A wait that the server answers promptly costs what libpq's own costs:
 *	one poll() and one read.
 */

#include "kavrelInt.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>

namespace {

/* How often a wait wakes to look at the limit and at a cancellation that
 * another thread may have asked for (which does not wake poll()). */
constexpr int kWakeMs = 100;
/* How long a cancelled statement's answer is awaited. */
constexpr int kAnswerMs = 3000;
/* The message that ends a COPY IN that a stopped command left. */
const char kMsgCopyStopped[] = "command stopped by the interpreter";
/* The message that ends a COPY IN an uncollected statement left, PQexec's
 * own. */
const char kMsgCopyByNewExec[] = "COPY terminated by new PQexec";

/* Milliseconds from now to t, clamped to [0, INT_MAX]. */
int
ms_until(const Tcl_Time &t) noexcept
{
    Tcl_Time now;
    Tcl_GetTime(&now);
    long long ms = (long long)(t.sec - now.sec) * 1000 +
		   (long long)(t.usec - now.usec) / 1000;
    if (ms < 0) {
	return 0;
    }
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

Tcl_Time
ms_from_now(int ms) noexcept
{
    Tcl_Time t;
    Tcl_GetTime(&t);
    t.sec += ms / 1000;
    t.usec += (ms % 1000) * 1000;
    if (t.usec >= 1000000) {
	t.sec++;
	t.usec -= 1000000;
    }
    return t;
}

#ifdef POLLRDHUP
constexpr short kEndEvents = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
#else
constexpr short kEndEvents = POLLHUP | POLLERR | POLLNVAL;
#endif

/*
 *----------------------------------------------------------------------
 *
 * take_input --
 *
 *	Reads what the server sent into libpq after a wait.  Once the server
 *	has closed its side, everything it sent is there already, and
 *	PQgetResult is left to read it and find the end itself, so that the
 *	results, and the failure with libpq's own message, are just those
 *	PQexec gives (PQconsumeInput would drop the socket at the end, and
 *	PQgetResult then add a complaint about it).  libpq is asked even
 *	when the wait saw nothing: data that TLS already decrypted does not
 *	make the socket readable.
 *
 * Results:
 *	true to go on waiting; false when PQgetResult is to take over.
 *
 * Side effects:
 *	Reads from the server; libpq may run notice commands.
 *
 *----------------------------------------------------------------------
 */

bool
take_input(PGconn *conn, PgSeen seen) noexcept
{
    return seen != PgSeen::End && PQconsumeInput(conn) != 0;
}

/* Reads and drops what is left of a COPY OUT's data, waiting through
 * wait() while none has arrived.  false when wait() ended the waiting; a
 * script that closes the connection meanwhile (a notice command) ends
 * the reading. */
bool
drop_copy_out(PgConnectionId *connid, PgFnRef<bool()> wait) noexcept
{
    while (connid->conn != nullptr) {
	char *row = nullptr;
	int n = PQgetCopyData(connid->conn, &row, 1);
	if (row != nullptr) {
	    PQfreemem(row);
	}
	if (n < 0) {
	    return true;
	}
	if (n == 0 && !wait()) {
	    return false;
	}
    }
    return true;
}

/* What a synchronous command's wait waits for: input, and room to write
 * while libpq still has output (flush is PQflush's answer). */
int
wanted(int flush) noexcept
{
    return PG_WAIT_READ | (flush > 0 ? PG_WAIT_WRITE : 0);
}

/*
 *----------------------------------------------------------------------
 *
 * interp_stops --
 *
 *	Whether the interpreter wants the command to end: its time limit
 *	(or command limit) was reached, after its limit handlers ran and did
 *	not lift it, or a cancellation was asked for, or an asynchronous
 *	handler failed.
 *
 * Results:
 *	true with Tcl's error as the interpreter result.
 *
 * Side effects:
 *	Runs limit handlers and asynchronous handlers that are due.
 *
 *----------------------------------------------------------------------
 */

bool
interp_stops(Tcl_Interp *interp) noexcept
{
    if (Tcl_LimitTypeEnabled(interp, TCL_LIMIT_TIME)) {
	Tcl_Time limit;
	Tcl_LimitGetTime(interp, &limit);
	if (ms_until(limit) == 0) {
	    /* Tcl checks the time only every so many commands; here the
	     * check must happen now. */
	    int granularity = Tcl_LimitGetGranularity(interp, TCL_LIMIT_TIME);
	    Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
	    int code = Tcl_LimitCheck(interp);
	    Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, granularity);
	    if (code != TCL_OK) {
		return true;
	    }
	}
    }
    /* A cancellation arrives as an asynchronous event, which marks the
     * interpreter when it is handled. */
    if (Tcl_AsyncReady() && Tcl_AsyncInvoke(interp, TCL_OK) != TCL_OK) {
	return true;
    }
    return Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) != TCL_OK;
}

/* How long one wait may sleep before looking at the interpreter again. */
int
wake_ms(Tcl_Interp *interp) noexcept
{
    if (Tcl_LimitTypeEnabled(interp, TCL_LIMIT_TIME)) {
	Tcl_Time limit;
	Tcl_LimitGetTime(interp, &limit);
	int ms = ms_until(limit);
	/* One millisecond past, so that the check finds it passed. */
	return ms < kWakeMs ? ms + 1 : kWakeMs;
    }
    return kWakeMs;
}

} // namespace

/* What interp_stops and wake_ms tell, for a command with a wait loop of
 * its own. */
bool
PgInterpStops(Tcl_Interp *interp) noexcept
{
    return interp_stops(interp);
}

int
PgWakeMs(Tcl_Interp *interp) noexcept
{
    return wake_ms(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * PgWaitSocket --
 *
 *	One bounded wait on a connection's socket (see kavrelQuery.h).
 *	Where poll() cannot tell that the server closed its side
 *	(POLLRDHUP), a readable socket is peeked at: nothing to read there
 *	is the end.
 *
 * Results:
 *	Nothing, Ready or End.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

PgSeen
PgWaitSocket(int fd, int what, int ms, Tcl_Interp *watch,
	     PgHangup hangup) noexcept
{
    if (fd < 0) {
	return PgSeen::End;
    }
    int wake = watch != nullptr ? wake_ms(watch) : kWakeMs;
    if (ms < 0 || (watch != nullptr && ms > wake)) {
	ms = wake;
    }
    bool hangupEnds = hangup == PgHangup::IsEnd;
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = (short)(((what & PG_WAIT_READ) ? POLLIN : 0) |
			 ((what & PG_WAIT_WRITE) ? POLLOUT : 0));
#ifdef POLLRDHUP
    if (hangupEnds) {
	pfd.events |= POLLRDHUP;
    }
#endif
    pfd.revents = 0;
    int n;
    do {
	n = poll(&pfd, 1, ms);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
	return PgSeen::Nothing;
    }
    if (n < 0 || (pfd.revents & POLLNVAL) != 0) {
	return PgSeen::End;
    }
    if (!hangupEnds) {
	return PgSeen::Ready;
    }
    if ((pfd.revents & kEndEvents) != 0) {
	return PgSeen::End;
    }
#ifndef POLLRDHUP
    if (pfd.revents & POLLIN) {
	char byte;
	ssize_t got;
	do {
	    got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
	} while (got < 0 && errno == EINTR);
	if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
	    return PgSeen::End;
	}
    }
#endif
    return PgSeen::Ready;
}

/*
 *----------------------------------------------------------------------
 *
 * PgServerWait::ready --
 *
 *	Waits until PQgetResult can answer without blocking, watching the
 *	interpreter.
 *
 * Results:
 *	true when libpq holds the next result (or knows the connection
 *	failed); false when the connection was closed by a script meanwhile,
 *	or the interpreter stopped the command (stopped() is then true, the
 *	statement was cancelled and its results dropped, and Tcl's error is
 *	the interpreter result).
 *
 * Side effects:
 *	Reads from the server; may run limit handlers, asynchronous handlers
 *	and notice commands.
 *
 *----------------------------------------------------------------------
 */

bool
PgServerWait::ready() noexcept
{
    if (connid_->conn == nullptr) {
	return false;
    }
    /* PQisBusy parses what has arrived, so each answer is asked for once
     * per read. */
    bool busy = PQisBusy(connid_->conn);
    while (busy) {
	PGconn *conn = connid_->conn;
	int flush = PQflush(conn);
	if (flush < 0) {
	    return true; /* PQgetResult reports the failure. */
	}
	PgSeen seen = PgWaitSocket(PQsocket(conn), wanted(flush), -1, interp_,
				   PgHangup::IsEnd);
	if (!take_input(conn, seen) || connid_->conn == nullptr) {
	    break;
	}
	busy = PQisBusy(connid_->conn);
	if (busy && interp_stops(interp_)) {
	    stop();
	    return false;
	}
    }
    return connid_->conn != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * PgServerWait::stop --
 *
 *	The interpreter ended the wait: the statement is cancelled, its
 *	results (and any COPY it started) are read and dropped within
 *	kAnswerMs, and when the server has not answered by then its socket
 *	is shut down, so that libpq sees the connection lost.  Tcl's error
 *	stays the interpreter result.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Talks to the server; may lose the connection.
 *
 *----------------------------------------------------------------------
 */

void
PgServerWait::stop() noexcept
{
    stopped_ = true;
    Tcl_InterpState state = Tcl_SaveInterpState(interp_, TCL_ERROR);
    PGcancel *cancel = PQgetCancel(connid_->conn);
    if (cancel != nullptr) {
	char errbuf[256];
	(void)PQcancel(cancel, errbuf, (int)sizeof(errbuf));
	PQfreeCancel(cancel);
    }
    Tcl_Time deadline = ms_from_now(kAnswerMs);
    bool given_up = false;
    bool stuck = false; /* Given up, and libpq still waits. */
    /* Waits for input until the deadline; past it, gives the connection
     * up.  false when there is nothing more to wait for: the connection
     * was closed by a script, or given up and still not seen lost. */
    auto await = [&](PGconn *conn) {
	int flush = PQflush(conn);
	bool late = given_up;
	if (!given_up &&
	    PgWaitSocket(PQsocket(conn), wanted(flush), ms_until(deadline),
			 nullptr, PgHangup::IsEnd) == PgSeen::Nothing) {
	    given_up = true;
	    shutdown(PQsocket(conn), SHUT_RDWR);
	}
	(void)PQconsumeInput(conn);
	stuck = late;
	return connid_->conn != nullptr && !late;
    };
    while (connid_->conn != nullptr && !stuck) {
	PGconn *conn = connid_->conn;
	if (PQisBusy(conn)) {
	    if (!await(conn)) {
		break;
	    }
	    continue;
	}
	PgResultPtr res(PQgetResult(conn));
	if (!res || connid_->conn == nullptr) {
	    break;
	}
	ExecStatusType st = PQresultStatus(res.get());
	if (st == PGRES_COPY_IN) {
	    (void)PQputCopyEnd(conn, kMsgCopyStopped);
	} else if (st == PGRES_COPY_OUT) {
	    (void)drop_copy_out(connid_, [&] { return await(conn); });
	} else if (st == PGRES_COPY_BOTH) {
	    given_up = true;
	    shutdown(PQsocket(conn), SHUT_RDWR);
	    (void)PQconsumeInput(conn);
	}
    }
    Tcl_RestoreInterpState(interp_, state);
}

/*
 *----------------------------------------------------------------------
 *
 * PgServerWait::idle --
 *
 *	What PQexec does before it sends: the results of an earlier
 *	statement that nobody collected (pg_sendquery without pg_getresult)
 *	are read and dropped; a COPY IN that one started is ended with
 *	libpq's own message, the data of a COPY OUT is dropped.
 *
 * Results:
 *	true when the connection is idle and a statement may be sent; false
 *	when the wait was stopped, the connection was closed or lost.
 *
 * Side effects:
 *	Reads from the server.
 *
 *----------------------------------------------------------------------
 */

bool
PgServerWait::idle() noexcept
{
    /* libpq answers "active" while a statement's results are pending. */
    while (connid_->conn != nullptr &&
	   PQtransactionStatus(connid_->conn) == PQTRANS_ACTIVE) {
	if (!ready()) {
	    return false;
	}
	PGconn *conn = connid_->conn;
	PgResultPtr res(PQgetResult(conn));
	if (connid_->conn == nullptr) {
	    return false;
	}
	if (!res) {
	    break;
	}
	ExecStatusType st = PQresultStatus(res.get());
	if (st == PGRES_COPY_IN) {
	    if (PQputCopyEnd(conn, kMsgCopyByNewExec) < 0) {
		return false;
	    }
	} else if (st == PGRES_COPY_OUT) {
	    if (!drop_copy_out(connid_, [&] { return ready_for_copy(); })) {
		return false;
	    }
	} else if (st == PGRES_COPY_BOTH) {
	    /* libpq refuses this itself, with its own message. */
	    return true;
	}
	if (PQstatus(conn) == CONNECTION_BAD) {
	    return false;
	}
    }
    return connid_->conn != nullptr;
}

/*
 * PgServerWait::ready_for_copy --
 *	ready() for the data of a COPY OUT, where PQisBusy does not tell
 *	whether a row is there: one wait for input, watching the
 *	interpreter.  false when stopped or closed.
 */
bool
PgServerWait::ready_for_copy() noexcept
{
    PGconn *conn = connid_->conn;
    PgSeen seen = PgWaitSocket(PQsocket(conn), wanted(PQflush(conn)), -1,
			       interp_, PgHangup::IsEnd);
    if (!take_input(conn, seen)) {
	return connid_->conn != nullptr;
    }
    if (connid_->conn == nullptr) {
	return false;
    }
    if (interp_stops(interp_)) {
	stop();
	return false;
    }
    return true;
}

/* PQexec's cycle, with send as its sending step. */
PGresult *
PgServerWait::exec(PgFnRef<int(PGconn *)> send) noexcept
{
    if (!idle() || !send(connid_->conn)) {
	return nullptr;
    }
    return collect();
}

/*
 *----------------------------------------------------------------------
 *
 * PgServerWait::collect --
 *
 *	What PQexec does after it sent: the statement's results are read
 *	until there are no more, and the last one is kept; a COPY result, or
 *	a lost connection, ends the reading early.
 *
 * Results:
 *	The last result, or NULL when there was none or the wait was
 *	stopped or the connection closed.
 *
 * Side effects:
 *	Reads from the server.
 *
 *----------------------------------------------------------------------
 */

PGresult *
PgServerWait::collect() noexcept
{
    PgResultPtr last;
    while (ready()) {
	PGconn *conn = connid_->conn;
	PgResultPtr res(PQgetResult(conn));
	if (!res) {
	    break;
	}
	last = std::move(res);
	ExecStatusType st = PQresultStatus(last.get());
	if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT ||
	    st == PGRES_COPY_BOTH || PQstatus(conn) == CONNECTION_BAD) {
	    break;
	}
    }
    if (stopped_) {
	return nullptr;
    }
    return last.release();
}

/*
 *----------------------------------------------------------------------
 *
 * PgConnectWait --
 *
 *	Completes a connection started with PQconnectStart or
 *	PQconnectStartParams as PQconnectdb would, but gives up when the
 *	interpreter's time limit passes or the command is cancelled.  The
 *	connect_timeout of the connection applies to each attempt, as in
 *	libpq; when it passes, the connection fails.
 *
 * Results:
 *	true when the connection was made or failed on its own (PQstatus
 *	tells); false when the interpreter stopped it (Tcl's error is the
 *	result).
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */

bool
PgConnectWait(Tcl_Interp *interp, PGconn *conn, bool *timedOut) noexcept
{
    *timedOut = false;
    if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) {
	return true;
    }
    int timeout = 0;
    PgConninfoPtr options(PQconninfo(conn));
    for (PQconninfoOption *o = options.get(); o && o->keyword; o++) {
	if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val) {
	    timeout = std::atoi(o->val);
	}
    }
    if (timeout > 0 && timeout < 2) {
	timeout = 2; /* libpq's own minimum. */
    }
    options.reset();
    int attempt = -1;
    Tcl_Time finish{};
    PostgresPollingStatusType flag = PGRES_POLLING_WRITING;
    for (;;) {
	if (flag == PGRES_POLLING_OK || flag == PGRES_POLLING_FAILED) {
	    return true;
	}
	int fd = PQsocket(conn);
	if (timeout > 0 && fd != attempt) {
	    attempt = fd;
	    finish = ms_from_now(timeout * 1000);
	}
	int ms = timeout > 0 ? ms_until(finish) : -1;
	int what = flag == PGRES_POLLING_READING ? PG_WAIT_READ : PG_WAIT_WRITE;
	if (PgWaitSocket(fd, what, ms, interp, PgHangup::IsInput) ==
	    PgSeen::Nothing) {
	    if (interp_stops(interp)) {
		return false;
	    }
	    if (timeout > 0 && ms_until(finish) == 0) {
		*timedOut = true;
		return true;
	    }
	    continue;
	}
	flag = PQconnectPoll(conn);
    }
}

/* Whether pg_connect waits itself: when the interpreter has a time limit
 * that could end the wait.  Otherwise libpq's own wait, and its handling
 * of connect_timeout with several hosts, stay as they are. */
bool
PgConnectWatched(Tcl_Interp *interp) noexcept
{
    return Tcl_LimitTypeEnabled(interp, TCL_LIMIT_TIME) != 0;
}
