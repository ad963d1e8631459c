/*
 * kavrelCopy.cpp --
 *
 *	COPY through the connection channel: entering COPY state when a
 *	statement's result starts a COPY, the channel's input procedure that
 *	hands the rows of a COPY TO STDOUT to Tcl, its output procedure that
 *	passes what a script writes during a COPY FROM STDIN to libpq, the end
 *	of a COPY (the statement's final result takes the COPY result's slot),
 *	abandoning a COPY nobody can serve, and the release of the COPY state
 *	when the connection closes.  The record's COPY state (PgCopyState) is
 *	read and written here only.
 */

#include "kavrelInt.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

/*
 * Bytes of COPY IN data after which the socket is looked at for input: the
 * server sends nothing during COPY IN unless the COPY or the connection
 * failed, and libpq itself reads only when its buffer is full.  libpq
 * hands its buffer to the kernel in pieces of this size, so a loss is
 * seen within one of them.
 */
const int kProbeBytes = 8192;

const char kMsgCopyAbandoned[] = "COPY abandoned by the client";

/*
 * ChannelCall --
 *	What a channel procedure holds while it calls libpq: the notices
 *	that arrive, and the libpq-call depth.  With the notices held libpq
 *	runs no script, so nothing can close the handle or touch the channel
 *	under the gets, read or flush that called us; the guard neither
 *	preserves the record nor registers the channel, which keeps the
 *	output procedure, called once per line a script writes, cheap.
 *	alive() is false once the connection was closed meanwhile.
 */
class ChannelCall {
public:
    explicit ChannelCall(PgConnectionId *connid) noexcept
	: notices_(connid), call_(connid, notices_)
    {}
    bool alive() const noexcept { return call_.alive(); }

private:
    PgHoldNotices notices_;
    PgLibpqCall call_;
};

/*
 *----------------------------------------------------------------------
 *
 * drop_held_row --
 *
 *	Gives back a COPY OUT row that was handed to the channel only in
 *	part.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The row is freed.
 *
 *----------------------------------------------------------------------
 */

void
drop_held_row(PgCopyState *copy)
{
    if (copy->row != nullptr) {
	PQfreemem(copy->row);
    }
    copy->row = nullptr;
    copy->rowNext = nullptr;
    copy->rowLeft = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_ready --
 *
 *	The common entry test of the channel procedures: the connection is
 *	open, libpq is not inside another call on it, and a COPY is in
 *	progress in the given direction (the COPY slot holds a result with
 *	that status).
 *
 * Results:
 *	true, or false with EIO (the connection was closed) or EBUSY (no
 *	such COPY, or libpq is inside a call on the connection) in
 *	*errorCodePtr.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
copy_ready(const PgConnectionId *connid, ExecStatusType status,
	   int *errorCodePtr)
{
    if (connid->conn == nullptr) {
	*errorCodePtr = EIO;
	return false;
    }
    if (PgInLibpqCall(connid)) {
	*errorCodePtr = EBUSY;
	return false;
    }
    const PGresult *res = PgSlotResult(connid, connid->copy.slot);
    if (res == nullptr || PQresultStatus(res) != status) {
	*errorCodePtr = EBUSY;
	return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * end_copy --
 *
 *	Ends the COPY state: the COPY result is freed and the statement's
 *	final result takes its slot, so the COPY's result handle now reports
 *	how the statement ended.  When libpq has no final result the slot
 *	becomes free.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Waits for the final result.  A notice command run meanwhile may
 *	close the connection; then the record's slots are left alone.
 *
 *----------------------------------------------------------------------
 */

void
end_copy(PgConnectionId *connid)
{
    PgCopyState &copy = connid->copy;
    int slot = copy.slot;
    copy.phase = PgCopyPhase::None;
    copy.slot = -1;
    PGresult *old = PgSlotResult(connid, slot);
    if (old == nullptr || connid->conn == nullptr) {
	return;
    }
    PQclear(old);
    PgSetSlotResult(connid, slot, nullptr);

    PgLibpqCall guard(connid);
    PgResultPtr res(PQgetResult(connid->conn));
    if (!guard.alive()) {
	return; /* The close freed the slots. */
    }
    PgSetSlotResult(connid, slot, res.release());
    if (copy.drain) {
	PgDropResults(connid, PgAtCopy::Stop, false);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * end_if_lost --
 *
 *	After libpq failed during a COPY: when the connection itself is gone,
 *	end the COPY, so that the result handle reports libpq's message and
 *	the busy guard no longer refuses every command of a dead connection.
 *	Any other failure leaves the COPY in progress.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May end the COPY.
 *
 *----------------------------------------------------------------------
 */

void
end_if_lost(PgConnectionId *connid)
{
    if (PQstatus(connid->conn) != CONNECTION_OK) {
	end_copy(connid);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * hand_out --
 *
 *	Copies as much of a row as fits into Tcl's buffer; a rest that does
 *	not fit is held for the next call.
 *
 * Results:
 *	The number of bytes copied.
 *
 * Side effects:
 *	Takes the row from its owner: it is either given back at once (it
 *	fitted) or held.
 *
 *----------------------------------------------------------------------
 */

int
hand_out(PgCopyState *copy, char *dst, int space, PgMemPtr<char> &row,
	 int length)
{
    if (length > space) {
	std::memcpy(dst, row.get(), space);
	copy->row = row.release();
	copy->rowNext = copy->row + space;
	copy->rowLeft = length - space;
	return space;
    }
    std::memcpy(dst, row.get(), length);
    row.reset();
    return length;
}

/*
 *----------------------------------------------------------------------
 *
 * wait_writable --
 *
 *	Waits until libpq can pass more output to the socket (non-blocking
 *	mode only).  Input that arrives meanwhile is read into libpq, so a
 *	server that is itself blocked writing to us cannot deadlock the
 *	exchange.
 *
 * Results:
 *	0 when the socket can take data or input was read, -1 when the
 *	connection has no socket or reading failed.
 *
 * Side effects:
 *	Blocks the thread; may consume input.
 *
 *----------------------------------------------------------------------
 */

int
wait_writable(PGconn *conn)
{
    int sock = PQsocket(conn);
    if (sock < 0) {
	return -1;
    }
    struct pollfd pfd;
    pfd.fd = sock;
    pfd.events = POLLOUT | POLLIN;
    pfd.revents = 0;
    int n;
    do {
	n = poll(&pfd, 1, -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
	return -1;
    }
    if ((pfd.revents & POLLIN) && !(pfd.revents & POLLOUT)) {
	return PQconsumeInput(conn) ? 0 : -1;
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * put_with_retry --
 *
 *	Runs one of libpq's COPY IN calls (PQputCopyData, PQputCopyEnd)
 *	until it has queued its data.  In non-blocking mode a call that
 *	reports full buffers (0) took nothing: wait until the socket can take
 *	data, flush, and offer the same bytes again, so nothing is lost or
 *	reordered.
 *
 * Results:
 *	1 when queued, -1 when libpq failed (or the connection was closed by
 *	a script that libpq ran meanwhile).
 *
 * Side effects:
 *	May block.  The caller holds a PgLibpqCall.
 *
 *----------------------------------------------------------------------
 */

template <typename Put>
int
put_with_retry(PgConnectionId *connid, Put put)
{
    for (;;) {
	int r = put(connid->conn);
	if (connid->conn == nullptr) {
	    return -1;
	}
	if (r != 0) {
	    return r > 0 ? 1 : -1;
	}
	if (wait_writable(connid->conn) < 0 || connid->conn == nullptr ||
	    PQflush(connid->conn) < 0) {
	    return -1;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * flush_all --
 *
 *	Non-blocking mode: pushes libpq's queued output to the server,
 *	waiting for the socket as needed.  A no-op in blocking mode, where
 *	libpq has already sent everything.
 *
 * Results:
 *	0, or -1 when sending failed.
 *
 * Side effects:
 *	May block.
 *
 *----------------------------------------------------------------------
 */

int
flush_all(PgConnectionId *connid)
{
    for (;;) {
	int r = PQflush(connid->conn);
	if (r <= 0) {
	    return r;
	}
	if (wait_writable(connid->conn) < 0 || connid->conn == nullptr) {
	    return -1;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * is_end_marker, is_marker_start --
 *
 *	Whether data starts with the end-of-data line (a backslash, a point,
 *	and a carriage return or line feed), and whether a write of fewer
 *	than three bytes could be the beginning of one (a backslash, or a
 *	backslash and a point): unbuffered channels hand "\\." and its
 *	newline to the output procedure in separate calls.
 *
 * Results:
 *	true or false.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
is_end_marker(const char *buf, int n)
{
    return n >= 3 && buf[0] == '\\' && buf[1] == '.' &&
	   (buf[2] == '\r' || buf[2] == '\n');
}

bool
is_marker_start(const char *buf, int n)
{
    return (n == 1 && buf[0] == '\\') ||
	   (n == 2 && buf[0] == '\\' && buf[1] == '.');
}

/*
 *----------------------------------------------------------------------
 *
 * end_copy_data --
 *
 *	Ends the COPY IN data (PQputCopyEnd) and the COPY state.
 *
 * Results:
 *	toWrite, or -1 with EIO when the connection was closed meanwhile.
 *
 * Side effects:
 *	The COPY result's slot receives the final result.
 *
 *----------------------------------------------------------------------
 */

int
end_copy_data(PgConnectionId *connid, const ChannelCall &io, int toWrite,
	      int *errorCodePtr)
{
    connid->copy.pendingLen = 0;
    /* The outcome of the end is told by the final result. */
    (void)put_with_retry(
	connid, [](PGconn *conn) { return PQputCopyEnd(conn, nullptr); });
    if (io.alive()) {
	(void)flush_all(connid);
    }
    if (io.alive()) {
	end_copy(connid);
    }
    if (!io.alive()) {
	*errorCodePtr = EIO;
	return -1;
    }
    return toWrite;
}

/*
 *----------------------------------------------------------------------
 *
 * probe_input --
 *
 *	During COPY IN: when the socket has input (the server's last words or
 *	its end), lets libpq read it, so that a lost connection is known at
 *	once and not after libpq has thrown away every row written since.
 *
 * Results:
 *	true when the connection is still good.
 *
 * Side effects:
 *	May consume input (notices are held by the caller's ChannelCall).
 *
 *----------------------------------------------------------------------
 */

bool
probe_input(PgConnectionId *connid)
{
    /* The server's last message and the end of the stream may come in
     * separate reads; a few rounds see both. */
    for (int round = 0; round < 4; round++) {
	int sock = PQsocket(connid->conn);
	if (sock < 0) {
	    break;
	}
	struct pollfd pfd;
	pfd.fd = sock;
	pfd.events = POLLIN;
	pfd.revents = 0;
	if (poll(&pfd, 1, 0) <= 0 || !PQconsumeInput(connid->conn) ||
	    connid->conn == nullptr) {
	    break;
	}
    }
    return connid->conn != nullptr && PQstatus(connid->conn) == CONNECTION_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * put_data --
 *
 *	Passes COPY IN data to libpq, and every kProbeBytes looks at the
 *	socket for a lost server.
 *
 * Results:
 *	0, or -1 with EIO in *errorCodePtr (libpq failed, the connection is
 *	lost, or it was closed meanwhile).
 *
 * Side effects:
 *	Sends data; a lost connection ends the COPY.
 *
 *----------------------------------------------------------------------
 */

int
put_data(PgConnectionId *connid, const ChannelCall &io, const char *buf, int n,
	 int *errorCodePtr)
{
    int r = put_with_retry(
	connid, [buf, n](PGconn *conn) { return PQputCopyData(conn, buf, n); });
    if (!io.alive()) {
	*errorCodePtr = EIO;
	return -1;
    }
    PgCopyState &copy = connid->copy;
    copy.unprobed += n;
    if (r > 0 && copy.unprobed >= kProbeBytes) {
	copy.unprobed = 0;
	if (!probe_input(connid)) {
	    r = -1;
	}
	if (!io.alive()) {
	    *errorCodePtr = EIO;
	    return -1;
	}
    }
    if (r < 0) {
	end_if_lost(connid);
	*errorCodePtr = EIO;
	return -1;
    }
    return 0;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgCopyEnter --
 *
 *	Puts the connection into COPY state when the result just stored in
 *	slot starts a COPY in either direction.  pg_exec also drops a row
 *	the channel still held of an earlier COPY; pg_getresult leaves it.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The channel reads or writes COPY data from now on.
 *
 *----------------------------------------------------------------------
 */

void
PgCopyEnter(PgConnectionId *connid, int slot, PgCopyEntry entry)
{
    ExecStatusType status = PQresultStatus(PgSlotResult(connid, slot));
    if (status != PGRES_COPY_OUT && status != PGRES_COPY_IN) {
	return;
    }
    PgCopyState &copy = connid->copy;
    copy.phase = status == PGRES_COPY_OUT ? PgCopyPhase::Out : PgCopyPhase::In;
    copy.slot = slot;
    copy.atLineStart = 1;
    copy.pendingLen = 0;
    copy.unprobed = 0;
    copy.drain = entry == PgCopyEntry::FromExec;
    if (entry == PgCopyEntry::FromExec) {
	drop_held_row(&copy);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PgCopyOwnsSlot --
 *
 *	Whether a slot holds the result of the COPY in progress (pg_result
 *	-clear).
 *
 * Results:
 *	true or false.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
PgCopyOwnsSlot(const PgConnectionId *connid, int slot)
{
    return PgCopyInProgress(connid) && connid->copy.slot == slot;
}

/*
 *----------------------------------------------------------------------
 *
 * PgReleaseCopy --
 *
 *	Close-procedure step: drops a held row and the COPY state.  A second
 *	call does nothing.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Frees the held row.
 *
 *----------------------------------------------------------------------
 */

void
PgReleaseCopy(PgConnectionId *connid)
{
    drop_held_row(&connid->copy);
    connid->copy.phase = PgCopyPhase::None;
    connid->copy.slot = -1;
    connid->copy.pendingLen = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * PgInputProc --
 *
 *	Channel input procedure: delivers the rows of a COPY TO STDOUT.  A
 *	row longer than Tcl's request is delivered over several calls.
 *	After the first row, rows that libpq already holds are added without
 *	waiting for more, so that one call fills as much of Tcl's buffer as
 *	the data at hand allows.
 *
 * Results:
 *	The number of bytes stored (more than 0), 0 at the end of the COPY
 *	data, or -1 with EBUSY (no COPY OUT in progress, or libpq failed) or
 *	EIO (the connection was closed meanwhile) in *errorCodePtr.
 *
 * Side effects:
 *	Blocks until libpq has a row; at the end of the data the COPY state
 *	ends and the COPY result's slot receives the final result.
 *
 *----------------------------------------------------------------------
 */

int
PgInputProc(ClientData instanceData, char *buf, int bufSize,
	    int *errorCodePtr) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(instanceData);
    if (!copy_ready(connid, PGRES_COPY_OUT, errorCodePtr)) {
	return -1;
    }
    if (bufSize <= 0) {
	return 0;
    }
    PgCopyState &copy = connid->copy;

    if (copy.row != nullptr) {
	int n = copy.rowLeft;
	if (n > bufSize) {
	    std::memcpy(buf, copy.rowNext, bufSize);
	    copy.rowNext += bufSize;
	    copy.rowLeft -= bufSize;
	    return bufSize;
	}
	std::memcpy(buf, copy.rowNext, n);
	drop_held_row(&copy);
	return n;
    }

    ChannelCall io(connid);
    if (copy.phase == PgCopyPhase::OutEnded) {
	end_copy(connid);
	return 0;
    }

    char *first = nullptr;
    int m = PQgetCopyData(connid->conn, &first, 0);
    PgMemPtr<char> row(first);
    if (!io.alive()) {
	*errorCodePtr = EIO;
	return -1;
    }
    if (m == -1) {
	end_copy(connid);
	return 0;
    }
    if (m < 0) {
	end_if_lost(connid);
	*errorCodePtr = EBUSY;
	return -1;
    }
    int filled = hand_out(&copy, buf, bufSize, row, m);

    /*
     * Top up Tcl's buffer with rows that are already complete in libpq's
     * input buffer (async fetch never waits).  Anything unusual - no
     * complete row, a failure - is left for the next call to meet.
     */
    while (filled < bufSize && copy.row == nullptr) {
	char *more = nullptr;
	int k = PQgetCopyData(connid->conn, &more, 1);
	PgMemPtr<char> next(more);
	if (!io.alive()) {
	    *errorCodePtr = EIO;
	    return -1;
	}
	if (k == -1) {
	    copy.phase = PgCopyPhase::OutEnded;
	    break;
	}
	if (k <= 0) {
	    break;
	}
	filled += hand_out(&copy, buf + filled, bufSize - filled, next, k);
    }
    return filled;
}

/*
 *----------------------------------------------------------------------
 *
 * PgOutputProc --
 *
 *	Channel output procedure: passes the data of a COPY FROM STDIN to
 *	libpq.  A call whose data starts with the end-of-data line, at the
 *	start of a line of the stream, ends the data instead; a marker
 *	behind other data in the same call, or one that would begin in the
 *	middle of a line (a flush boundary inside a row), is plain data.
 *
 * Results:
 *	toWrite, or -1 with EBUSY (no COPY IN in progress) or EIO (libpq
 *	failed, the connection is lost, or it was closed meanwhile) in
 *	*errorCodePtr.
 *
 * Side effects:
 *	Sends data to the server; in non-blocking mode waits until libpq can
 *	take it.  At the end-of-data line the COPY state ends and the COPY
 *	result's slot receives the final result; bytes after the marker in
 *	the same call are not sent.
 *
 *----------------------------------------------------------------------
 */

int
PgOutputProc(ClientData instanceData, const char *buf, int toWrite,
	     int *errorCodePtr) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(instanceData);
    if (connid->copy.discardOutput) {
	/* Output of an abandoned COPY, flushed only to be dropped. */
	return toWrite;
    }
    if (!copy_ready(connid, PGRES_COPY_IN, errorCodePtr)) {
	return -1;
    }
    if (toWrite <= 0) {
	return 0;
    }
    PgCopyState &copy = connid->copy;
    ChannelCall io(connid);

    /* libpq throws away what is written to a connection it knows to be
     * lost (found by the event loop, say) and reports success: the COPY
     * ends now and the write fails. */
    if (PQstatus(connid->conn) != CONNECTION_OK) {
	end_if_lost(connid);
	*errorCodePtr = EIO;
	return -1;
    }

    /* A marker start held from the previous write: this one decides. */
    if (copy.pendingLen > 0) {
	char probe[3];
	int have = copy.pendingLen;
	std::memcpy(probe, copy.pending, have);
	int take = toWrite < 3 - have ? toWrite : 3 - have;
	std::memcpy(probe + have, buf, take);
	if (is_end_marker(probe, have + take)) {
	    return end_copy_data(connid, io, toWrite, errorCodePtr);
	}
	if (is_marker_start(probe, have + take)) {
	    std::memcpy(copy.pending, probe, have + take);
	    copy.pendingLen = have + take;
	    return toWrite;
	}
	copy.pendingLen = 0;
	if (put_data(connid, io, probe, have, errorCodePtr) < 0) {
	    return -1;
	}
	copy.atLineStart = 0;
    }

    if (copy.atLineStart) {
	if (is_end_marker(buf, toWrite)) {
	    return end_copy_data(connid, io, toWrite, errorCodePtr);
	}
	if (is_marker_start(buf, toWrite)) {
	    std::memcpy(copy.pending, buf, toWrite);
	    copy.pendingLen = toWrite;
	    return toWrite;
	}
    }

    if (put_data(connid, io, buf, toWrite, errorCodePtr) < 0) {
	return -1;
    }
    char last = buf[toWrite - 1];
    copy.atLineStart = (last == '\n' || last == '\r');
    return toWrite;
}

/*
 *----------------------------------------------------------------------
 *
 * PgAbandonCopy --
 *
 *	Ends a COPY that nobody can serve any more (its result handle was
 *	cleared, or pg_execute refused it), so that the connection does not
 *	stay in COPY state for good: COPY IN data is ended with an error
 *	(the server rolls the COPY back), COPY OUT data is read and dropped,
 *	and the statement's results are discarded.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Talks to the server; leaves the connection out of COPY state.
 *
 *----------------------------------------------------------------------
 */

void
PgAbandonCopy(PgConnectionId *connid)
{
    PgReleaseCopy(connid);
    if (connid->channel != nullptr) {
	/* Rows the channel read ahead belong to the abandoned COPY. */
	KavrelSize buffered;
	while ((buffered = Tcl_InputBuffered(connid->channel)) > 0) {
	    std::vector<char> discard(buffered);
	    if (Tcl_Read(connid->channel, discard.data(), buffered) <= 0) {
		break;
	    }
	}
	/* So does output still in the channel (a line without its end, or
	 * the part of a line before a character that the channel's
	 * encoding refused): it is flushed into nothing. */
	if (Tcl_OutputBuffered(connid->channel) > 0) {
	    connid->copy.discardOutput = 1;
	    (void)Tcl_Flush(connid->channel);
	    connid->copy.discardOutput = 0;
	}
    }
    PgDropResults(connid, PgAtCopy::End, false);
}

/*
 *----------------------------------------------------------------------
 *
 * PgDropResults --
 *
 *	The one early end of a statement, shared by the end of a COPY, an
 *	abandoned COPY and a row loop that stops before its query does:
 *	reads the statement's remaining results and drops them.
 *
 * Results:
 *	false when the interpreter stopped a wait (see kavrelParts.h).
 *
 * Side effects:
 *	Talks to the server (may wait); leaves libpq idle, or the
 *	connection closed by a notice command run meanwhile.
 *
 *----------------------------------------------------------------------
 */

bool
PgDropResults(PgConnectionId *connid, PgAtCopy atCopy, bool cancel,
	      Tcl_Interp *interp)
{
    if (connid->conn == nullptr) {
	return true;
    }
    PgLibpqCall guard(connid);
    PGconn *conn = connid->conn;
    for (;;) {
	if (cancel && PQstatus(conn) == CONNECTION_OK && PQisBusy(conn)) {
	    PgSendCancel(conn);
	    cancel = false;
	}
	if (interp != nullptr) {
	    PgServerWait wait(interp, connid);
	    if (!wait.ready()) {
		return !wait.stopped();
	    }
	}
	PgResultPtr res(PQgetResult(conn));
	if (!guard.alive() || !res) {
	    return true;
	}
	ExecStatusType status = PQresultStatus(res.get());
	res.reset();
	if (!PgIsCopy(status)) {
	    if (PQstatus(conn) != CONNECTION_OK) {
		return true;
	    }
	    continue;
	}
	if (atCopy == PgAtCopy::Stop) {
	    return true;
	}
	if (status == PGRES_COPY_IN) {
	    if (PQputCopyEnd(conn, kMsgCopyAbandoned) < 0) {
		return true;
	    }
	} else if (status == PGRES_COPY_OUT) {
	    char *row = nullptr;
	    int n = -1;
	    while (guard.alive() && (n = PQgetCopyData(conn, &row, 0)) >= 0) {
		PQfreemem(row);
	    }
	    if (n < -1 || !guard.alive()) {
		return true;
	    }
	} else {
	    return true; /* COPY BOTH has no end the client can give alone. */
	}
    }
}

void
PgSendCancel(PGconn *conn) noexcept
{
    PGcancel *cancel = PQgetCancel(conn);
    if (cancel != nullptr) {
	char errbuf[256];
	(void)PQcancel(cancel, errbuf, (int)sizeof(errbuf));
	PQfreeCancel(cancel);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PgCopyPut, PgCopyPutEnd --
 *
 *	COPY IN data of a command that formats the COPY text itself and
 *	holds the statement's result (kavrel::copyin, which never enters
 *	the channel's COPY state), queued and flushed as the output
 *	procedure queues and flushes what a script writes.
 *
 * Results:
 *	1, or -1 when libpq failed or the connection was closed meanwhile.
 *
 * Side effects:
 *	Sends data to the server; may wait for the socket.
 *
 *----------------------------------------------------------------------
 */

int
PgCopyPut(PgConnectionId *connid, const char *data, size_t len)
{
    /* PQputCopyData counts in an int (and takes a negative count as
     * nothing to send), and the server ends the session on a message
     * longer than it takes (a little under 1 GiB): a long text, one row of
     * two large values, say, goes in pieces, which COPY data may be cut
     * into anywhere. */
    const size_t kPiece = size_t{1} << 20;
    while (len > 0) {
	int n = static_cast<int>(len < kPiece ? len : kPiece);
	int r = put_with_retry(connid, [data, n](PGconn *conn) {
	    return PQputCopyData(conn, data, n);
	});
	if (r < 0) {
	    return r;
	}
	data += n;
	len -= static_cast<size_t>(n);
    }
    return 1;
}

int
PgCopyPutEnd(PgConnectionId *connid, const char *errormsg)
{
    int r = put_with_retry(connid, [errormsg](PGconn *conn) {
	return PQputCopyEnd(conn, errormsg);
    });
    if (r < 0 || connid->conn == nullptr) {
	return -1;
    }
    return flush_all(connid) < 0 ? -1 : 1;
}
