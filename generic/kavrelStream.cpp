/*
 * kavrelStream.cpp --
 *
 *	Streaming queries, in the kavrel namespace.  kavrel::stream runs a
 *	query and evaluates a loop body for each row as the row arrives;
 *	kavrel::sendstream hands the rows of a query, in order, to a command
 *	run from the event loop and then calls a completion command once.
 *	Both put libpq into single-row mode, so no result is ever held whole
 *	and memory stays flat whatever the number of rows.
 *
 *	While a stream reads its rows it owns the connection: the record's
 *	stream part (PgStream, read and written here only) is set, and the
 *	command frame refuses every command that would start a libpq call on
 *	the connection (PgStreamInProgress).  A stream that ends early
 *	(break, an error, its interpreter deleted) leaves the connection
 *	idle: outside a transaction block the rest of the statement is
 *	cancelled when libpq has not read its end yet; inside one the
 *	remaining rows are read and dropped, so that the transaction is not
 *	aborted.
 *
 *	What the asynchronous stream needs of the event loop: it reads the
 *	socket with a file handler of its own while it runs, on the
 *	descriptor that the event source watches (the source is started
 *	first, so that nothing else takes the socket, and gets it back at
 *	the end, PgNotifyReclaimSocket); after each slice of
 *	rows it lets the interpreter serve its other events, idle callbacks
 *	(Tk's redraws) included, before it goes on.
 */

#include "kavrelInt.h"

#include <cstdio>
#include <cstring>
#include <new>

/*
 * PgStream --
 *	The stream part of the connection record: the busy mark of the
 *	stream that owns the connection.  The asynchronous stream's record
 *	begins with it.
 */
// clang-format off
struct PgStream {
    bool async;			/* Set by kavrel::sendstream. */
    Tcl_Interp *interp;		/* Interpreter of the stream's scripts. */
    bool interpGone;		/* That interpreter was deleted (only an
				 * asynchronous stream watches it). */
    void *record;		/* The asynchronous stream's AsyncStream;
				 * NULL for a synchronous stream. */
};
// clang-format on

/*
 *----------------------------------------------------------------------
 *
 * PgStreamInProgress --
 *
 *	Whether a streaming query owns the connection (the command frame
 *	refuses libpq calls then).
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
PgStreamInProgress(const PgConnectionId *connid)
{
    return connid->stream != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * PgStreamClaim::PgStreamClaim, PgStreamClaim::~PgStreamClaim --
 *
 *	The busy mark of a synchronous stream for another command's scope
 *	(kavrel::copyout): set on the connection, and taken off again
 *	unless someone else's mark replaced it.  The record must stay
 *	preserved for the scope.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Sets and clears the connection's stream part.
 *
 *----------------------------------------------------------------------
 */

PgStreamClaim::PgStreamClaim(PgConnectionId *connid, Tcl_Interp *interp)
    : connid_(connid), mark_(new PgStream{false, interp, false, nullptr})
{
    connid_->stream = mark_.get();
}

PgStreamClaim::~PgStreamClaim()
{
    if (connid_->stream == mark_.get()) {
	connid_->stream = nullptr;
    }
}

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
const char kMsgStreamCopy[] = "Not allowed to start COPY with kavrel::stream";
const char kMsgSendstreamCopy[] =
    "Not allowed to start COPY with kavrel::sendstream";
/* libpq ended the query without any result and without a message. */
const char kMsgNoResult[] = "no result from the server\n";
const char kBodyLine[] = "\n    (\"kavrel::stream\" body line %d)";
const char kFailedLine[] =
    "\n    (\"kavrel::stream\" query failed after %" TCL_LL_MODIFIER "d rows)";
/* Status words of the completion dictionary besides libpq's names. */
const char kStatusStopped[] = "stopped";

// clang-format off
struct StreamOption {
    const char *name;
};
/* The two tables differ in their first row only. */
const StreamOption kStreamOptions[] = {
    {"-array"}, {"-nullvalue"}, {"-params"}, {nullptr}};
const StreamOption kSendstreamOptions[] = {
    {"-headercommand"}, {"-nullvalue"}, {"-params"}, {nullptr}};
enum { OPT_FIRST, OPT_NULLVALUE, OPT_PARAMS, OPT_COUNT };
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
/* The synchronous loop: rows between notification transfers, and the
 * most results taken from libpq in one guarded call (those libpq has
 * already read; only the first may wait). */
const long kTransferEvery = 1024;
const size_t kBatch = 16;

/*
 * ---------------------------------------------------------------------
 * The query and the connection
 * ---------------------------------------------------------------------
 */

/*
 * StreamQuery --
 *	The query text and its -params list, parsed by the parameter
 *	pipeline of pg_exec (no parameters: a plain query, which may hold
 *	several statements).  The list is a private copy that holds the
 *	values the pipeline points into.
 */
// clang-format off
struct StreamQuery {
    ObjRef params;		/* Copy of the -params list, or NULL. */
    PgQueryArgs args;
};
// clang-format on

/*
 *----------------------------------------------------------------------
 *
 * parse_query --
 *
 *	Parses the query and the -params list.
 *
 * Results:
 *	true, or false with Tcl's list message.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
parse_query(PgCmd &cmd, Tcl_Obj *query, Tcl_Obj *params, StreamQuery *q)
{
    std::vector<Tcl_Obj *> words{query};
    if (params != nullptr) {
	q->params.reset(Tcl_DuplicateObj(params));
	KavrelSize n;
	Tcl_Obj **elems;
	if (Tcl_ListObjGetElements(cmd.interp, q->params.get(), &n, &elems) !=
	    TCL_OK) {
	    return false;
	}
	words.insert(words.end(), elems, elems + n);
    }
    return q->args.parse(cmd, PgQueryForm::Text, words.data(),
			 (int)words.size());
}

/*
 *----------------------------------------------------------------------
 *
 * send_query --
 *
 *	Sends the query, puts libpq into single-row mode and queues the
 *	notifications received meanwhile.
 *
 * Results:
 *	true when the query was sent; false with the failure set (libpq's
 *	message, or the connection closed by a notice command).
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */

bool
send_query(PgCmd &cmd, const StreamQuery &q)
{
    int sent = 0;
    if (!cmd.call([&] {
	    sent = q.args.send(cmd.conn);
	    if (sent) {
		(void)PQsetSingleRowMode(cmd.conn);
	    }
	})) {
	return false;
    }
    if (!sent) {
	cmd.failLibpq();
	return false;
    }
    return true;
}

/*
 * in_transaction_block --
 *	Whether the statement about to be sent runs inside a transaction
 *	block (or a failed one): then an early end must not cancel it.
 */
bool
in_transaction_block(PGconn *conn) noexcept
{
    PGTransactionStatusType st = PQtransactionStatus(conn);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

/*
 * send_cancel --
 *	Asks the server to cancel the statement in progress.  A request
 *	that cannot be sent is not reported: the rest of the statement is
 *	then read and dropped.
 */
void
send_cancel(PGconn *conn) noexcept
{
    PGcancel *cancel = PQgetCancel(conn);
    if (cancel != nullptr) {
	char errbuf[256];
	(void)PQcancel(cancel, errbuf, (int)sizeof(errbuf));
	PQfreeCancel(cancel);
    }
}

/*
 * transfer_notifications --
 *	Queues the notifications libpq received while the stream read its
 *	rows.  false when a notice command closed the connection meanwhile.
 */
bool
transfer_notifications(PgConnectionId *connid) noexcept
{
    if (connid->conn == nullptr) {
	return false;
    }
    PgLibpqCall call(connid);
    PgNotifyTransferEvents(connid);
    return call.alive();
}

bool
is_copy(ExecStatusType st) noexcept
{
    return st == PGRES_COPY_OUT || st == PGRES_COPY_IN || st == PGRES_COPY_BOTH;
}

/*
 * ---------------------------------------------------------------------
 * Rows and outcomes
 * ---------------------------------------------------------------------
 */

/*
 * RowFields --
 *	Field conversion for a stream.  The column names are made once per
 *	statement (every single-row result of a statement has the same
 *	columns); a NULL field is the -nullvalue value and an empty field
 *	one shared empty value, so get() may return a shared value, which
 *	callers store and never change in place.  Results are always text.
 */
class RowFields {
public:
    explicit RowFields(Tcl_Obj *nullValue)
	: empty_(Tcl_NewObj()), null_(nullValue ? nullValue : empty_.get())
    {}
    bool described() const noexcept { return described_; }
    /* The next result belongs to another statement. */
    void forget() noexcept { described_ = false; }
    void describe(const PGresult *res)
    {
	int nf = PQnfields(res);
	names_.clear();
	names_.reserve(nf);
	for (int c = 0; c < nf; c++) {
	    names_.emplace_back(PgNewText(PQfname(res, c)));
	}
	described_ = true;
    }
    int columns() const noexcept { return (int)names_.size(); }
    Tcl_Obj *name(int c) const noexcept { return names_[c].get(); }
    Tcl_Obj *name_list() const
    {
	std::vector<Tcl_Obj *> objs;
	for (const ObjRef &n : names_) {
	    objs.push_back(n.get());
	}
	return Tcl_NewListObj((int)objs.size(), objs.data());
    }
    Tcl_Obj *get(const PGresult *res, int tupno, int column) const noexcept
    {
	int len = PQgetlength(res, tupno, column);
	if (len == 0) {
	    return PQgetisnull(res, tupno, column) ? null_.get() : empty_.get();
	}
	return PgNewText(PQgetvalue(res, tupno, column), len);
    }

private:
    ObjRef empty_;
    ObjRef null_;
    std::vector<ObjRef> names_;
    bool described_ = false;
};

/*
 * Outcome --
 *	How the query of a stream ended: the status of its last result, the
 *	affected-row count of its last command, and the first failure (the
 *	failed result, or the refusal of a COPY), which stands.
 */
// clang-format off
struct Outcome {
    ExecStatusType status = PGRES_EMPTY_QUERY;
    ObjRef cmdTuples;		/* Of the last command without rows. */
    ObjRef cmdStatus;		/* Command tag of the last statement. */
    PgResultPtr failure;	/* The first failed result. */
    const char *refusal = nullptr; /* Or the COPY refusal. */
    bool any = false;		/* libpq handed over some result. */
    // clang-format on

    bool failed() const noexcept { return failure || refusal; }
    /* Takes note of a result that is not a row. */
    void record(PgResultPtr &res)
    {
	if (failed()) {
	    return;
	}
	status = PQresultStatus(res.get());
	if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
	    cmdStatus.reset(Tcl_NewStringObj(PQcmdStatus(res.get()), -1));
	}
	if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
	    cmdTuples.reset(Tcl_NewStringObj(PQcmdTuples(res.get()), -1));
	} else if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
	    failure = std::move(res);
	}
    }
    void refuse(const char *message) noexcept
    {
	if (!failed()) {
	    status = PGRES_FATAL_ERROR;
	    refusal = message;
	}
    }
    /* At the end of the query: libpq handed over no result at all (its
     * requests and replies were out of step, or the connection failed
     * before the query), which is a failure with libpq's message. */
    void end(PGconn *conn) noexcept
    {
	if (any || failed()) {
	    return;
	}
	if (conn != nullptr && PQerrorMessage(conn)[0] != '\0') {
	    /* An error result of libpq's carries its message. */
	    PgResultPtr res(PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR));
	    if (res && PQresultErrorMessage(res.get())[0] != '\0') {
		status = PGRES_FATAL_ERROR;
		failure = std::move(res);
		return;
	    }
	}
	refuse(kMsgNoResult);
    }
    /* The failure's message (libpq's text, unchanged) and SQLSTATE. */
    Tcl_Obj *message() const
    {
	return PgNewText(refusal ? refusal
				 : PQresultErrorMessage(failure.get()));
    }
    Tcl_Obj *sqlstate() const
    {
	const char *state =
	    failure ? PQresultErrorField(failure.get(), PG_DIAG_SQLSTATE)
		    : nullptr;
	return Tcl_NewStringObj(state ? state : "", -1);
    }
    /* The failure's position in the query (characters from 1), or
     * empty. */
    Tcl_Obj *position() const
    {
	const char *pos =
	    failure
		? PQresultErrorField(failure.get(), PG_DIAG_STATEMENT_POSITION)
		: nullptr;
	return Tcl_NewStringObj(pos ? pos : "", -1);
    }
};

/*
 *----------------------------------------------------------------------
 *
 * parse_options --
 *
 *	Reads the options before the fixed arguments: pairs of an option (a
 *	unique abbreviation will do) and its value; a later value replaces
 *	an earlier one.
 *
 * Results:
 *	true with values[OPT_*] set for the options given; false with Tcl's
 *	wrong # args or bad option message, or "value for "-x" missing".
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
parse_options(PgCmd &cmd, int fixed, const StreamOption *table,
	      const char *usage, Tcl_Obj *values[OPT_COUNT])
{
    int last = cmd.objc - fixed; /* The first fixed argument. */
    if (last < 1) {
	Tcl_WrongNumArgs(cmd.interp, 1, cmd.objv, usage);
	return false;
    }
    for (int i = 1; i < last; i += 2) {
	if (Tcl_GetString(cmd.objv[i])[0] != '-') {
	    Tcl_WrongNumArgs(cmd.interp, 1, cmd.objv, usage);
	    return false;
	}
	int index;
	if (Tcl_GetIndexFromObjStruct(cmd.interp, cmd.objv[i], table,
				      sizeof(StreamOption), "option", 0,
				      &index) != TCL_OK) {
	    return false;
	}
	if (i + 1 >= last) {
	    ObjRef msg(
		Tcl_ObjPrintf("value for \"%s\" missing", table[index].name));
	    cmd.fail(PgErr::Usage, msg.get());
	    return false;
	}
	values[index] = cmd.objv[i + 1];
    }
    return true;
}

/*
 * ---------------------------------------------------------------------
 * kavrel::stream
 * ---------------------------------------------------------------------
 */

/*
 * BusyMark --
 *	Marks the connection as owned by a synchronous stream for one
 *	scope.  The record is held by the command meanwhile.
 */
class BusyMark {
public:
    BusyMark(PgConnectionId *connid, Tcl_Interp *interp) noexcept
	: connid_(connid), mark_{false, interp, false, nullptr}
    {
	connid_->stream = &mark_;
    }
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;
    ~BusyMark()
    {
	if (connid_->stream == &mark_) {
	    connid_->stream = nullptr;
	}
    }

private:
    PgConnectionId *connid_;
    PgStream mark_;
};

/*
 *----------------------------------------------------------------------
 *
 * drain_blocking --
 *
 *	Ends a synchronous stream early: reads the rest of the query's
 *	results and drops them.  Unless the statement runs in a transaction
 *	block, the server is first asked to cancel it when what libpq has
 *	read does not hold its end.  The wait ends at the interpreter's
 *	time limit or a cancellation, which cancel the statement anyway.
 *
 * Results:
 *	false when the interpreter stopped the wait (Tcl's error is the
 *	result); true otherwise.
 *
 * Side effects:
 *	Waits for the server; leaves the connection idle (or closed).
 *
 *----------------------------------------------------------------------
 */

bool
drain_blocking(Tcl_Interp *interp, PgConnectionId *connid, bool inBlock)
{
    bool cancelled = inBlock;
    while (connid->conn != nullptr) {
	PGconn *conn = connid->conn;
	PgResultPtr res;
	{
	    PgLibpqCall call(connid);
	    if (!cancelled && PQstatus(conn) == CONNECTION_OK &&
		PQisBusy(conn) && call.alive()) {
		send_cancel(conn);
		cancelled = true;
	    }
	    if (!call.alive()) {
		return true;
	    }
	    PgServerWait wait(interp, connid);
	    if (!wait.ready()) {
		return !wait.stopped();
	    }
	    res.reset(PQgetResult(conn));
	    if (!call.alive()) {
		return true;
	    }
	}
	if (!res) {
	    return true;
	}
	if (is_copy(PQresultStatus(res.get()))) {
	    res.reset();
	    PgAbandonCopy(connid);
	    return true;
	}
    }
    return true;
}

/*
 * SyncStream --
 *	The walk of kavrel::stream once its query is sent.
 */
class SyncStream {
public:
    SyncStream(PgCmd &cmd, Tcl_Obj *arrayName, Tcl_Obj *body,
	       Tcl_Obj *nullValue, bool inBlock)
	: cmd_(cmd), interp_(cmd.interp), connid_(cmd.connid),
	  arrayName_(arrayName), body_(body), fields_(nullValue),
	  inBlock_(inBlock)
    {}

    int run();

private:
    bool fetch(std::vector<PgResultPtr> *batch);
    bool store_row(const PGresult *res, int tupno);
    int run_body();
    int stop(int code);
    int fail();
    int closed()
    {
	return cmd_.fail(PgErr::Connection, PG_MSG_CLOSED_DURING_CALL);
    }

    PgCmd &cmd_;
    Tcl_Interp *interp_;
    PgConnectionId *connid_;
    Tcl_Obj *arrayName_; /* NULL: one variable per column. */
    Tcl_Obj *body_;
    RowFields fields_;
    Outcome outcome_;
    Tcl_WideInt rows_ = 0;
    bool inBlock_;
    bool stopped_ = false; /* The interpreter ended a wait. */
};

/*
 *----------------------------------------------------------------------
 *
 * SyncStream::run --
 *
 *	Reads the results in batches and runs the body per row.
 *
 * Results:
 *	The completion code of the command.
 *
 * Side effects:
 *	Writes variables, evaluates the body; leaves the connection idle.
 *
 *----------------------------------------------------------------------
 */

int
SyncStream::run()
{
    std::vector<PgResultPtr> batch;
    batch.reserve(kBatch);
    for (;;) {
	if (!fetch(&batch)) {
	    /* Stopped by the interpreter: Tcl's error is the result. */
	    return stopped_ ? TCL_ERROR : closed();
	}
	if (batch.empty()) {
	    break;
	}
	for (PgResultPtr &res : batch) {
	    ExecStatusType st = PQresultStatus(res.get());
	    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
		if (is_copy(st)) {
		    batch.clear();
		    PgAbandonCopy(connid_);
		    return cmd_.fail(PgErr::Usage, kMsgStreamCopy);
		}
		outcome_.record(res); /* An error: read on to the end. */
		continue;
	    }
	    if (!fields_.described()) {
		fields_.describe(res.get());
	    }
	    int nt = PQntuples(res.get());
	    for (int r = 0; r < nt; r++) {
		if (!store_row(res.get(), r)) {
		    batch.clear();
		    return stop(TCL_ERROR);
		}
		if (st == PGRES_SINGLE_TUPLE) {
		    res.reset(); /* The values are Tcl's now. */
		}
		int code = run_body();
		if (code >= 0) {
		    batch.clear();
		    return stop(code);
		}
	    }
	    if (st == PGRES_TUPLES_OK) {
		outcome_.record(res);
		fields_.forget(); /* The next statement has its own. */
	    }
	    res.reset(); /* Free the row before the next one is read. */
	}
	batch.clear();
    }
    outcome_.end(connid_->conn);
    if (!transfer_notifications(connid_)) {
	return closed();
    }
    if (outcome_.failed()) {
	return fail();
    }
    if (rows_ == 0 && (outcome_.status == PGRES_COMMAND_OK ||
		       outcome_.status == PGRES_EMPTY_QUERY)) {
	return cmd_.ok(outcome_.cmdTuples.get());
    }
    return cmd_.ok(Tcl_NewWideIntObj(rows_));
}

/*
 *----------------------------------------------------------------------
 *
 * SyncStream::fetch --
 *
 *	Takes the next result from libpq, waiting for it, and then, in the
 *	same guarded call, those that libpq can hand over without waiting,
 *	up to kBatch; a result that is not a row ends the batch.
 *
 * Results:
 *	true (an empty batch at the end of the query); false when a notice
 *	command closed the connection, or when the interpreter's limit or a
 *	cancellation stopped the wait (stopped_; the query was cancelled).
 *
 * Side effects:
 *	Waits for the server.
 *
 *----------------------------------------------------------------------
 */

bool
SyncStream::fetch(std::vector<PgResultPtr> *batch)
{
    if (connid_->conn == nullptr) {
	return false;
    }
    PGconn *conn = connid_->conn;
    PgLibpqCall call(connid_);
    PgServerWait wait(interp_, connid_);
    for (;;) {
	if (!wait.ready()) {
	    stopped_ = wait.stopped();
	    batch->clear();
	    return false;
	}
	PgResultPtr res(PQgetResult(conn));
	if (!call.alive()) {
	    return false;
	}
	if (!res) {
	    return true;
	}
	bool row = PQresultStatus(res.get()) == PGRES_SINGLE_TUPLE;
	outcome_.any = true;
	batch->push_back(std::move(res));
	if (!row || batch->size() >= kBatch || PQisBusy(conn) ||
	    !call.alive()) {
	    return call.alive();
	}
    }
}

/*
 * SyncStream::store_row --
 *	Sets the variables of one row; false at the first failed write,
 *	with Tcl's message.
 */
bool
SyncStream::store_row(const PGresult *res, int tupno)
{
    int nf = fields_.columns();
    for (int c = 0; c < nf; c++) {
	Tcl_Obj *value = fields_.get(res, tupno, c);
	Tcl_Obj *ok = arrayName_
			  ? Tcl_ObjSetVar2(interp_, arrayName_, fields_.name(c),
					   value, TCL_LEAVE_ERR_MSG)
			  : Tcl_ObjSetVar2(interp_, fields_.name(c), nullptr,
					   value, TCL_LEAVE_ERR_MSG);
	if (ok == nullptr) {
	    return false;
	}
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * SyncStream::run_body --
 *
 *	Runs the body for the row just stored; its codes are treated as
 *	pg_execute treats them.
 *
 * Results:
 *	-1 to go on; otherwise the code that ends the loop (TCL_BREAK for
 *	break).
 *
 * Side effects:
 *	On an error, adds the body's line to the error information.
 *
 *----------------------------------------------------------------------
 */

int
SyncStream::run_body()
{
    rows_++;
    if (rows_ % kTransferEvery == 0 && !transfer_notifications(connid_)) {
	closed();
	return TCL_ERROR;
    }
    int code = Tcl_EvalObjEx(interp_, body_, 0);
    switch (code) {
    case TCL_OK:
    case TCL_CONTINUE:
	if (connid_->conn == nullptr) {
	    /* The body closed the connection: the rest is gone. */
	    closed();
	    return TCL_ERROR;
	}
	return -1;
    case TCL_ERROR: {
	char line[96];
	std::snprintf(line, sizeof(line), kBodyLine, Tcl_GetErrorLine(interp_));
	Tcl_AddErrorInfo(interp_, line);
	return TCL_ERROR;
    }
    default:
	return code;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * SyncStream::stop --
 *
 *	The loop ends before the query does: the rest is drained, and what
 *	the body (or the failed write) left stays the outcome.
 *
 * Results:
 *	The completion code of the command: break gives the number of rows
 *	delivered, other codes pass through; Tcl's error when the
 *	interpreter's limit or a cancellation ended the wait.
 *
 * Side effects:
 *	Waits for the server.
 *
 *----------------------------------------------------------------------
 */

int
SyncStream::stop(int code)
{
    ObjRef result(Tcl_GetObjResult(interp_));
    ObjRef options(code == TCL_BREAK ? nullptr
				     : Tcl_GetReturnOptions(interp_, code));
    if (!drain_blocking(interp_, connid_, inBlock_)) {
	/* The interpreter's limit or a cancellation wins over the body. */
	(void)transfer_notifications(connid_);
	return TCL_ERROR;
    }
    (void)transfer_notifications(connid_);
    if (code == TCL_BREAK) {
	return cmd_.ok(Tcl_NewWideIntObj(rows_));
    }
    Tcl_SetObjResult(interp_, result.get());
    /* Restores -errorinfo, -errorcode and the level of a return. */
    return Tcl_SetReturnOptions(interp_, options.get());
}

/*
 *----------------------------------------------------------------------
 *
 * SyncStream::fail --
 *
 *	The query failed: the server's (or libpq's) message, with the error
 *	code of the frame's helper, the rows delivered as the return option
 *	-rows and in the error information.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Sets the result, the return options and the error information.
 *
 *----------------------------------------------------------------------
 */

int
SyncStream::fail()
{
    ObjRef message(outcome_.message());
    ObjRef options(Tcl_NewListObj(0, nullptr));
    const char *keys[] = {"-code", "-level", "-rows"};
    Tcl_Obj *values[] = {Tcl_NewIntObj(TCL_ERROR), Tcl_NewIntObj(0),
			 Tcl_NewWideIntObj(rows_)};
    for (int i = 0; i < 3; i++) {
	Tcl_ListObjAppendElement(nullptr, options.get(),
				 Tcl_NewStringObj(keys[i], -1));
	Tcl_ListObjAppendElement(nullptr, options.get(), values[i]);
    }
    Tcl_SetObjResult(interp_, message.get());
    int code = Tcl_SetReturnOptions(interp_, options.get());
    PgSetResultErrorCode(interp_, outcome_.failure.get(), connid_->conn,
			 message.get());
    char line[96];
    std::snprintf(line, sizeof(line), kFailedLine, (Tcl_WideInt)rows_);
    Tcl_AddErrorInfo(interp_, line);
    return code;
}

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
 *	connection is busy until the command returns.
 *
 *----------------------------------------------------------------------
 */

int
Kavrel_stream(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Tcl_Obj *opts[OPT_COUNT] = {nullptr, nullptr, nullptr};
    StreamQuery q;
    if (!parse_options(cmd, 3, kStreamOptions, kUsageStream, opts) ||
	!parse_query(cmd, objv[objc - 2], opts[OPT_PARAMS], &q) ||
	!cmd.connection(objc - 3, PgGuard::Query)) {
	return TCL_ERROR;
    }
    bool inBlock = in_transaction_block(cmd.conn);
    Preserved keep(cmd.connid);
    if (!send_query(cmd, q)) {
	return TCL_ERROR;
    }
    BusyMark busy(cmd.connid, interp);
    ObjRef array(opts[OPT_FIRST]);
    ObjRef body(objv[objc - 1]);
    SyncStream stream(cmd, array.get(), body.get(), opts[OPT_NULLVALUE],
		      inBlock);
    return stream.run();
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
 *	One asynchronous stream.  It lives from kavrel::sendstream until the
 *	query has ended and the completion command has run, or until the
 *	connection is closed.  Allocated with KavrelAlloc and constructed in
 *	place; freed through Tcl_EventuallyFree, whose free procedure runs
 *	the destructor, so that the event-loop procedures can hold it with
 *	Tcl_Preserve while its scripts run.
 *
 *	States:
 *	    Waiting   the socket is watched (and polled now and then);
 *	    Yielding  a slice of rows is delivered: an idle callback (and a
 *		      timer, in case the interpreter is never idle) goes on;
 *	    Running   in process(), delivering rows; nothing is scheduled,
 *		      so a nested event loop cannot enter process() again;
 *	    Finished  over; only holds keep the record.
 */
// clang-format off
struct AsyncStream {
    enum State { Waiting, Yielding, Running, Finished };

    PgStream mark;		/* The connection's busy mark. */
    PgConnectionId *connid;	/* Held with Tcl_Preserve. */
    Tcl_Channel channel;	/* Has the close handler; NULL once closed. */
    Tcl_Interp *interp;		/* Watched for deletion (PgWatchInterp). */
    ObjRef rowCmd;		/* Command prefixes, private copies. */
    ObjRef doneCmd;
    ObjRef headerCmd;
    RowFields fields;
    Outcome outcome;
    Tcl_WideInt rows = 0;	/* Rows delivered. */
    ObjRef columns;		/* Of the last statement with rows. */
    std::vector<Tcl_Obj *> values; /* One row's values, reused. */
    bool inBlock;		/* The query runs in a transaction block. */

    State state = Waiting;
    int fd = -1;		/* The socket, as it was at the start. */
    int watch = -1;		/* The event source's descriptor of it, which
				 * the file handler watches; -1 when none. */
    int mask = 0;		/* The file handler's mask, 0 when none. */
    bool flushPending = false;	/* A non-blocking send is not flushed. */
    Tcl_TimerToken timer = nullptr; /* Poll or idle-wait timer. */
    bool idleQueued = false;
    bool stopping = false;	/* No more deliveries: draining the rest. */
    bool cancelled = false;
    bool closed = false;	/* The connection was closed. */
    bool watching = false;	/* The interpreter is watched. */
    bool lost = false;		/* The connection was lost. */
    PgResultPtr loss;		/* libpq's message when a read found the
				 * connection lost, as an error result. */
    // clang-format on

    AsyncStream(PgConnectionId *c, Tcl_Interp *i, Tcl_Obj *nullValue,
		bool block)
	: mark{true, i, false, this}, connid(c), channel(c->channel), interp(i),
	  fields(nullValue), inBlock(block)
    {}
};

void process(AsyncStream *s) noexcept;
void finish(AsyncStream *s) noexcept;
void StreamFileProc(ClientData clientData, int mask) noexcept;
void StreamTimerProc(ClientData clientData) noexcept;
void StreamIdleProc(ClientData clientData) noexcept;
void StreamCloseProc(ClientData clientData) noexcept;
void StreamInterpDeleteProc(ClientData clientData, Tcl_Interp *interp) noexcept;

void
FreeAsyncStreamProc(KavrelFreeArg block) noexcept
{
    AsyncStream *s = reinterpret_cast<AsyncStream *>(block);
    s->~AsyncStream();
    KavrelFree(block);
}

/* Whether no row is delivered any more: the stream was stopped, or its
 * interpreter deleted. */
bool
stopped(const AsyncStream *s) noexcept
{
    return s->stopping || s->mark.interpGone;
}

/*
 * unschedule --
 *	Takes the file handler, the timer and the idle callback away.  Once
 *	the connection is lost (or closed) the event source has stopped: it
 *	took the handler away with its descriptor.
 */
void
unschedule(AsyncStream *s) noexcept
{
    if (s->mask != 0) {
	if (PgNotifyWatchedDescriptor(s->connid) == s->watch) {
	    Tcl_DeleteFileHandler(s->watch);
	}
	s->mask = 0;
    }
    if (s->timer != nullptr) {
	Tcl_DeleteTimerHandler(s->timer);
	s->timer = nullptr;
    }
    if (s->idleQueued) {
	Tcl_CancelIdleCall(StreamIdleProc, s);
	s->idleQueued = false;
    }
}

/*
 * wait_for_input --
 *	Nothing more can be had without new input: watch the socket (for
 *	writing too while a non-blocking send is unflushed) while the event
 *	source still watches it, and poll now and then.
 */
void
wait_for_input(AsyncStream *s) noexcept
{
    s->state = AsyncStream::Waiting;
    if (s->watch >= 0 && PgNotifyWatchedDescriptor(s->connid) == s->watch) {
	s->mask = TCL_READABLE | (s->flushPending ? TCL_WRITABLE : 0);
	Tcl_CreateFileHandler(s->watch, s->mask, StreamFileProc, s);
    }
    s->timer = Tcl_CreateTimerHandler(kPollMs, StreamTimerProc, s);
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
    s->state = AsyncStream::Yielding;
    Tcl_DoWhenIdle(StreamIdleProc, s);
    s->idleQueued = true;
    s->timer = Tcl_CreateTimerHandler(kIdleWaitMs, StreamTimerProc, s);
}

/*
 *----------------------------------------------------------------------
 *
 * StreamFileProc, StreamTimerProc, StreamIdleProc --
 *
 *	The event-loop procedures of a stream: input (or room for output)
 *	on the socket, the poll or idle-wait timer, the idle moment.  Each
 *	takes everything scheduled away and goes on.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	See process().
 *
 *----------------------------------------------------------------------
 */

void
StreamFileProc(ClientData clientData, int mask) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    if (s->state != AsyncStream::Waiting) {
	return;
    }
    Preserved keep(s);
    unschedule(s);
    if ((mask & TCL_WRITABLE) && s->flushPending &&
	s->connid->conn != nullptr) {
	PgLibpqCall call(s->connid);
	s->flushPending = PQflush(s->connid->conn) == 1;
    }
    process(s);
}

void
StreamTimerProc(ClientData clientData) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->timer = nullptr;
    Preserved keep(s);
    unschedule(s);
    process(s);
}

void
StreamIdleProc(ClientData clientData) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->idleQueued = false;
    Preserved keep(s);
    unschedule(s);
    process(s);
}

/*
 *----------------------------------------------------------------------
 *
 * StreamCloseProc --
 *
 *	Close handler of the connection channel: the stream ends at once,
 *	and none of its commands runs again.  From inside process() (a
 *	script of the stream closed the connection) it only marks the
 *	record; process() finishes when the script returns.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May free the record.
 *
 *----------------------------------------------------------------------
 */

void
StreamCloseProc(ClientData clientData) noexcept
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->closed = true;
    s->channel = nullptr;
    if (s->state == AsyncStream::Waiting || s->state == AsyncStream::Yielding) {
	Preserved keep(s);
	finish(s);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * StreamInterpDeleteProc --
 *
 *	Deletion callback of the stream's interpreter (PgWatchInterp): the
 *	stream stops delivering and drains the rest of the query in the
 *	background; no command of it runs again.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Releases the connection record's hold.
 *
 *----------------------------------------------------------------------
 */

void
StreamInterpDeleteProc(ClientData clientData, Tcl_Interp *interp) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    PgStream *mark = connid->stream;
    if (mark != nullptr && mark->async && mark->interp == interp) {
	mark->interpGone = true;
    }
    Tcl_Release(connid);
}

/* Ends the watch, unless the interpreter's deletion ended it. */
void
unwatch_interp(AsyncStream *s) noexcept
{
    if (s->watching && !s->mark.interpGone) {
	PgUnwatchInterp(s->connid, s->interp, StreamInterpDeleteProc);
    }
    s->watching = false;
}

/*
 *----------------------------------------------------------------------
 *
 * eval_command --
 *
 *	Runs a command prefix of the stream with one word appended; an
 *	error becomes a background error with the line that names the
 *	command.
 *
 * Results:
 *	true to go on; false when the command broke off or failed, or when
 *	the connection was closed or the interpreter deleted meanwhile.
 *
 * Side effects:
 *	Whatever the command does.
 *
 *----------------------------------------------------------------------
 */

bool
eval_command(AsyncStream *s, Tcl_Obj *prefix, Tcl_Obj *word,
	     PgScriptKind kind) noexcept
{
    bool deleted;
    int code = PgRunScript(s->interp, kind, prefix, 1, &word, &deleted);
    if (deleted || s->closed || s->mark.interpGone) {
	return false;
    }
    return code != TCL_ERROR && code != TCL_BREAK;
}

/*
 *----------------------------------------------------------------------
 *
 * deliver --
 *
 *	Hands the rows of one result to the header command (once per
 *	statement) and the row command.  A command that breaks off or fails
 *	stops the stream.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Runs the commands.
 *
 *----------------------------------------------------------------------
 */

void
deliver(AsyncStream *s, const PGresult *res) noexcept
{
    if (!s->fields.described()) {
	s->fields.describe(res);
	s->columns.reset(s->fields.name_list());
	if (s->headerCmd &&
	    !eval_command(s, s->headerCmd.get(), s->columns.get(),
			  PgScriptKind::StreamHeader)) {
	    s->stopping = true;
	    return;
	}
    }
    int nt = PQntuples(res);
    int nf = s->fields.columns();
    s->values.resize(nf);
    for (int r = 0; r < nt && !stopped(s); r++) {
	for (int c = 0; c < nf; c++) {
	    s->values[c] = s->fields.get(res, r, c);
	}
	s->rows++;
	if (!eval_command(s, s->rowCmd.get(),
			  Tcl_NewListObj(nf, s->values.data()),
			  PgScriptKind::StreamRow)) {
	    s->stopping = true;
	}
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
 *----------------------------------------------------------------------
 *
 * process --
 *
 *	Takes from libpq what it can give without waiting and delivers it,
 *	for one slice of time; then yields, waits for input or finishes (a
 *	lost connection finishes at once).  Input is read only once the rows
 *	already read are used up, so that libpq's buffer never holds more
 *	than one read ahead.  A stopped
 *	stream drops the rows; unless the query runs in a transaction block
 *	it cancels the rest first, when libpq has not read its end yet.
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
    s->state = AsyncStream::Running;
    Tcl_Time start;
    Tcl_GetTime(&start);
    bool consumed = false;
    long progress = 0;
    for (;;) {
	if (s->closed || s->connid->conn == nullptr) {
	    s->closed = true;
	    finish(s);
	    return;
	}
	/* Once the connection is lost, what libpq holds is all there is:
	 * the stream finishes without yielding, so that its completion
	 * command runs before the connection-loss scripts (one of which may
	 * close the handle). */
	if (!s->lost && progress > 0 && (progress & 15) == 0 &&
	    elapsed_ms(start) >= kSliceMs) {
	    if (transfer_notifications(s->connid)) {
		yield(s);
		return;
	    }
	    continue; /* Closed: finishes above. */
	}
	PGconn *conn = s->connid->conn;
	PgResultPtr res;
	{
	    PgLibpqCall call(s->connid);
	    bool busy = !s->lost && PQisBusy(conn);
	    if (busy && call.alive() && stopped(s) && !s->cancelled &&
		!s->inBlock) {
		send_cancel(conn);
		s->cancelled = true;
	    }
	    if (busy && call.alive() && !consumed) {
		consumed = true;
		if (!PQconsumeInput(conn)) {
		    s->lost = PQstatus(conn) == CONNECTION_BAD;
		    if (s->lost) {
			s->loss.reset(
			    PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR));
		    }
		}
		busy = call.alive() && !s->lost && PQisBusy(conn);
	    }
	    if (!call.alive()) {
		continue;
	    }
	    if (busy) {
		if (transfer_notifications(s->connid)) {
		    if (progress > 0 || PQsocket(conn) != s->fd) {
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
	progress++;
	if (!res) {
	    if (PQstatus(conn) == CONNECTION_BAD) {
		s->lost = true;
	    }
	    s->outcome.end(conn);
	    (void)transfer_notifications(s->connid);
	    finish(s);
	    return;
	}
	s->outcome.any = true;
	ExecStatusType st = PQresultStatus(res.get());
	if (is_copy(st)) {
	    res.reset();
	    s->outcome.refuse(kMsgSendstreamCopy);
	    PgAbandonCopy(s->connid);
	    continue;
	}
	if (st == PGRES_FATAL_ERROR && PQstatus(conn) == CONNECTION_BAD) {
	    s->lost = true;
	    /* libpq had no result ready before the read that found the
	     * loss, and that read added nothing: this is the loss.  Its
	     * message is the one libpq had then; to make this result libpq
	     * waited on the closed socket and added a line about that. */
	    if (s->loss && PQresultErrorMessage(s->loss.get())[0] != '\0') {
		res = std::move(s->loss);
	    }
	    s->loss.reset();
	}
	if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
	    if (!stopped(s)) {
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
}

/*
 * done_dict --
 *	The completion dictionary: status rows error sqlstate columns lost.
 *	After a stop, an error is what the cancel caused, not the outcome;
 *	a loss is reported all the same.
 */
Tcl_Obj *
done_dict(AsyncStream *s)
{
    const Outcome &out = s->outcome;
    bool showError = out.failed() && (!stopped(s) || s->lost);
    Tcl_Obj *dict = Tcl_NewDictObj();
    auto put = [dict](const char *key, Tcl_Obj *value) {
	Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    put("status",
	Tcl_NewStringObj(stopped(s) ? kStatusStopped : PQresStatus(out.status),
			 -1));
    put("rows", Tcl_NewWideIntObj(s->rows));
    put("error", showError ? out.message() : Tcl_NewObj());
    put("sqlstate", showError ? out.sqlstate() : Tcl_NewObj());
    put("columns", s->columns ? s->columns.get() : Tcl_NewObj());
    put("lost", Tcl_NewBooleanObj(s->lost));
    put("position", showError ? out.position() : Tcl_NewObj());
    put("cmdstatus",
	out.cmdStatus && !stopped(s) ? out.cmdStatus.get() : Tcl_NewObj());
    return dict;
}

/*
 *----------------------------------------------------------------------
 *
 * finish --
 *
 *	Ends the stream: gives the connection and its socket back, then
 *	runs the completion command, unless the connection was closed or the
 *	interpreter deleted.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Releases the stream's holds; the record is freed when nothing holds
 *	it any more.
 *
 *----------------------------------------------------------------------
 */

void
finish(AsyncStream *s) noexcept
{
    if (s->state == AsyncStream::Finished) {
	return;
    }
    unschedule(s);
    s->state = AsyncStream::Finished;
    PgConnectionId *connid = s->connid;
    if (connid->stream == &s->mark) {
	connid->stream = nullptr;
    }
    if (!s->closed) {
	if (s->channel != nullptr) {
	    Tcl_DeleteCloseHandler(s->channel, StreamCloseProc, s);
	    s->channel = nullptr;
	}
	if (connid->conn != nullptr) {
	    PgNotifyReclaimSocket(connid);
	}
    }
    unwatch_interp(s);
    if (!s->closed && !s->mark.interpGone && !Tcl_InterpDeleted(s->interp)) {
	ObjRef dict(done_dict(s));
	(void)eval_command(s, s->doneCmd.get(), dict.get(),
			   PgScriptKind::StreamDone);
    }
    Tcl_Release(connid);
    Tcl_EventuallyFree(s, FreeAsyncStreamProc);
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
    Tcl_Obj *opts[OPT_COUNT] = {nullptr, nullptr, nullptr};
    StreamQuery q;
    ObjRef rowCmd, doneCmd, headerCmd;
    if (!parse_options(cmd, 4, kSendstreamOptions, kUsageSendstream, opts) ||
	!parse_query(cmd, objv[objc - 3], opts[OPT_PARAMS], &q) ||
	!command_prefix(interp, objv[objc - 2], &rowCmd) ||
	!command_prefix(interp, objv[objc - 1], &doneCmd) ||
	(opts[OPT_FIRST] &&
	 !command_prefix(interp, opts[OPT_FIRST], &headerCmd)) ||
	!cmd.connection(objc - 4, PgGuard::Query)) {
	return TCL_ERROR;
    }
    PgConnectionId *connid = cmd.connid;
    bool inBlock = in_transaction_block(cmd.conn);
    /* The stream reads the socket itself: the event source is started so
     * that nothing else takes the socket meanwhile, and it watches the
     * socket again afterwards. */
    PgStartNotifyEventSource(connid);
    if (!send_query(cmd, q)) {
	return TCL_ERROR;
    }

    void *mem = KavrelAlloc(sizeof(AsyncStream));
    AsyncStream *s =
	new (mem) AsyncStream(connid, interp, opts[OPT_NULLVALUE], inBlock);
    s->rowCmd = std::move(rowCmd);
    s->doneCmd = std::move(doneCmd);
    s->headerCmd = std::move(headerCmd);
    s->fd = PQsocket(cmd.conn);
    s->watch = PgNotifyWatchedDescriptor(connid);
    Tcl_Preserve(connid);
    connid->stream = &s->mark;
    PgWatchInterp(connid, interp, StreamInterpDeleteProc);
    s->watching = true;
    Tcl_CreateCloseHandler(s->channel, StreamCloseProc, s);
    if (PQisnonblocking(cmd.conn)) {
	PgLibpqCall call(connid);
	s->flushPending = PQflush(cmd.conn) == 1;
    }
    wait_for_input(s);
    return cmd.ok();
}

/*
 *----------------------------------------------------------------------
 *
 * PgReleaseStream --
 *
 *	Thread-action step, in the thread the channel leaves: an
 *	asynchronous stream ends here as when the connection is closed (its
 *	event-loop procedures, close handler and interpreter watch are this
 *	thread's), and its completion command does not run.  A stream whose
 *	command is running finishes when that command returns.  The caller
 *	closes the libpq connection, which ends a synchronous stream when
 *	its body returns.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May free the stream.
 *
 *----------------------------------------------------------------------
 */

void
PgReleaseStream(PgConnectionId *connid)
{
    PgStream *mark = connid->stream;
    if (mark == nullptr || mark->record == nullptr) {
	return;
    }
    AsyncStream *s = static_cast<AsyncStream *>(mark->record);
    if (s->channel != nullptr) {
	Tcl_DeleteCloseHandler(s->channel, StreamCloseProc, s);
    }
    StreamCloseProc(s);
}
