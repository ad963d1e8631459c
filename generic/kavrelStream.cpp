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
 *	`stream` member is set, and every command that would start a libpq
 *	call on the connection is refused (PgRefuseNestedCall).  A stream
 *	that ends early (break, an error, an interpreter that went away)
 *	leaves the connection idle: outside a transaction block the rest of
 *	the statement is cancelled, inside one the remaining rows are read
 *	and dropped, so that the transaction is not aborted.
 *
 *	What this file needs from the rest of the extension (the connection
 *	lookup and busy guard, the busy mark, the guarded libpq call, the
 *	notification transfer, the event source and COPY) is used only in
 *	the section "The connection" below.
 */

#include "kavrelInt.h"

#include <cstdio>
#include <cstring>
#include <new>

/*
 * PgStream --
 *	The busy mark a stream puts on its connection (see kavrelInt.h).
 */
struct PgStream {
    bool async;
};

namespace {

/*
 * ---------------------------------------------------------------------
 * Usage texts, messages and option tables
 * ---------------------------------------------------------------------
 */

const char usageStream[] =
    "?-array arrayName? ?-params valueList? ?-nullvalue string? "
    "connection query body";
const char usageSendstream[] =
    "?-params valueList? ?-nullvalue string? ?-headercommand command? "
    "connection query rowCommand doneCommand";
const char msgStreamCopy[] = "Not allowed to start COPY with kavrel::stream";
const char msgSendstreamCopy[] =
    "Not allowed to start COPY with kavrel::sendstream";
const char kErrorCodeWord[] = "POSTGRESQL";

/* Words of the completion dictionary of kavrel::sendstream. */
const char kStatusStopped[] = "stopped";
const char kStatusClosed[] = "closed";

struct StreamOption {
    const char *name;
};
/* Both tables end with the same three rows; -array or -headercommand
 * comes first. */
const StreamOption streamOptions[] = {
    {"-array"}, {"-nullvalue"}, {"-params"}, {nullptr}};
const StreamOption sendstreamOptions[] = {
    {"-headercommand"}, {"-nullvalue"}, {"-params"}, {nullptr}};
enum { OPT_FIRST, OPT_NULLVALUE, OPT_PARAMS };

/*
 * Time a call from the event loop may spend delivering rows before it
 * lets the other events of the interpreter run (ms), and how long it
 * waits for an idle moment before it goes on all the same.  The poll
 * interval covers input that someone else read off the socket (pg_isbusy
 * from a script), after which the socket need not become readable again.
 */
const long kSliceMs = 10;
const int kIdleWaitMs = 20;
const int kPollMs = 100;
/* Rows between two notification transfers of the synchronous loop, and
 * the most results it takes from libpq in one guarded call (those libpq
 * has already read: the first may wait). */
const long kTransferEvery = 1024;
const size_t kBatch = 16;

/*
 * ---------------------------------------------------------------------
 * The connection
 * ---------------------------------------------------------------------
 */

/*
 * claim_connection --
 *
 *	Resolves a connection handle and applies the busy guard with both of
 *	its checks (COPY, a pending result callback), as pg_execute does; a
 *	stream in progress or a libpq call in progress refuses too.
 *
 * Results:
 *	The libpq connection, or NULL with the message in the interpreter.
 *	*connidPtr receives the record.
 */
PGconn *
claim_connection(Tcl_Interp *interp, Tcl_Obj *handle,
		 PgConnectionId **connidPtr)
{
    PGconn *conn =
	PgGetConnectionId(interp, Tcl_GetString(handle), connidPtr);
    if (!PgQueryOK(interp, conn, *connidPtr, 0)) {
	return nullptr;
    }
    return conn;
}

/*
 * QueryText --
 *	The query and its text parameters, ready for libpq.  The values
 *	point into the list's elements, which the list holds.
 */
struct QueryText {
    ObjRef query;
    ObjRef params;			/* NULL: no -params. */
    std::vector<const char *> values;
};

/*
 * send_query --
 *
 *	Sends the query (with its parameters when -params was given), puts
 *	libpq into single-row mode and moves the notifications received
 *	meanwhile to the event queue.
 *
 * Results:
 *	1 when the query was sent, 0 when libpq refused it (its message is
 *	the connection's error message), -1 when a notice command closed the
 *	connection.
 *
 * Side effects:
 *	Talks to the server.
 */
int
send_query(PgConnectionId *connid, const QueryText &q)
{
    PGconn *conn = connid->conn;
    PgLibpqCall call(connid);
    int sent;
    if (q.params) {
	sent = PQsendQueryParams(conn, Tcl_GetString(q.query.get()),
				 (int)q.values.size(), nullptr,
				 q.values.empty() ? nullptr : q.values.data(),
				 nullptr, nullptr, 0);
    } else {
	sent = PQsendQuery(conn, Tcl_GetString(q.query.get()));
    }
    if (sent && call.alive()) {
	(void)PQsetSingleRowMode(conn);
    }
    if (!PgTransferAfterCall(connid, call)) {
	return -1;
    }
    return sent ? 1 : 0;
}

/*
 * in_transaction_block --
 *	Whether the next statement runs inside a transaction block (or a
 *	failed one): then an early end must not cancel it.
 */
bool
in_transaction_block(PGconn *conn)
{
    PGTransactionStatusType st = PQtransactionStatus(conn);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

/*
 * send_cancel --
 *	Asks the server to cancel the statement in progress; a refusal is
 *	not reported (the rest of the statement is then read and dropped).
 */
void
send_cancel(PGconn *conn)
{
    PGcancel *cancel = PQgetCancel(conn);
    if (cancel != nullptr) {
	char errbuf[256];
	(void)PQcancel(cancel, errbuf, (int)sizeof(errbuf));
	PQfreeCancel(cancel);
    }
}

/*
 * abandon_copy --
 *	A statement of the query started a COPY nobody serves: ends it and
 *	discards the rest of the query's results (kavrelCopy.cpp).
 */
void
abandon_copy(PgConnectionId *connid)
{
    PgAbandonCopy(connid);
}

/*
 * transfer_notifications --
 *
 *	Queues the notifications that libpq received while the stream read
 *	its rows (and reports a lost socket).
 *
 * Results:
 *	false when a notice command closed the connection meanwhile.
 */
bool
transfer_notifications(PgConnectionId *connid)
{
    if (connid->conn == nullptr) {
	return false;
    }
    PgLibpqCall call(connid);
    PgNotifyTransferEvents(connid);
    return call.alive();
}

/*
 * BusyMark --
 *	Marks the connection as owned by a stream for one scope.
 */
class BusyMark {
public:
    BusyMark(PgConnectionId *connid, PgStream *mark) noexcept
	: connid_(connid), mark_(mark) {
	connid_->stream = mark_;
    }
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;
    ~BusyMark() { release(); }
    void release() noexcept {
	if (connid_->stream == mark_) {
	    connid_->stream = nullptr;
	}
    }

private:
    PgConnectionId *connid_;
    PgStream *mark_;
};

/*
 * ---------------------------------------------------------------------
 * Rows and outcomes
 * ---------------------------------------------------------------------
 */

/*
 * RowFields --
 *
 *	Field conversion for a stream.  The column names are made once per
 *	statement (every single-row result of a statement has the same
 *	columns); a NULL field is the -nullvalue value and an empty field
 *	one shared empty value, so get() may return a shared value that
 *	callers store and never change in place.  Results are always text.
 */
class RowFields {
public:
    explicit RowFields(Tcl_Obj *nullValue)
	: empty_(Tcl_NewObj()), null_(nullValue ? nullValue : empty_.get()) {}
    bool described() const noexcept { return described_; }
    /* A result of a new statement follows: its columns are read again. */
    void forget() noexcept { described_ = false; }
    void describe(const PGresult *res) {
	int nf = PQnfields(res);
	names_.clear();
	names_.reserve(nf);
	for (int c = 0; c < nf; c++) {
	    names_.emplace_back(Tcl_NewStringObj(PQfname(res, c), -1));
	}
	described_ = true;
    }
    int columns() const noexcept { return (int)names_.size(); }
    Tcl_Obj *name(int c) const noexcept { return names_[c].get(); }
    Tcl_Obj *nameList() const {
	Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
	for (const ObjRef &n : names_) {
	    Tcl_ListObjAppendElement(nullptr, list, n.get());
	}
	return list;
    }
    Tcl_Obj *get(const PGresult *res, int tupno, int column) const noexcept {
	int len = PQgetlength(res, tupno, column);
	if (len == 0) {
	    return PQgetisnull(res, tupno, column) ? null_.get() : empty_.get();
	}
	return Tcl_NewStringObj(PQgetvalue(res, tupno, column), len);
    }

private:
    ObjRef empty_;
    ObjRef null_;
    std::vector<ObjRef> names_;
    bool described_ = false;
};

/*
 * Outcome --
 *	How the statement of a stream ended, as far as the server and libpq
 *	told: the status of its final result and, for the first error, the
 *	message, SQLSTATE and primary message.
 */
struct Outcome {
    ExecStatusType status = PGRES_EMPTY_QUERY;
    bool failed = false;
    ObjRef message;			/* libpq's text, unchanged. */
    ObjRef sqlstate;
    ObjRef primary;
    ObjRef cmdTuples;			/* Of the last command result. */

    void record(const PGresult *res) {
	ExecStatusType st = PQresultStatus(res);
	if (failed) {
	    return;			/* The first error stands. */
	}
	status = st;
	if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
	    cmdTuples.reset(Tcl_NewStringObj(PQcmdTuples((PGresult *)res), -1));
	    return;
	}
	if (st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE) {
	    return;
	}
	failed = true;
	message.reset(Tcl_NewStringObj(PQresultErrorMessage(res), -1));
	const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
	sqlstate.reset(Tcl_NewStringObj(state ? state : "", -1));
	const char *prim = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
	if (prim != nullptr) {
	    primary.reset(Tcl_NewStringObj(prim, -1));
	} else {
	    /* libpq's own messages carry no fields: their first line. */
	    const char *text = PQresultErrorMessage(res);
	    primary.reset(Tcl_NewStringObj(text, (int)std::strcspn(text, "\n")));
	}
    }
    /* A COPY statement, refused. */
    void refuse(const char *msg) {
	if (!failed) {
	    failed = true;
	    status = PGRES_FATAL_ERROR;
	    message.reset(Tcl_NewStringObj(msg, -1));
	    sqlstate.reset(Tcl_NewObj());
	    primary.reset(Tcl_NewStringObj(msg, -1));
	}
    }
};

bool
is_copy(ExecStatusType st)
{
    return st == PGRES_COPY_OUT || st == PGRES_COPY_IN ||
	st == PGRES_COPY_BOTH;
}

/*
 * parse_options --
 *
 *	Reads the options before the fixed arguments: pairs of an option
 *	(a unique abbreviation will do) and its value.
 *
 * Results:
 *	TCL_OK with values[OPT_*] set for the options given (a later value
 *	replaces an earlier one), else TCL_ERROR with Tcl's message, the
 *	usage text or "value for "-x" missing".
 */
int
parse_options(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int fixed,
	      const StreamOption *table, const char *usage, Tcl_Obj *values[3])
{
    int last = objc - fixed;		/* First fixed argument. */
    if (last < 1) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return TCL_ERROR;
    }
    for (int i = 1; i < last; i += 2) {
	if (Tcl_GetString(objv[i])[0] != '-') {
	    Tcl_WrongNumArgs(interp, 1, objv, usage);
	    return TCL_ERROR;
	}
	int index;
	if (Tcl_GetIndexFromObjStruct(interp, objv[i], table,
				      sizeof(StreamOption), "option", 0,
				      &index) != TCL_OK) {
	    return TCL_ERROR;
	}
	if (i + 1 >= last) {
	    Tcl_ResetResult(interp);
	    Tcl_AppendResult(interp, "value for \"", table[index].name,
			     "\" missing", nullptr);
	    return TCL_ERROR;
	}
	values[index] = objv[i + 1];
    }
    return TCL_OK;
}

/*
 * make_query --
 *	The query text and the -params list as libpq wants them.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's list message.
 */
int
make_query(Tcl_Interp *interp, Tcl_Obj *query, Tcl_Obj *params, QueryText *q)
{
    q->query.reset(query);
    if (params == nullptr) {
	return TCL_OK;
    }
    /* A private copy: the element strings must not go away if the
     * caller's value shimmers. */
    q->params.reset(Tcl_DuplicateObj(params));
    KavrelSize n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, q->params.get(), &n, &elems) !=
	TCL_OK) {
	return TCL_ERROR;
    }
    q->values.resize(n);
    for (KavrelSize i = 0; i < n; i++) {
	q->values[i] = Tcl_GetString(elems[i]);
    }
    return TCL_OK;
}

/*
 * error_code --
 *	-errorcode {POSTGRESQL sqlstate primaryMessage} of a failed
 *	statement.
 */
Tcl_Obj *
error_code(const Outcome &out)
{
    Tcl_Obj *words[3] = {
	Tcl_NewStringObj(kErrorCodeWord, -1),
	out.sqlstate ? out.sqlstate.get() : Tcl_NewObj(),
	out.primary ? out.primary.get() : Tcl_NewObj()};
    return Tcl_NewListObj(3, words);
}

/*
 * ---------------------------------------------------------------------
 * kavrel::stream
 * ---------------------------------------------------------------------
 */

/*
 * drain_blocking --
 *
 *	Ends a synchronous stream early: reads the rest of the query's
 *	results and drops them.  Unless the statement runs in a transaction
 *	block, the server is first asked to cancel it, when the input libpq
 *	has already read does not hold its end.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Waits for the server; leaves the connection idle (or closed).
 */
void
drain_blocking(PgConnectionId *connid, bool inBlock)
{
    bool cancelled = inBlock;
    for (;;) {
	if (connid->conn == nullptr) {
	    return;
	}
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
		return;
	    }
	    res.reset(PQgetResult(conn));
	    if (!call.alive()) {
		return;
	    }
	}
	if (!res) {
	    return;
	}
	if (is_copy(PQresultStatus(res.get()))) {
	    res.reset();
	    abandon_copy(connid);
	    return;
	}
    }
}

/*
 * SyncStream --
 *	The walk of kavrel::stream once the query is sent.
 */
struct SyncStream {
    Tcl_Interp *interp;
    PgConnectionId *connid;
    Tcl_Obj *arrayName;			/* NULL: one variable per column. */
    Tcl_Obj *body;
    RowFields fields;
    Outcome outcome;
    Tcl_WideInt rows = 0;
    bool inBlock;

    SyncStream(Tcl_Interp *i, PgConnectionId *c, Tcl_Obj *a, Tcl_Obj *b,
	       Tcl_Obj *nullValue, bool block)
	: interp(i), connid(c), arrayName(a), body(b), fields(nullValue),
	  inBlock(block) {}

    /*
     * store_row --
     *	Sets the variables of one row.  false at the first failed write,
     *	with Tcl's message.
     */
    bool store_row(const PGresult *res, int tupno) {
	int nf = fields.columns();
	for (int c = 0; c < nf; c++) {
	    Tcl_Obj *value = fields.get(res, tupno, c);
	    Tcl_Obj *ok = arrayName
		? Tcl_ObjSetVar2(interp, arrayName, fields.name(c), value,
				 TCL_LEAVE_ERR_MSG)
		: Tcl_ObjSetVar2(interp, fields.name(c), nullptr, value,
				 TCL_LEAVE_ERR_MSG);
	    if (ok == nullptr) {
		return false;
	    }
	}
	return true;
    }

    /*
     * run --
     *
     *	Reads the results one at a time and runs the body per row.
     *
     * Results:
     *	A Tcl completion code, as the command returns it.
     */
    int run() {
	std::vector<PgResultPtr> batch;
	batch.reserve(kBatch);
	for (;;) {
	    if (!fetch(&batch)) {
		return closed();
	    }
	    if (batch.empty()) {
		break;
	    }
	    for (size_t i = 0; i < batch.size(); i++) {
		const PGresult *res = batch[i].get();
		ExecStatusType st = PQresultStatus(res);
		if (st != PGRES_SINGLE_TUPLE) {
		    if (is_copy(st)) {
			batch.clear();
			abandon_copy(connid);
			Tcl_SetResult(interp, (char *)msgStreamCopy, TCL_STATIC);
			return TCL_ERROR;
		    }
		    outcome.record(res);
		    if (st != PGRES_TUPLES_OK) {
			continue;	/* An error: read on to the end. */
		    }
		}
		if (!fields.described()) {
		    fields.describe(res);
		}
		int nt = PQntuples(res);
		for (int r = 0; r < nt; r++) {
		    int code = deliver(res, r);
		    if (code >= 0) {
			batch.clear();
			return stop(code);
		    }
		}
		if (st == PGRES_TUPLES_OK) {
		    fields.forget();	/* The next statement has its own. */
		}
		batch[i].reset();	/* Free the row before the next. */
	    }
	    batch.clear();
	}
	if (!transfer_notifications(connid)) {
	    return closed();
	}
	if (outcome.failed) {
	    return fail();
	}
	if (rows == 0 && (outcome.status == PGRES_COMMAND_OK ||
			  outcome.status == PGRES_EMPTY_QUERY)) {
	    Tcl_SetObjResult(interp, outcome.cmdTuples.get());
	} else {
	    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(rows));
	}
	return TCL_OK;
    }

    /*
     * fetch --
     *	Takes the next result from libpq, waiting for it, and then those
     *	that libpq can hand over without waiting, up to kBatch, in one
     *	guarded call.  Stops after a result that is not a row, and at the
     *	end (an empty batch).  false when a notice command closed the
     *	connection.
     */
    bool fetch(std::vector<PgResultPtr> *batch) {
	if (connid->conn == nullptr) {
	    return false;
	}
	PGconn *conn = connid->conn;
	PgLibpqCall call(connid);
	for (;;) {
	    PgResultPtr res(PQgetResult(conn));
	    if (!call.alive()) {
		return false;
	    }
	    if (!res) {
		return true;
	    }
	    bool row = PQresultStatus(res.get()) == PGRES_SINGLE_TUPLE;
	    batch->push_back(std::move(res));
	    if (!row || batch->size() >= kBatch || PQisBusy(conn) ||
		!call.alive()) {
		return call.alive();
	    }
	}
    }

    /*
     * deliver --
     *	Stores one row and runs the body.  -1 to go on, else the code that
     *	ends the loop (TCL_BREAK for break).
     */
    int deliver(const PGresult *res, int tupno) {
	if (!store_row(res, tupno)) {
	    return TCL_ERROR;
	}
	rows++;
	if (rows % kTransferEvery == 0 && !transfer_notifications(connid)) {
	    Tcl_SetResult(interp, (char *)PG_MSG_CLOSED_DURING_CALL,
			  TCL_STATIC);
	    return TCL_ERROR;
	}
	int code = Tcl_EvalObjEx(interp, body, 0);
	switch (code) {
	case TCL_OK:
	case TCL_CONTINUE:
	    if (connid->conn == nullptr) {
		/* The body closed the connection: the rest is gone. */
		Tcl_SetResult(interp, (char *)PG_MSG_CLOSED_DURING_CALL,
			      TCL_STATIC);
		return TCL_ERROR;
	    }
	    return -1;
	case TCL_ERROR: {
	    char line[96];
	    std::snprintf(line, sizeof(line),
			  "\n    (\"kavrel::stream\" body line %d)",
			  Tcl_GetErrorLine(interp));
	    Tcl_AddErrorInfo(interp, line);
	    return TCL_ERROR;
	}
	default:
	    return code;
	}
    }

    /*
     * stop --
     *	The loop ends before the statement: the rest is drained, the
     *	interpreter state the body left is kept.
     */
    int stop(int code) {
	ObjRef result(Tcl_GetObjResult(interp));
	ObjRef options(code == TCL_OK || code == TCL_BREAK
			   ? nullptr : Tcl_GetReturnOptions(interp, code));
	drain_blocking(connid, inBlock);
	(void)transfer_notifications(connid);
	if (code == TCL_BREAK) {
	    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(rows));
	    return TCL_OK;
	}
	Tcl_SetObjResult(interp, result.get());
	if (options) {
	    /* Restores -errorinfo, -errorcode and the level of a return. */
	    return Tcl_SetReturnOptions(interp, options.get());
	}
	return code;
    }

    /* The statement failed: the server's message with its error code. */
    int fail() {
	Tcl_Obj *opts = Tcl_NewListObj(0, nullptr);
	ObjRef hold(opts);
	const char *pairs[] = {"-code", "-level", "-errorcode", "-rows"};
	Tcl_Obj *vals[] = {Tcl_NewIntObj(TCL_ERROR), Tcl_NewIntObj(0),
			   error_code(outcome), Tcl_NewWideIntObj(rows)};
	for (int i = 0; i < 4; i++) {
	    Tcl_ListObjAppendElement(nullptr, opts,
				     Tcl_NewStringObj(pairs[i], -1));
	    Tcl_ListObjAppendElement(nullptr, opts, vals[i]);
	}
	Tcl_SetObjResult(interp, outcome.message.get());
	int code = Tcl_SetReturnOptions(interp, opts);
	char line[96];
	std::snprintf(line, sizeof(line),
		      "\n    (\"kavrel::stream\" query failed after %"
		      TCL_LL_MODIFIER "d rows)", (Tcl_WideInt)rows);
	Tcl_AddErrorInfo(interp, line);
	return code;
    }

    int closed() {
	Tcl_SetResult(interp, (char *)PG_MSG_CLOSED_DURING_CALL, TCL_STATIC);
	return TCL_ERROR;
    }
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_stream --
 *
 *	kavrel::stream ?-array arrayName? ?-params valueList?
 *	?-nullvalue string? connection query body
 *	Runs a query in single-row mode and evaluates body in the caller's
 *	scope for each row as it arrives, with the row in variables named by
 *	the columns (or in elements of arrayName).
 *
 * Results:
 *	A Tcl completion code; on success the number of rows (for a
 *	statement that returns none, the number of rows it affected).  A
 *	failed statement raises the server's message with -errorcode
 *	{POSTGRESQL sqlstate primaryMessage} and -rows, the rows delivered.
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
    Tcl_Obj *opts[3] = {nullptr, nullptr, nullptr};
    if (parse_options(interp, objc, objv, 3, streamOptions, usageStream,
		      opts) != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_Obj *const *fixed = objv + objc - 3;
    QueryText q;
    if (make_query(interp, fixed[1], opts[OPT_PARAMS], &q) != TCL_OK) {
	return TCL_ERROR;
    }
    PgConnectionId *connid;
    PGconn *conn = claim_connection(interp, fixed[0], &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }
    bool inBlock = in_transaction_block(conn);
    Preserved keep(connid);
    int sent = send_query(connid, q);
    if (sent < 0) {
	Tcl_SetResult(interp, (char *)PG_MSG_CLOSED_DURING_CALL, TCL_STATIC);
	return TCL_ERROR;
    }
    if (sent == 0) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(PQerrorMessage(conn), -1));
	return TCL_ERROR;
    }
    PgStream mark{false};
    BusyMark busy(connid, &mark);
    ObjRef array(opts[OPT_FIRST]);
    ObjRef body(fixed[2]);
    SyncStream s(interp, connid, array.get(), body.get(), opts[OPT_NULLVALUE],
		 inBlock);
    return s.run();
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
 *	statement has ended and the completion command has run, or until the
 *	connection is closed.  Freed through Tcl_EventuallyFree: the event
 *	loop procedures and the interpreter-deletion callback hold it with
 *	Tcl_Preserve.  Allocated with KavrelAlloc and constructed in place;
 *	its free procedure runs the destructor.
 *
 *	States:
 *	    Waiting   the socket is watched (and polled) for input;
 *	    Yielding  the rows of one slice are delivered: an idle callback
 *	              (and a timer, in case the interpreter is never idle)
 *	              will go on;
 *	    Running   in Process, delivering rows; nothing is scheduled, so
 *	              nothing can run Process again from a nested event loop;
 *	    Finished  over; only the holds keep the record.
 */
struct AsyncStream {
    enum State { Waiting, Yielding, Running, Finished };

    PgStream mark{true};
    PgConnectionId *connid;		/* Held with Tcl_Preserve. */
    Tcl_Channel channel;		/* Has the close handler. */
    Tcl_Interp *interp;			/* Watched for deletion. */
    ObjRef rowCmd, doneCmd, headerCmd;	/* Lists (private copies). */
    RowFields fields;
    Outcome outcome;
    Tcl_WideInt rows = 0;
    ObjRef columns;			/* Of the last row-returning part. */
    std::vector<Tcl_Obj *> values;	/* One row's values, reused. */
    bool inBlock;

    State state = Waiting;
    int fd = -1;
    int mask = 0;			/* File handler installed with it. */
    bool flushPending = false;		/* Non-blocking send not flushed. */
    Tcl_TimerToken timer = nullptr;	/* Poll or idle-wait timer. */
    bool idleQueued = false;
    bool stopping = false;		/* No more deliveries; draining. */
    bool cancelled = false;
    bool closed = false;		/* The connection was closed. */
    bool interpGone = false;
    bool watchingInterp = false;
    bool lost = false;

    AsyncStream(PgConnectionId *c, Tcl_Interp *i, Tcl_Obj *nullValue,
		bool block)
	: connid(c), channel(c->channel), interp(i), fields(nullValue),
	  inBlock(block) {}
};

void Process(AsyncStream *s);
void Finish(AsyncStream *s);
void StreamFileProc(ClientData clientData, int mask);
void StreamTimerProc(ClientData clientData);
void StreamIdleProc(ClientData clientData);
void StreamCloseProc(ClientData clientData);
void StreamInterpDeleted(ClientData clientData, Tcl_Interp *interp);

void
FreeAsyncStream(char *block)
{
    AsyncStream *s = reinterpret_cast<AsyncStream *>(block);
    s->~AsyncStream();
    KavrelFree(block);
}

/*
 * Unschedule --
 *	Takes the file handler, the timer and the idle callback away.
 */
void
Unschedule(AsyncStream *s)
{
    if (s->mask != 0) {
	/* Once libpq has closed the socket, its loss report took the
	 * handler away, and the number may belong to another file now. */
	PGconn *conn = s->connid->conn;
	if (conn != nullptr && PQsocket(conn) == s->fd) {
	    Tcl_DeleteFileHandler(s->fd);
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
 * Wait --
 *	Nothing can be read without new input: watch the socket (for
 *	writing too while a non-blocking send is unflushed), and poll now
 *	and then.
 */
void
Wait(AsyncStream *s)
{
    s->state = AsyncStream::Waiting;
    s->mask = TCL_READABLE | (s->flushPending ? TCL_WRITABLE : 0);
    Tcl_CreateFileHandler(s->fd, s->mask, StreamFileProc, s);
    s->timer = Tcl_CreateTimerHandler(kPollMs, StreamTimerProc, s);
}

/*
 * Yield --
 *	A slice of rows is delivered: let the interpreter serve its other
 *	events (a Tk window redraws when idle) and go on when it is idle, or
 *	after a short while when it never is.
 */
void
Yield(AsyncStream *s)
{
    s->state = AsyncStream::Yielding;
    Tcl_DoWhenIdle(StreamIdleProc, s);
    s->idleQueued = true;
    s->timer = Tcl_CreateTimerHandler(kIdleWaitMs, StreamTimerProc, s);
}

void
StreamFileProc(ClientData clientData, int mask)
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    if (s->state != AsyncStream::Waiting) {
	return;
    }
    Preserved keep(s);
    Unschedule(s);
    if ((mask & TCL_WRITABLE) && s->flushPending && s->connid->conn) {
	PgLibpqCall call(s->connid);
	int r = PQflush(s->connid->conn);
	s->flushPending = r == 1;
    }
    Process(s);
}

void
StreamTimerProc(ClientData clientData)
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->timer = nullptr;
    Preserved keep(s);
    Unschedule(s);
    Process(s);
}

void
StreamIdleProc(ClientData clientData)
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->idleQueued = false;
    Preserved keep(s);
    Unschedule(s);
    Process(s);
}

/*
 * StreamCloseProc --
 *	Close handler of the connection channel: the stream ends at once,
 *	without calling its commands again.  From inside Process (a script
 *	of the stream closed the connection) it only marks the record.
 */
void
StreamCloseProc(ClientData clientData)
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->closed = true;
    s->channel = nullptr;
    if (s->state == AsyncStream::Waiting ||
	s->state == AsyncStream::Yielding) {
	Preserved keep(s);
	Finish(s);
    }
}

/*
 * WatchInterp, UnwatchInterp, StreamInterpDeleted --
 *	The interpreter of the commands is watched for deletion, holding
 *	the record meanwhile.  Once the interpreter is being deleted its
 *	deletion callbacks may run from a table a cancellation no longer
 *	reaches; the callback is then left to run and release the record.
 *	A deleted interpreter stops the stream (the rest is drained in the
 *	background, no command runs again).
 */
void
WatchInterp(AsyncStream *s)
{
    Tcl_Preserve(s);
    Tcl_CallWhenDeleted(s->interp, StreamInterpDeleted, s);
    s->watchingInterp = true;
}

void
UnwatchInterp(AsyncStream *s)
{
    if (!s->watchingInterp || Tcl_InterpDeleted(s->interp)) {
	return;
    }
    s->watchingInterp = false;
    Tcl_DontCallWhenDeleted(s->interp, StreamInterpDeleted, s);
    Tcl_Release(s);
}

void
StreamInterpDeleted(ClientData clientData, Tcl_Interp *)
{
    AsyncStream *s = static_cast<AsyncStream *>(clientData);
    s->watchingInterp = false;
    s->interpGone = true;
    s->stopping = true;
    Tcl_Release(s);
}

/*
 * ReportError --
 *	A script of the stream failed: a background error, with the line
 *	naming the script.
 */
void
ReportError(AsyncStream *s, const char *what)
{
    if (Tcl_InterpDeleted(s->interp)) {
	return;
    }
    Tcl_AddErrorInfo(s->interp, what);
    Tcl_BackgroundError(s->interp);
}

/*
 * EvalCommand --
 *
 *	Runs a command prefix with one word appended, at global level.
 *
 * Results:
 *	true to go on; false when the command broke off or failed (the
 *	stream then stops), or when the connection was closed or the
 *	interpreter deleted meanwhile.
 */
bool
EvalCommand(AsyncStream *s, Tcl_Obj *prefix, Tcl_Obj *word,
	    const char *errorLine)
{
    ObjRef arg(word);
    KavrelSize n;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(nullptr, prefix, &n, &words) != TCL_OK) {
	return false;			/* Checked when the stream began. */
    }
    const int kSmall = 8;
    Tcl_Obj *small[kSmall];
    std::vector<Tcl_Obj *> large;
    Tcl_Obj **objv = small;
    if (n + 1 > kSmall) {
	large.resize(n + 1);
	objv = large.data();
    }
    for (KavrelSize i = 0; i < n; i++) {
	objv[i] = words[i];
    }
    objv[n] = arg.get();
    Tcl_Interp *interp = s->interp;
    int code;
    {
	Preserved keepInterp(interp);
	ObjRef keepPrefix(prefix);
	code = Tcl_EvalObjv(interp, (int)n + 1, objv, TCL_EVAL_GLOBAL);
	if (code == TCL_ERROR) {
	    ReportError(s, errorLine);
	}
    }
    if (s->closed || s->interpGone || Tcl_InterpDeleted(interp)) {
	return false;
    }
    return code != TCL_ERROR && code != TCL_BREAK;
}

/*
 * Stop --
 *	No row is delivered from now on; the rest of the statement is read
 *	and dropped (cancelled when that is allowed, see Process).
 */
void
Stop(AsyncStream *s)
{
    s->stopping = true;
}

/*
 * Deliver --
 *	Hands the rows of one result to the header and row commands.
 */
void
Deliver(AsyncStream *s, const PGresult *res)
{
    if (!s->fields.described()) {
	s->fields.describe(res);
	s->columns.reset(s->fields.nameList());
	if (s->headerCmd &&
	    !EvalCommand(s, s->headerCmd.get(), s->columns.get(),
			 "\n    (\"kavrel::sendstream\" header command)")) {
	    Stop(s);
	    return;
	}
    }
    int nt = PQntuples(res);
    int nf = s->fields.columns();
    s->values.resize(nf);
    for (int r = 0; r < nt && !s->stopping; r++) {
	for (int c = 0; c < nf; c++) {
	    s->values[c] = s->fields.get(res, r, c);
	}
	s->rows++;
	if (!EvalCommand(s, s->rowCmd.get(),
			 Tcl_NewListObj(nf, s->values.data()),
			 "\n    (\"kavrel::sendstream\" row command)")) {
	    Stop(s);
	}
    }
}

/*
 * Elapsed --
 *	Milliseconds since start.
 */
long
Elapsed(const Tcl_Time &start)
{
    Tcl_Time now;
    Tcl_GetTime(&now);
    return (now.sec - start.sec) * 1000 + (now.usec - start.usec) / 1000;
}

/*
 * Process --
 *
 *	Reads what libpq can give without waiting and delivers it, for one
 *	slice of time; then yields, waits for input or finishes.  Input is
 *	read only when the rows already read are used up, so libpq's buffer
 *	never holds more than one read ahead.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Runs the stream's commands; may finish the stream.
 */
void
Process(AsyncStream *s)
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
	    Finish(s);
	    return;
	}
	if (progress > 0 && (progress & 15) == 0 && Elapsed(start) >= kSliceMs) {
	    if (!transfer_notifications(s->connid)) {
		continue;		/* Closed: finishes above. */
	    }
	    Yield(s);
	    return;
	}
	PGconn *conn = s->connid->conn;
	PgResultPtr res;
	{
	    PgLibpqCall call(s->connid);
	    bool busy = !s->lost && PQisBusy(conn);
	    if (busy && call.alive() && s->stopping && !s->cancelled &&
		!s->inBlock) {
		/* Stopped, and what libpq has read does not hold the end of
		 * the statement: cancel the rest before reading it. */
		send_cancel(conn);
		s->cancelled = true;
	    }
	    if (busy && !consumed) {
		consumed = true;
		if (!PQconsumeInput(conn)) {
		    s->lost = PQstatus(conn) == CONNECTION_BAD;
		}
		busy = call.alive() && !s->lost && PQisBusy(conn);
	    }
	    if (!call.alive()) {
		continue;
	    }
	    if (busy) {
		if (!transfer_notifications(s->connid)) {
		    continue;
		}
		if (progress > 0 || PQsocket(conn) != s->fd) {
		    Yield(s);
		} else {
		    Wait(s);
		}
		return;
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
	    (void)transfer_notifications(s->connid);
	    Finish(s);
	    return;
	}
	ExecStatusType st = PQresultStatus(res.get());
	if (is_copy(st)) {
	    res.reset();
	    s->outcome.refuse(msgSendstreamCopy);
	    abandon_copy(s->connid);
	    continue;
	}
	s->outcome.record(res.get());
	if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
	    if (!s->stopping) {
		Deliver(s, res.get());
	    }
	    if (st == PGRES_TUPLES_OK) {
		s->fields.forget();
	    }
	} else if (st == PGRES_FATAL_ERROR &&
		   PQstatus(conn) == CONNECTION_BAD) {
	    s->lost = true;
	}
    }
}

/*
 * DoneDict --
 *	The completion dictionary: status rows error sqlstate columns lost.
 */
Tcl_Obj *
DoneDict(AsyncStream *s)
{
    const Outcome &out = s->outcome;
    Tcl_Obj *dict = Tcl_NewDictObj();
    Tcl_Obj *status = Tcl_NewStringObj(
	s->stopping ? kStatusStopped : PQresStatus(out.status), -1);
    /* After a stop, an error is what the cancel caused, not the outcome;
     * a loss is reported all the same. */
    bool showError = out.failed && (!s->stopping || s->lost);
    auto put = [&](const char *key, Tcl_Obj *value) {
	Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    put("status", status);
    put("rows", Tcl_NewWideIntObj(s->rows));
    put("error", showError ? out.message.get() : Tcl_NewObj());
    put("sqlstate", showError ? out.sqlstate.get() : Tcl_NewObj());
    put("columns", s->columns ? s->columns.get() : Tcl_NewObj());
    put("lost", Tcl_NewBooleanObj(s->lost));
    return dict;
}

/*
 * Finish --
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
 */
void
Finish(AsyncStream *s)
{
    if (s->state == AsyncStream::Finished) {
	return;
    }
    Unschedule(s);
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
    UnwatchInterp(s);
    bool report = !s->closed && !s->interpGone &&
	!Tcl_InterpDeleted(s->interp);
    if (report) {
	ObjRef dict(DoneDict(s));
	EvalCommand(s, s->doneCmd.get(), dict.get(),
		    "\n    (\"kavrel::sendstream\" done command)");
    }
    Tcl_Release(connid);
    Tcl_EventuallyFree(s, FreeAsyncStream);
}

/*
 * command_prefix --
 *	A private copy of a command prefix, checked to be a list.
 */
int
command_prefix(Tcl_Interp *interp, Tcl_Obj *cmd, ObjRef *out)
{
    out->reset(Tcl_DuplicateObj(cmd));
    KavrelSize n;
    return Tcl_ListObjLength(interp, out->get(), &n);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_sendstream --
 *
 *	kavrel::sendstream ?-params valueList? ?-nullvalue string?
 *	?-headercommand command? connection query rowCommand doneCommand
 *	Sends a query in single-row mode and returns at once.  From the
 *	event loop, rowCommand is called with each row's values (one list)
 *	appended, in order, and then doneCommand once with a dictionary
 *	describing the outcome.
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
    Tcl_Obj *opts[3] = {nullptr, nullptr, nullptr};
    if (parse_options(interp, objc, objv, 4, sendstreamOptions,
		      usageSendstream, opts) != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_Obj *const *fixed = objv + objc - 4;
    QueryText q;
    ObjRef rowCmd, doneCmd, headerCmd;
    if (make_query(interp, fixed[1], opts[OPT_PARAMS], &q) != TCL_OK ||
	command_prefix(interp, fixed[2], &rowCmd) != TCL_OK ||
	command_prefix(interp, fixed[3], &doneCmd) != TCL_OK ||
	(opts[OPT_FIRST] &&
	 command_prefix(interp, opts[OPT_FIRST], &headerCmd) != TCL_OK)) {
	return TCL_ERROR;
    }
    PgConnectionId *connid;
    PGconn *conn = claim_connection(interp, fixed[0], &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }
    bool inBlock = in_transaction_block(conn);
    /* The stream reads the socket itself; the event source is started
     * so that nothing else takes the socket meanwhile and it goes on
     * watching it afterwards. */
    PgStartNotifyEventSource(connid);
    int sent = send_query(connid, q);
    if (sent < 0) {
	Tcl_SetResult(interp, (char *)PG_MSG_CLOSED_DURING_CALL, TCL_STATIC);
	return TCL_ERROR;
    }
    if (sent == 0) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(PQerrorMessage(conn), -1));
	return TCL_ERROR;
    }

    void *mem = KavrelAlloc(sizeof(AsyncStream));
    AsyncStream *s = new (mem) AsyncStream(connid, interp, opts[OPT_NULLVALUE],
					   inBlock);
    s->rowCmd = std::move(rowCmd);
    s->doneCmd = std::move(doneCmd);
    s->headerCmd = std::move(headerCmd);
    s->fd = PQsocket(conn);
    Tcl_Preserve(connid);
    connid->stream = &s->mark;
    WatchInterp(s);
    Tcl_CreateCloseHandler(s->channel, StreamCloseProc, s);
    if (PQisnonblocking(conn)) {
	PgLibpqCall call(connid);
	s->flushPending = PQflush(conn) == 1;
    }
    Wait(s);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
