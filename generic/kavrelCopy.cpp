/*
 * kavrelCopy.cpp --
 *
 *	COPY data through the connection channel: the channel's input
 *	procedure hands the rows of a COPY TO STDOUT to Tcl, its output
 *	procedure passes what a script writes during a COPY FROM STDIN to
 *	libpq, and PgEndCopy ends the COPY state and puts the statement's
 *	final result in the COPY result's slot.
 */

#include "kavrelInt.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

/*
 * A held row is marked by copyBuffer; with no row held, copyRemaining set
 * to kEndPending records that libpq has reported the end of the COPY OUT
 * data while the input procedure was filling Tcl's buffer, so that the
 * end of file is reported by the next call.
 */
const int kEndPending = -1;

/*
 * ChannelHold --
 *
 *	Keeps the connection channel open while a channel procedure is inside
 *	libpq.  A notice command run from there may close the handle; Tcl
 *	must not tear the channel down under the gets, read or flush that
 *	called us, so the hold takes one registration of its own (no
 *	interpreter).  The script's close then only removes the handle from
 *	its interpreter, orphaned() tells the procedure to fail, and the last
 *	registration is dropped from an idle callback, where Tcl closes the
 *	channel (and the connection) outside any channel operation.
 *
 *	During Tcl's own final flush of a closing channel nobody holds a
 *	registration any more; then no hold is taken (the handle can no
 *	longer be closed a second time anyway).
 */
class ChannelHold {
public:
    explicit ChannelHold(Tcl_Channel chan) noexcept : chan_(chan) {
	if (chan_ == nullptr) {
	    return;
	}
	Tcl_RegisterChannel(nullptr, chan_);
	if (!Tcl_IsChannelShared(chan_)) {
	    /* Ours is the only registration: the channel is being closed.
	     * Dropping it again does not start a second close. */
	    Tcl_UnregisterChannel(nullptr, chan_);
	    chan_ = nullptr;
	}
    }
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;
    ~ChannelHold() {
	if (chan_ == nullptr) {
	    return;
	}
	if (Tcl_IsChannelShared(chan_)) {
	    Tcl_UnregisterChannel(nullptr, chan_);
	} else {
	    Tcl_DoWhenIdle(release_idle, chan_);
	}
    }
    /* True when every other registration went while the hold was on. */
    bool orphaned() const noexcept {
	return chan_ != nullptr && !Tcl_IsChannelShared(chan_);
    }

private:
    static void release_idle(ClientData chan) noexcept {
	Tcl_UnregisterChannel(nullptr, static_cast<Tcl_Channel>(chan));
    }
    Tcl_Channel chan_;
};

/*
 * copy_ready --
 *
 *	The common entry test of the channel procedures: the connection is
 *	open and a COPY is in progress in the given direction (the COPY slot
 *	holds a result with that status).
 *
 * Results:
 *	true, or false with EIO (the connection was closed) or EBUSY (no
 *	such COPY, or libpq is inside a call on the connection) in
 *	*errorCodePtr.
 *
 * Side effects:
 *	None.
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
	/* A notice command reads or writes the handle while libpq is
	 * inside a call on the connection. */
	*errorCodePtr = EBUSY;
	return false;
    }
    int slot = connid->copySlot;
    if (slot < 0 || slot >= connid->slotCount ||
	connid->resultSlots[slot] == nullptr ||
	PQresultStatus(connid->resultSlots[slot]) != status) {
	*errorCodePtr = EBUSY;
	return false;
    }
    return true;
}

/*
 * hand_out --
 *
 *	Copies as much of a row as fits into Tcl's buffer; a rest that does
 *	not fit is kept in the record for the next call.
 *
 * Results:
 *	The number of bytes copied.
 *
 * Side effects:
 *	Takes the row from its owner: it is either given back at once (it
 *	fitted) or held in copyBuffer.
 */
int
hand_out(PgConnectionId *connid, char *dst, int space, PgMemPtr<char> &row,
	 int length)
{
    if (length > space) {
	std::memcpy(dst, row.get(), space);
	connid->copyBuffer = row.release();
	connid->copyNext = connid->copyBuffer + space;
	connid->copyRemaining = length - space;
	return space;
    }
    std::memcpy(dst, row.get(), length);
    row.reset();
    return length;
}

/*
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
 *	May call PgEndCopy.
 */
void
end_if_lost(PgConnectionId *connid)
{
    if (PQstatus(connid->conn) != CONNECTION_OK) {
	PgEndCopy(connid);
    }
}

/*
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
 *	May block; may run notice commands.  The caller holds a PgLibpqCall.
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
 * is_end_marker --
 *
 *	Tells whether data starts with the end-of-data line: a backslash, a
 *	point, and a carriage return or line feed.
 */
bool
is_end_marker(const char *buf, int n)
{
    return n >= 3 && buf[0] == '\\' && buf[1] == '.' &&
	(buf[2] == '\r' || buf[2] == '\n');
}

/*
 * is_marker_start --
 *
 *	Tells whether a write of fewer than three bytes could be the
 *	beginning of the end-of-data line (a backslash, or a backslash and a
 *	point): unbuffered channels hand "\\." and its newline to the output
 *	procedure in separate calls.
 */
bool
is_marker_start(const char *buf, int n)
{
    return (n == 1 && buf[0] == '\\') ||
	(n == 2 && buf[0] == '\\' && buf[1] == '.');
}

/*
 * end_copy_data --
 *
 *	Ends the COPY IN data (PQputCopyEnd) and the COPY state.
 *
 * Results:
 *	toWrite, or -1 with EIO when the connection was closed meanwhile.
 *
 * Side effects:
 *	The COPY result's slot receives the final result.
 */
int
end_copy_data(PgConnectionId *connid, const PgLibpqCall &call,
	      const ChannelHold &hold, int toWrite, int *errorCodePtr)
{
    connid->copyPendingLen = 0;
    /* The outcome of the end is told by the final result. */
    (void)put_with_retry(connid, [](PGconn *conn) {
	return PQputCopyEnd(conn, nullptr);
    });
    if (call.alive()) {
	(void)flush_all(connid);
    }
    if (call.alive()) {
	PgEndCopy(connid);
    }
    if (!call.alive() || hold.orphaned()) {
	*errorCodePtr = EIO;
	return -1;
    }
    return toWrite;
}

/*
 * Bytes of COPY IN data after which the socket is looked at for input: the
 * server sends nothing during COPY IN unless the COPY or the connection
 * failed, and libpq itself reads only when its buffer is full.  libpq
 * hands its buffer to the kernel in pieces of this size, so a loss is
 * seen within one of them.
 */
const int kProbeBytes = 8192;

/*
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
 *	May consume input (notices are held by the caller's PgHoldNotices).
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
 * put_data --
 *
 *	Passes COPY IN data to libpq.
 *
 * Results:
 *	0, or -1 with EIO in *errorCodePtr (libpq failed, or the connection
 *	was closed meanwhile).
 */
int
put_data(PgConnectionId *connid, const PgLibpqCall &call,
	 const ChannelHold &hold, const char *buf, int n, int *errorCodePtr)
{
    int r = put_with_retry(connid, [buf, n](PGconn *conn) {
	return PQputCopyData(conn, buf, n);
    });
    if (!call.alive() || hold.orphaned()) {
	*errorCodePtr = EIO;
	return -1;
    }
    connid->copyUnprobed += n;
    if (r > 0 && connid->copyUnprobed >= kProbeBytes) {
	connid->copyUnprobed = 0;
	if (!probe_input(connid)) {
	    r = -1;
	}
	if (!call.alive() || hold.orphaned()) {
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

/*
 * drain_results --
 *	Reads and drops the statement's remaining results, as the next
 *	pg_exec would; libpq then leaves its busy state.
 */
void
drain_results(PgConnectionId *connid, const PgLibpqCall &call)
{
    PGresult *res;
    while (call.alive() && (res = PQgetResult(connid->conn)) != nullptr) {
	ExecStatusType status = PQresultStatus(res);
	PQclear(res);
	if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT ||
	    status == PGRES_COPY_BOTH || !call.alive() ||
	    PQstatus(connid->conn) != CONNECTION_OK) {
	    break;		/* A further COPY is left for its statement. */
	}
    }
}

} // namespace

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
	    int *errorCodePtr)
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(instanceData);
    if (!copy_ready(connid, PGRES_COPY_OUT, errorCodePtr)) {
	return -1;
    }
    if (bufSize <= 0) {
	return 0;
    }

    if (connid->copyBuffer != nullptr) {
	int n = connid->copyRemaining;
	if (n > bufSize) {
	    std::memcpy(buf, connid->copyNext, bufSize);
	    connid->copyNext += bufSize;
	    connid->copyRemaining -= bufSize;
	    return bufSize;
	}
	std::memcpy(buf, connid->copyNext, n);
	PQfreemem(connid->copyBuffer);
	connid->copyBuffer = nullptr;
	connid->copyNext = nullptr;
	connid->copyRemaining = 0;
	return n;
    }

    ChannelHold hold(connid->channel);
    PgLibpqCall call(connid);
    PgHoldNotices holdNotices(connid);
    if (connid->copyRemaining == kEndPending) {
	PgEndCopy(connid);
	return 0;
    }

    char *first = nullptr;
    int m = PQgetCopyData(connid->conn, &first, 0);
    PgMemPtr<char> row(first);
    if (!call.alive() || hold.orphaned()) {
	*errorCodePtr = EIO;
	return -1;
    }
    if (m == -1) {
	PgEndCopy(connid);
	return 0;
    }
    if (m < 0) {
	end_if_lost(connid);
	*errorCodePtr = EBUSY;
	return -1;
    }
    int filled = hand_out(connid, buf, bufSize, row, m);

    /*
     * Top up Tcl's buffer with rows that are already complete in libpq's
     * input buffer (async fetch never waits).  Anything unusual - no
     * complete row, a failure - is left for the next call to meet.
     */
    while (filled < bufSize && connid->copyBuffer == nullptr) {
	char *more = nullptr;
	int k = PQgetCopyData(connid->conn, &more, 1);
	PgMemPtr<char> next(more);
	if (!call.alive() || hold.orphaned()) {
	    *errorCodePtr = EIO;
	    return -1;
	}
	if (k == -1) {
	    connid->copyRemaining = kEndPending;
	    break;
	}
	if (k <= 0) {
	    break;
	}
	filled += hand_out(connid, buf + filled, bufSize - filled, next, k);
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
 *	failed, or the connection was closed meanwhile) in *errorCodePtr.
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
	     int *errorCodePtr)
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(instanceData);
    if (!copy_ready(connid, PGRES_COPY_IN, errorCodePtr)) {
	return -1;
    }
    if (toWrite <= 0) {
	return 0;
    }

    ChannelHold hold(connid->channel);
    PgLibpqCall call(connid);
    PgHoldNotices holdNotices(connid);

    /* libpq throws away what is written to a connection it knows to be
     * lost (found by the event loop, say) and reports success: the COPY
     * ends now and the write fails. */
    if (PQstatus(connid->conn) != CONNECTION_OK) {
	end_if_lost(connid);
	*errorCodePtr = EIO;
	return -1;
    }

    /* A marker start held from the previous write: this one decides. */
    if (connid->copyPendingLen > 0) {
	char probe[3];
	int have = connid->copyPendingLen;
	std::memcpy(probe, connid->copyPending, have);
	int take = toWrite < 3 - have ? toWrite : 3 - have;
	std::memcpy(probe + have, buf, take);
	if (is_end_marker(probe, have + take)) {
	    return end_copy_data(connid, call, hold, toWrite, errorCodePtr);
	}
	if (is_marker_start(probe, have + take)) {
	    std::memcpy(connid->copyPending, probe, have + take);
	    connid->copyPendingLen = have + take;
	    return toWrite;
	}
	connid->copyPendingLen = 0;
	if (put_data(connid, call, hold, probe, have, errorCodePtr) < 0) {
	    return -1;
	}
	connid->copyAtLineStart = 0;
    }

    if (connid->copyAtLineStart) {
	if (is_end_marker(buf, toWrite)) {
	    return end_copy_data(connid, call, hold, toWrite, errorCodePtr);
	}
	if (is_marker_start(buf, toWrite)) {
	    std::memcpy(connid->copyPending, buf, toWrite);
	    connid->copyPendingLen = toWrite;
	    return toWrite;
	}
    }

    if (put_data(connid, call, hold, buf, toWrite, errorCodePtr) < 0) {
	return -1;
    }
    char last = buf[toWrite - 1];
    connid->copyAtLineStart = (last == '\n' || last == '\r');
    return toWrite;
}

/*
 *----------------------------------------------------------------------
 *
 * PgEndCopy --
 *
 *	Ends the COPY state: the COPY result is freed and the statement's
 *	final result takes its slot, so the COPY's result handle now reports
 *	how the statement ended.  When libpq has no final result the slot
 *	becomes free.
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	Waits for the final result.  A notice command run meanwhile may
 *	close the connection; then the record's slots are left alone.
 *
 *----------------------------------------------------------------------
 */
int
PgEndCopy(PgConnectionId *connid)
{
    int slot = connid->copySlot;
    connid->copyActive = 0;
    connid->copySlot = -1;
    if (connid->copyBuffer == nullptr) {
	connid->copyRemaining = 0;
    }
    if (slot < 0 || slot >= connid->slotCount || connid->conn == nullptr) {
	return 0;
    }
    PQclear(connid->resultSlots[slot]);
    connid->resultSlots[slot] = nullptr;

    PgLibpqCall call(connid);
    PgResultPtr res(PQgetResult(connid->conn));
    if (!call.alive()) {
	return 0;		/* The close freed the slots. */
    }
    connid->resultSlots[slot] = res.release();
    if (connid->copyDrain) {
	drain_results(connid, call);
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * PgAbandonCopy --
 *
 *	Ends a COPY that nobody can serve any more (its result handle was
 *	cleared, or pg_execute refused it), so that the
 *	connection does not stay in COPY state for good: COPY IN data is
 *	ended with an error (the server rolls the COPY back), COPY OUT data
 *	is read and dropped, and the statement's results are discarded.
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
    connid->copyActive = 0;
    connid->copySlot = -1;
    connid->copyPendingLen = 0;
    if (connid->copyBuffer != nullptr) {
	PQfreemem(connid->copyBuffer);
	connid->copyBuffer = nullptr;
    }
    connid->copyRemaining = 0;
    if (connid->channel != nullptr) {
	/* Rows the channel read ahead belong to the abandoned COPY. */
	int buffered;
	while ((buffered = Tcl_InputBuffered(connid->channel)) > 0) {
	    std::vector<char> discard(buffered);
	    if (Tcl_Read(connid->channel, discard.data(), buffered) <= 0) {
		break;
	    }
	}
    }
    if (connid->conn == nullptr) {
	return;
    }
    PgLibpqCall call(connid);
    PGresult *res;
    while (call.alive() && (res = PQgetResult(connid->conn)) != nullptr) {
	ExecStatusType status = PQresultStatus(res);
	PQclear(res);
	if (!call.alive()) {
	    return;
	}
	if (status == PGRES_COPY_IN) {
	    if (PQputCopyEnd(connid->conn, "COPY abandoned by the client") < 0) {
		return;
	    }
	} else if (status == PGRES_COPY_OUT) {
	    char *row = nullptr;
	    int n = -1;
	    while (call.alive() &&
		   (n = PQgetCopyData(connid->conn, &row, 0)) >= 0) {
		PQfreemem(row);
	    }
	    if (n < -1) {
		return;
	    }
	} else if (PQstatus(connid->conn) != CONNECTION_OK) {
	    return;
	}
    }
}
