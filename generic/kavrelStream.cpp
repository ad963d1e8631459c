/*
 * kavrelStream.cpp --
 *
 *	Streaming queries, in the kavrel namespace.  kavrel::stream runs a
 *	query and evaluates a loop body for each row as the row arrives (a
 *	loop of the row walker); kavrel::sendstream hands the rows of a
 *	query, in order, to a command run from the event loop and then calls
 *	a completion command once (the state machine below).  Both put libpq
 *	into single-row mode, so no result is ever held whole and memory
 *	stays flat whatever the number of rows.
 *
 *	While a stream reads its rows it owns the connection: the record's
 *	stream part (PgStream, read and written here and by the synchronous
 *	stream's claim, kavrelStreamQuery.cpp) is set, and the
 *	command frame refuses every command that would start a libpq call on
 *	the connection.  A stream that ends early (break, an error, its
 *	interpreter or coroutine deleted) leaves the connection idle:
 *	outside a transaction block the rest of the statement is cancelled
 *	when libpq has not read its end yet; inside one the remaining rows
 *	are read and dropped, so that the transaction is not aborted.  The
 *	close of the connection ends a stream through the record's one
 *	teardown (PgReleaseStream).
 *
 *	What both commands share (their options, the query sent in
 *	single-row mode, its outcome) is in kavrelStreamQuery.cpp;
 *	kavrel::stream's loop is in kavrelRowWalker.cpp.
 *
 *	The asynchronous stream reads the socket as the event source's
 *	current reader: the source keeps the watch and its file handler and
 *	hands the stream the socket's readiness.  After each slice of rows
 *	the stream lets the interpreter serve its other events, idle
 *	callbacks (Tk's redraws) included, before it goes on.
 */

#include "kavrelInt.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

/*
 * ---------------------------------------------------------------------
 * Usage texts, messages and option tables
 * ---------------------------------------------------------------------
 */

const char kUsageStream[] = "?-array arrayName? ?-params valueList? "
			    "?-nullvalue string? connection query body";
const char kUsageSendstream[] =
    "?-params valueList? ?-nullvalue string? ?-headercommand command? "
    "connection query rowCommand doneCommand";
const char kMsgSendstreamCopy[] =
    "Not allowed to start COPY with kavrel::sendstream";
/* The keys of the completion dictionary, in its order, and its status
 * word besides libpq's names. */
enum DoneKey {
    DONE_STATUS,
    DONE_ROWS,
    DONE_ERROR,
    DONE_SQLSTATE,
    DONE_COLUMNS,
    DONE_LOST,
    DONE_POSITION,
    DONE_CMDSTATUS,
    DONE_COUNT
};
const char *const kDoneKeys[DONE_COUNT] = {"status",   "rows",	   "error",
					   "sqlstate", "columns",  "lost",
					   "position", "cmdstatus"};
const char kStatusStopped[] = "stopped";

// clang-format off
/* The two tables differ in their first row only, so that the values of
 * both are indexed by PG_STREAM_FIRST and the others. */
const PgOption kStreamOptions[] = {
    {"-array", true}, {"-nullvalue", true}, {"-params", true},
    {nullptr, false}};
const PgOption kSendstreamOptions[] = {
    {"-headercommand", true}, {"-nullvalue", true}, {"-params", true},
    {nullptr, false}};
// clang-format on

/*
 * How long a call from the event loop may deliver rows before it lets the
 * interpreter serve its other events (ms); how long it then waits for an
 * idle moment before it goes on all the same; and how often a waiting
 * stream looks at libpq's input in case the socket was read behind its
 * back.
 */
const long kSliceMs = 10;
const int kIdleWaitMs = 20;
const int kPollMs = 100;
/* Results taken between looks at the clock. */
const long kClockEvery = 16;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_stream --
 *
 *	kavrel::stream ?-array arrayName? ?-params valueList?
 *	    ?-nullvalue string? connection query body
 *	Runs a query in single-row mode and evaluates body in the caller's
 *	scope for each row as it arrives, with the row in variables named by
 *	the columns (or in elements of arrayName).
 *
 * Results:
 *	A Tcl completion code; on success the number of rows (for a query
 *	without rows, the number of rows it affected).  A failed query
 *	raises the server's message, with the error code POSTGRESQL sqlstate
 *	primaryMessage and the return option -rows, the rows delivered.
 *
 * Side effects:
 *	Talks to the server; writes variables; evaluates the body.  The
 *	connection is busy until the loop ends (a body that yields in a
 *	coroutine keeps it busy while the coroutine is suspended).
 *
 *----------------------------------------------------------------------
 */

int
Kavrel_stream(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Tcl_Obj *opts[PG_STREAM_OPTIONS] = {nullptr, nullptr, nullptr};
    PgStreamQuery q;
    if (!cmd.readOptions(
	    3, kStreamOptions, kUsageStream,
	    [&](int index, Tcl_Obj *value) { opts[index] = value; }) ||
	!q.parse(cmd, objv[objc - 2], opts[PG_STREAM_PARAMS],
		 opts[PG_STREAM_NULLVALUE]) ||
	!cmd.connection(objc - 3, PgGuard::Query)) {
	return TCL_ERROR;
    }
    bool inBlock = PgInTransactionBlock(cmd.conn);
    Preserved keep(cmd.connid);
    if (!q.send(cmd)) {
	return TCL_ERROR;
    }
    return PgWalkRows(interp,
		      PgNewStreamLoop(interp, cmd.connid, opts[PG_STREAM_FIRST],
				      objv[objc - 1], opts[PG_STREAM_NULLVALUE],
				      inBlock));
}

namespace {

/*
 * ---------------------------------------------------------------------
 * kavrel::sendstream
 * ---------------------------------------------------------------------
 */

/*
 * AsyncStream --
 *
 *	One asynchronous stream, from kavrel::sendstream until its query has
 *	ended and the completion command has run, or until the connection is
 *	closed.  Allocated with KavrelAlloc and constructed in place; freed
 *	through Tcl_EventuallyFree, so that the event-loop procedures can
 *	hold it with Tcl_Preserve while its scripts run.  It holds its
 *	interpreter's deletion in view (its pointer becomes NULL then), and
 *	not the connection record: the record's teardown releases the stream
 *	(PgReleaseStream), which then no longer names the record.  The view
 *	holds the stream, not the interpreter: a hold on the interpreter
 *	would put off its deletion, and the close of its channels with it,
 *	until the stream ends.
 *
 *	Its state says where it is; nothing else is scheduled meanwhile:
 *	    Waiting   for input: the event source watches the socket for it
 *		      (and for writing while a non-blocking send is not
 *		      flushed), and a timer polls now and then;
 *	    Yielding  a slice of rows is delivered: an idle callback (and a
 *		      timer, in case the interpreter is never idle) goes on;
 *	    Running   in process(), delivering rows: nothing is scheduled,
 *		      so a nested event loop cannot enter process() again;
 *	    Finished  over; only holds keep the record.
 *	What becomes of the rows is a course of its own: delivered, dropped
 *	once a cancel is sent (a stopped stream outside a transaction
 *	block, when libpq has to wait), or dropped.  Whether the connection
 *	is closed (connid NULL), lost (libpq's status) or the interpreter
 *	deleted (interp NULL, or Tcl_InterpDeleted) is read where it is,
 *	never copied.
 */
// clang-format off
struct AsyncStream : PgStream {
    enum class State { Waiting, Yielding, Running, Finished };
    enum class Rows { Deliver, CancelThenDrop, Drop };

    PgConnectionId *connid;	/* NULL once the connection is closed. */
    Tcl_Interp *interp;		/* Of the commands; NULL once deleted. */
    ObjRef rowCmd;		/* Command prefixes, private copies. */
    ObjRef doneCmd;
    ObjRef headerCmd;
    PgFieldReader fields;
    PgStreamOutcome outcome;
    Tcl_WideInt rowCount = 0;	/* Rows delivered. */
    ObjRef columns;		/* Of the last statement with rows. */
    std::vector<Tcl_Obj *> values; /* One row's values, reused. */
    const bool inBlock;		/* The query runs in a transaction block. */
    State state = State::Waiting;
    Rows rows = Rows::Deliver;
    Tcl_TimerToken timer = nullptr; /* The poll or idle-wait timer. */
    PgResultPtr loss;		/* libpq's message when a read found the
				 * connection lost, as an error result. */
    // clang-format on

    AsyncStream(PgConnectionId *c, Tcl_Interp *i, Tcl_Obj *nullValue,
		bool block)
	: PgStream{true}, connid(c), interp(i), fields(nullptr, nullValue),
	  inBlock(block)
    {}
};

void process(AsyncStream *s) noexcept;
void StreamReadyProc(ClientData clientData, int mask) noexcept;
void StreamTimerProc(ClientData clientData) noexcept;
void StreamIdleProc(ClientData clientData) noexcept;

void
FreeAsyncStreamProc(KavrelFreeArg block) noexcept
{
    AsyncStream *s = reinterpret_cast<AsyncStream *>(block);
    s->~AsyncStream();
    KavrelFree(block);
}

/*
 * StreamInterpGoneProc, watch_interp, unwatch_interp --
 *	The view of the interpreter's deletion, which holds the stream.  An
 *	interpreter already being deleted may run its deletion callbacks
 *	from a table that Tcl_DontCallWhenDeleted no longer reaches: the
 *	callback is then left to run, and releases the stream itself.
 */
void
StreamInterpGoneProc(ClientData clientData, Tcl_Interp *) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->interp = nullptr;
    Tcl_Release(s);
}

void
watch_interp(AsyncStream *s) noexcept
{
    Tcl_Preserve(s);
    Tcl_CallWhenDeleted(s->interp, StreamInterpGoneProc, s);
}

void
unwatch_interp(AsyncStream *s) noexcept
{
    if (s->interp != nullptr && !Tcl_InterpDeleted(s->interp)) {
	Tcl_DontCallWhenDeleted(s->interp, StreamInterpGoneProc, s);
	s->interp = nullptr;
	Tcl_Release(s);
    }
}

/* Whether the interpreter of the commands is deleted, or being deleted. */
bool
interp_gone(const AsyncStream *s) noexcept
{
    return s->interp == nullptr || Tcl_InterpDeleted(s->interp);
}

/* Whether rows still go to the row command. */
bool
delivering(const AsyncStream *s) noexcept
{
    return s->rows == AsyncStream::Rows::Deliver && !interp_gone(s);
}

/* No more deliveries: the rest is dropped, cancelled first outside a
 * transaction block. */
void
stop(AsyncStream *s) noexcept
{
    if (s->rows == AsyncStream::Rows::Deliver) {
	s->rows = s->inBlock ? AsyncStream::Rows::Drop
			     : AsyncStream::Rows::CancelThenDrop;
    }
}

/* Whether libpq's connection is lost: what it holds is all there is. */
bool
lost(const AsyncStream *s) noexcept
{
    return s->connid != nullptr && PQstatus(s->connid->conn) == CONNECTION_BAD;
}

/* Takes away what the state has scheduled. */
void
unschedule(AsyncStream *s) noexcept
{
    if (s->timer != nullptr) {
	Tcl_DeleteTimerHandler(s->timer);
	s->timer = nullptr;
    }
    if (s->state == AsyncStream::State::Yielding) {
	Tcl_CancelIdleCall(StreamIdleProc, s);
    } else if (s->state == AsyncStream::State::Waiting &&
	       s->connid != nullptr) {
	(void)PgNotifyWatchReader(s->connid, 0);
    }
}

/*
 * yield --
 *	A slice of rows is delivered: the interpreter serves its other
 *	events first (a Tk window redraws when idle); the stream goes on
 *	when the interpreter is idle, or after a short while when it never
 *	is.
 */
void
yield(AsyncStream *s) noexcept
{
    s->state = AsyncStream::State::Yielding;
    Tcl_DoWhenIdle(StreamIdleProc, s);
    s->timer = Tcl_CreateTimerHandler(kIdleWaitMs, StreamTimerProc, s);
}

/*
 * wait_for_input --
 *	Nothing more can be had without new input: the event source watches
 *	the socket for the stream (for writing too while a non-blocking send
 *	is not flushed), and a timer polls in case the input was read behind
 *	the stream's back.  A socket the source cannot watch is polled.
 */
void
wait_for_input(AsyncStream *s) noexcept
{
    PGconn *conn = s->connid->conn;
    int mask = TCL_READABLE;
    if (PQisnonblocking(conn)) {
	PgLibpqCall call(s->connid);
	if (PQflush(conn) == 1) {
	    mask |= TCL_WRITABLE;
	}
    }
    if (s->connid == nullptr || !PgNotifyWatchReader(s->connid, mask)) {
	yield(s);
	return;
    }
    s->state = AsyncStream::State::Waiting;
    s->timer = Tcl_CreateTimerHandler(kPollMs, StreamTimerProc, s);
}

/* The event-loop procedures: what was scheduled is taken away, and the
 * stream goes on. */
void
resume(AsyncStream *s) noexcept
{
    Preserved keep(s);
    unschedule(s);
    process(s);
}

void
StreamReadyProc(ClientData clientData, int) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    if (s->state == AsyncStream::State::Waiting) {
	resume(s);
    }
}

void
StreamTimerProc(ClientData clientData) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->timer = nullptr;
    resume(s);
}

void
StreamIdleProc(ClientData clientData) noexcept
{
    resume(static_cast<AsyncStream *>(clientData));
}

/*
 * eval_command --
 *	Runs a command prefix of the stream with one word appended, through
 *	the script runner; an error becomes a background error with the line
 *	that names the command.  false when the command broke off or
 *	failed, or when the connection was closed or the interpreter
 *	deleted meanwhile.
 */
bool
eval_command(AsyncStream *s, Tcl_Obj *prefix, Tcl_Obj *word,
	     PgScriptKind kind) noexcept
{
    if (s->interp == nullptr) {
	ObjRef drop(word);
	return false;
    }
    /* The runner holds the word for the run (and frees a fresh one). */
    bool deleted;
    Tcl_Obj *words[] = {word};
    int code = PgRunScript(s->interp, kind, prefix, 1, words, &deleted);
    if (deleted || s->connid == nullptr || interp_gone(s)) {
	return false;
    }
    return code != TCL_ERROR && code != TCL_BREAK;
}

/* The three commands of a stream, one call each. */
bool
run_header_command(AsyncStream *s) noexcept
{
    return !s->headerCmd ||
	   eval_command(s, s->headerCmd.get(), s->columns.get(),
			PgScriptKind::StreamHeader);
}

bool
run_row_command(AsyncStream *s, Tcl_Obj *row) noexcept
{
    return eval_command(s, s->rowCmd.get(), row, PgScriptKind::StreamRow);
}

void
run_done_command(AsyncStream *s, Tcl_Obj *dict) noexcept
{
    (void)eval_command(s, s->doneCmd.get(), dict, PgScriptKind::StreamDone);
}

/*
 * deliver --
 *	Hands the rows of one result to the header command (once per
 *	statement) and the row command.  A command that breaks off or fails
 *	stops the stream.
 */
void
deliver(AsyncStream *s, const PGresult *res) noexcept
{
    if (s->fields.described()) {
	s->fields.attach(res);
    } else {
	s->fields.describe(res);
	s->columns.reset(Tcl_NewListObj(0, nullptr));
	for (const ObjRef &name : s->fields.names()) {
	    Tcl_ListObjAppendElement(nullptr, s->columns.get(), name.get());
	}
	if (!run_header_command(s)) {
	    stop(s);
	    return;
	}
    }
    int nt = PQntuples(res);
    int nf = s->fields.columns();
    s->values.resize(nf);
    for (int r = 0; r < nt && delivering(s); r++) {
	for (int c = 0; c < nf; c++) {
	    s->values[c] = s->fields.get(r, c);
	}
	s->rowCount++;
	if (!run_row_command(s, Tcl_NewListObj(nf, s->values.data()))) {
	    stop(s);
	}
    }
}

/* A result that libpq handed over: a refused COPY, rows, or the end of a
 * statement. */
void
take(AsyncStream *s, PgResultPtr &res) noexcept
{
    s->outcome.any = true;
    ExecStatusType st = PQresultStatus(res.get());
    if (st == PGRES_FATAL_ERROR && lost(s)) {
	/* libpq had no result ready before the read that found the loss,
	 * and that read added nothing: this is the loss.  Its message is
	 * the one libpq had then; to make this result libpq waited on the
	 * closed socket and added a line about that. */
	if (s->loss && PQresultErrorMessage(s->loss.get())[0] != '\0') {
	    res = std::move(s->loss);
	}
	s->loss.reset();
    }
    if (PgIsCopy(st)) {
	res.reset();
	s->outcome.refuse(kMsgSendstreamCopy);
	PgAbandonCopy(s->connid);
	return;
    }
    if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
	if (delivering(s)) {
	    deliver(s, res.get());
	}
	if (st == PGRES_TUPLES_OK) {
	    s->fields.forget();
	}
    }
    if (st != PGRES_SINGLE_TUPLE) {
	s->outcome.record(res);
    }
}

long
elapsed_ms(const Tcl_Time &start) noexcept
{
    Tcl_Time now;
    Tcl_GetTime(&now);
    return (now.sec - start.sec) * 1000 + (now.usec - start.usec) / 1000;
}

/*
 * done_dict --
 *	The completion dictionary: status rows error sqlstate columns lost
 *	position cmdstatus.  After a stop, an error is what the cancel
 *	caused, not the outcome; a loss is reported all the same.
 */
Tcl_Obj *
done_dict(AsyncStream *s)
{
    const PgStreamOutcome &out = s->outcome;
    bool stopped = s->rows != AsyncStream::Rows::Deliver;
    bool isLost = lost(s);
    bool showError = out.failed() && (!stopped || isLost);
    Tcl_Obj *dict = Tcl_NewDictObj();
    auto put = [dict](DoneKey key, Tcl_Obj *value) {
	Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(kDoneKeys[key], -1),
		       value);
    };
    put(DONE_STATUS,
	Tcl_NewStringObj(stopped ? kStatusStopped : PQresStatus(out.status),
			 -1));
    put(DONE_ROWS, Tcl_NewWideIntObj(s->rowCount));
    put(DONE_ERROR, showError ? out.errorMessage() : Tcl_NewObj());
    put(DONE_SQLSTATE, showError ? out.sqlstate() : Tcl_NewObj());
    put(DONE_COLUMNS, s->columns ? s->columns.get() : Tcl_NewObj());
    put(DONE_LOST, Tcl_NewBooleanObj(isLost));
    put(DONE_POSITION, showError ? out.position() : Tcl_NewObj());
    put(DONE_CMDSTATUS,
	out.cmdStatus && !stopped ? out.cmdStatus.get() : Tcl_NewObj());
    return dict;
}

/*
 * finish --
 *	Ends the stream: gives the connection and its socket back, then
 *	runs the completion command, unless the connection was closed or
 *	the interpreter deleted.  The stream is freed once nothing holds
 *	it any more.
 */
void
finish(AsyncStream *s) noexcept
{
    if (s->state == AsyncStream::State::Finished) {
	return;
    }
    unschedule(s);
    s->state = AsyncStream::State::Finished;
    PgConnectionId *connid = s->connid;
    if (connid != nullptr) {
	ObjRef dict(done_dict(s));
	if (connid->stream == s) {
	    connid->stream = nullptr;
	}
	PgNotifyDetachReader(connid);
	s->connid = nullptr; /* The completion command may close it. */
	if (!interp_gone(s)) {
	    run_done_command(s, dict.get());
	}
    }
    unwatch_interp(s);
    Tcl_EventuallyFree(s, FreeAsyncStreamProc);
}

/*
 *----------------------------------------------------------------------
 *
 * process --
 *
 *	Takes from libpq what it can give without waiting and delivers it,
 *	for one slice of time; then yields, waits for input or finishes.
 *	Input is read once per slice, and only once the rows already read
 *	are used up, so that libpq's buffer never holds more than one read
 *	ahead.  Once the connection is lost, what libpq holds is all there
 *	is: the stream finishes without yielding, so that its completion
 *	command runs before the connection-loss scripts (one of which may
 *	close the handle).
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Runs the stream's commands; may finish the stream.
 *
 *----------------------------------------------------------------------
 */

void
process(AsyncStream *s) noexcept
{
    Preserved keep(s);
    s->state = AsyncStream::State::Running;
    Tcl_Time start;
    Tcl_GetTime(&start);
    bool inputRead = false;
    long taken = 0; /* Results taken in this slice. */
    for (;;) {
	if (s->connid == nullptr) {
	    finish(s);
	    return;
	}
	if (s->rows == AsyncStream::Rows::Deliver && interp_gone(s)) {
	    stop(s);
	}
	if (!lost(s) && taken > 0 && taken % kClockEvery == 0 &&
	    elapsed_ms(start) >= kSliceMs) {
	    if (PgStreamTransfer(s->connid)) {
		yield(s);
		return;
	    }
	    continue; /* Closed: finishes above. */
	}
	PGconn *conn = s->connid->conn;
	PgResultPtr res;
	{
	    PgLibpqCall call(s->connid);
	    bool busy = !lost(s) && PQisBusy(conn);
	    if (busy && call.alive() &&
		s->rows == AsyncStream::Rows::CancelThenDrop) {
		PgSendCancel(conn);
		s->rows = AsyncStream::Rows::Drop;
	    }
	    if (busy && call.alive() && !inputRead) {
		inputRead = true;
		if (!PQconsumeInput(conn) && PQstatus(conn) == CONNECTION_BAD) {
		    s->loss.reset(PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR));
		}
		busy = call.alive() && !lost(s) && PQisBusy(conn);
	    }
	    if (!call.alive()) {
		continue;
	    }
	    if (busy) {
		if (PgStreamTransfer(s->connid)) {
		    if (taken > 0) {
			yield(s);
		    } else {
			wait_for_input(s);
		    }
		    return;
		}
		continue;
	    }
	    res.reset(PQgetResult(conn));
	    if (!call.alive()) {
		continue;
	    }
	}
	taken++;
	if (!res) {
	    s->outcome.end(conn);
	    (void)PgStreamTransfer(s->connid);
	    finish(s);
	    return;
	}
	take(s, res);
    }
}

/*
 * command_prefix --
 *	A private copy of a command prefix, checked to be a list.
 */
bool
command_prefix(Tcl_Interp *interp, Tcl_Obj *cmd, ObjRef *out)
{
    out->reset(Tcl_DuplicateObj(cmd));
    KavrelSize n;
    return Tcl_ListObjLength(interp, out->get(), &n) == TCL_OK;
}

} // namespace

/*
 * PgReleaseStream --
 *	Close-procedure step: the stream part of the record.
 *	kavrel::stream's loop only loses its mark (it sees the
 *	connection closed when it goes on); an asynchronous stream stops
 *	at once, and none of its commands runs again.  From inside
 *	process() (a script of the stream closed the connection) the
 *	stream finishes when the script returns.
 */
void
PgReleaseStream(PgConnectionId *connid) noexcept
{
    PgStream *stream = connid->stream;
    connid->stream = nullptr;
    if (stream == nullptr || !stream->async) {
	return;
    }
    AsyncStream *s = static_cast<AsyncStream *>(stream);
    Preserved keep(s);
    unschedule(s);
    PgNotifyDetachReader(connid);
    s->connid = nullptr;
    if (s->state != AsyncStream::State::Running) {
	finish(s);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_sendstream --
 *
 *	kavrel::sendstream ?-params valueList? ?-nullvalue string?
 *	    ?-headercommand command? connection query rowCommand doneCommand
 *	Sends a query in single-row mode and returns at once.  From the
 *	event loop, rowCommand is called with each row's values (one list)
 *	appended, in order, and then doneCommand once with a dictionary of
 *	the outcome.
 *
 * Results:
 *	A Tcl completion code; empty on success.
 *
 * Side effects:
 *	Talks to the server; the connection is busy until the stream ends.
 *
 *----------------------------------------------------------------------
 */

int
Kavrel_sendstream(ClientData, Tcl_Interp *interp, int objc,
		  Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Tcl_Obj *opts[PG_STREAM_OPTIONS] = {nullptr, nullptr, nullptr};
    PgStreamQuery q;
    ObjRef rowCmd, doneCmd, headerCmd;
    if (!cmd.readOptions(
	    4, kSendstreamOptions, kUsageSendstream,
	    [&](int index, Tcl_Obj *value) { opts[index] = value; }) ||
	!q.parse(cmd, objv[objc - 3], opts[PG_STREAM_PARAMS],
		 opts[PG_STREAM_NULLVALUE]) ||
	!command_prefix(interp, objv[objc - 2], &rowCmd) ||
	!command_prefix(interp, objv[objc - 1], &doneCmd) ||
	(opts[PG_STREAM_FIRST] &&
	 !command_prefix(interp, opts[PG_STREAM_FIRST], &headerCmd)) ||
	!cmd.connection(objc - 4, PgGuard::Query)) {
	return TCL_ERROR;
    }
    PgConnectionId *connid = cmd.connid;
    bool inBlock = PgInTransactionBlock(cmd.conn);
    if (!q.send(cmd)) {
	return TCL_ERROR;
    }
    void *mem = KavrelAlloc(sizeof(AsyncStream));
    AsyncStream *s = new (mem)
	AsyncStream(connid, interp, opts[PG_STREAM_NULLVALUE], inBlock);
    s->rowCmd = std::move(rowCmd);
    s->doneCmd = std::move(doneCmd);
    s->headerCmd = std::move(headerCmd);
    watch_interp(s);
    connid->stream = s;
    PgNotifyAttachReader(connid, StreamReadyProc, s);
    wait_for_input(s);
    return cmd.ok();
}
