/*
 * kavrelRowWalker.cpp --
 *
 *	The row walker: the loop of pg_select, pg_execute, kavrel::stream
 *	and kavrel::copyout (whose "row" is a chunk of rows) from one row to
 *	the next, the outcome of one evaluation of a loop body, the field
 *	converter (pg_result's and kavrel::sendstream's too) and the store
 *	of a row's columns in variables.  What differs
 *	between the loops (where the rows come from, how an early end leaves
 *	the connection, what the command returns) is each loop's own
 *	PgRowLoop.
 *
 *	In a coroutine the body runs in Tcl's non-recursive engine: the
 *	walker adds a callback and hands the body to Tcl_NREvalObj, and the
 *	callback takes the next row.  A body that yields in a coroutine thus suspends the
 *	loop with no C frame of it on the stack; the loop's state lives on
 *	the heap (the PgRowLoop), and the callback runs exactly once per
 *	evaluation whatever happens meanwhile: the next resume, or the
 *	coroutine's deletion, which unwinds the body with an error.
 */

#include "kavrelInt.h"

#include <cstdio>

namespace {

const char kBodyLine[] = "\n    (\"%s\" body line %d)";
/* What [info coroutine] runs. */
const char kCoroutineCmd[] = "::tcl::info::coroutine";

/*
 * body_outcome --
 *	Interprets the completion code of one evaluation of a loop body:
 *	-1 to go on with the next row, else the code that ends the loop.
 *	An error gets the body's line in the error information.
 */
int
body_outcome(Tcl_Interp *interp, int code, const char *command)
{
    switch (code) {
    case TCL_OK:
    case TCL_CONTINUE:
	return -1;
    case TCL_ERROR: {
	char line[96];
	std::snprintf(line, sizeof(line), kBodyLine, command,
		      Tcl_GetErrorLine(interp));
	Tcl_AddErrorInfo(interp, line);
	return TCL_ERROR;
    }
    default:
	return code;
    }
}

/* From the body's completion code to the next row (kRow) or the end. */
int
advance(Tcl_Interp *interp, PgRowLoop *loop, int bodyCode)
{
    int code = body_outcome(interp, bodyCode, loop->command());
    if (code >= 0) {
	return loop->stop(interp, code);
    }
    return loop->next(interp);
}

int WalkCallback(ClientData data[], Tcl_Interp *interp, int result) noexcept;

/* Hands the body to the engine, with the callback that goes on after it;
 * the loop is the callback's from here on. */
int
schedule(Tcl_Interp *interp, std::unique_ptr<PgRowLoop> loop) noexcept
{
    Tcl_Obj *body = loop->body();
    Tcl_NRAddCallback(interp, WalkCallback, loop.release(), nullptr, nullptr,
		      nullptr);
    return Tcl_NREvalObj(interp, body, 0);
}

/*
 * WalkCallback --
 *	Runs after each evaluation of a body in the non-recursive
 *	engine, with the body's completion code: stores the next row and
 *	schedules the body again, or ends the loop (and deletes it) with
 *	the command's completion code.
 */
int
WalkCallback(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    std::unique_ptr<PgRowLoop> loop(static_cast<PgRowLoop *>(data[0]));
    try {
	int code = advance(interp, loop.get(), result);
	if (code != PgRowLoop::kRow) {
	    return code;
	}
    } catch (...) {
	return PgFailException(interp);
    }
    return schedule(interp, std::move(loop));
}

/*
 * in_coroutine --
 *	Whether the loop runs in a coroutine, where alone its body can
 *	yield.  Elsewhere the body runs recursively, which costs the engine
 *	less per row and behaves the same.  The interpreter's state is left
 *	as it was.
 */
bool
in_coroutine(Tcl_Interp *interp)
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    ObjRef word(Tcl_NewStringObj(kCoroutineCmd, -1));
    Tcl_Obj *objv[] = {word.get()};
    bool in = Tcl_EvalObjv(interp, 1, objv, 0) == TCL_OK &&
	      Tcl_GetCharLength(Tcl_GetObjResult(interp)) > 0;
    (void)Tcl_RestoreInterpState(interp, state);
    return in;
}

} // namespace

/*
 * PgWalkRows --
 *	Starts a loop: stores its first row and runs the body for it.  In
 *	a coroutine the body goes to the non-recursive engine (the command
 *	then returns to the engine, and WalkCallback goes on); elsewhere,
 *	and in a Tcl without that engine, the loop runs row after row until
 *	it is over.
 */
int
PgWalkRows(Tcl_Interp *interp, std::unique_ptr<PgRowLoop> loop)
{
    int code = loop->next(interp);
    if (code != PgRowLoop::kRow) {
	return code;
    }
    if (KavrelHasNR() && in_coroutine(interp)) {
	return schedule(interp, std::move(loop));
    }
    do {
	code =
	    advance(interp, loop.get(), Tcl_EvalObjEx(interp, loop->body(), 0));
    } while (code == PgRowLoop::kRow);
    return code;
}

/*
 * PgFieldReader::PgFieldReader, PgFieldReader::describe --
 *	Read the column formats of a result (none yet: describe() later)
 *	and make the shared values.
 */
PgFieldReader::PgFieldReader(const PGresult *res, Tcl_Obj *nullValue)
    : res_(res), empty_(Tcl_NewObj()), null_(nullValue)
{
    if (res != nullptr) {
	describe(res);
    }
}

void
PgFieldReader::describe(const PGresult *res)
{
    res_ = res;
    binary_.assign(PQnfields(res), 0);
    for (size_t c = 0; c < binary_.size(); c++) {
	binary_[c] = PQfformat(res, (int)c) != 0;
	if (binary_[c] && !emptyBytes_) {
	    emptyBytes_.reset(Tcl_NewByteArrayObj(nullptr, 0));
	}
    }
    described_ = true;
}

/*
 * PgFieldReader::names --
 *	One string value per field name (PQfname), each holding a
 *	reference: made once per loop and used for every row.
 */
std::vector<ObjRef>
PgFieldReader::names() const
{
    std::vector<ObjRef> names;
    names.reserve(binary_.size());
    for (size_t c = 0; c < binary_.size(); c++) {
	names.emplace_back(PgNewText(PQfname(res_, (int)c)));
    }
    return names;
}

namespace {

/*
 * ---------------------------------------------------------------------
 * kavrel::stream's loop
 * ---------------------------------------------------------------------
 */

const char kMsgStreamCopy[] = "Not allowed to start COPY with kavrel::stream";
const char kFailedLine[] =
    "\n    (\"kavrel::stream\" query failed after %" TCL_LL_MODIFIER "d rows)";
/* The return option of a failed kavrel::stream besides -code and
 * -level. */
const char *const kFailOptions[] = {"-rows"};
/* Rows between notification transfers, and the most results taken from
 * libpq in one guarded call (those libpq has already read; only the first
 * may wait). */
const long kTransferEvery = 1024;
const size_t kBatch = 16;

/*
 * SyncStream --
 *	The loop of kavrel::stream once its query is sent: results taken
 *	from libpq in batches, a body per row.  While it lives (a body that
 *	yields keeps it) the connection is marked as owned by the stream;
 *	the record is held meanwhile.
 */
class SyncStream final : public PgRowLoop {
public:
    SyncStream(Tcl_Interp *interp, PgConnectionId *connid, Tcl_Obj *arrayName,
	       Tcl_Obj *body, Tcl_Obj *nullValue, bool inBlock)
	: PgRowLoop(body, "kavrel::stream"), interp_(interp), connid_(connid),
	  keep_(connid), claim_(connid, interp), array_(arrayName),
	  reader_(nullptr, nullValue), inBlock_(inBlock)
    {
	store_.arrayName = array_.get();
	batch_.reserve(kBatch);
    }
    ~SyncStream() override { batch_.clear(); }

    int next(Tcl_Interp *interp) override;
    int stop(Tcl_Interp *interp, int code) override;

private:
    bool fetch();
    int end();
    int fail();
    int closed() noexcept
    {
	PgCmd cmd(interp_, 0, nullptr);
	return cmd.fail(PgErr::Connection, PG_MSG_CLOSED_DURING_CALL);
    }

    Tcl_Interp *interp_;
    PgConnectionId *connid_;
    Preserved keep_;	  /* Outlives the claim, which reads the record. */
    PgStreamClaim claim_; /* The connection's mark while the loop lives. */
    ObjRef array_;	  /* NULL: one variable per column. */
    PgFieldReader reader_;
    PgRowStore store_;
    PgStreamOutcome outcome_;
    std::vector<PgResultPtr> batch_;
    size_t current_ = 0; /* The result of batch_ being read. */
    int tupno_ = 0;	 /* Its next row. */
    Tcl_WideInt rows_ = 0;
    bool inBlock_;
    bool stopped_ = false; /* The interpreter ended a wait. */
};

/*
 *----------------------------------------------------------------------
 *
 * SyncStream::next --
 *
 *	Stores the next row: from the result being read, or the next one,
 *	taking a new batch from libpq when this one is used up.  A row's
 *	result is freed as soon as its values are stored.
 *
 * Results:
 *	kRow, or the completion code of the command at the query's end, on
 *	a COPY, a failed write or a connection the body closed.
 *
 * Side effects:
 *	Waits for the server; writes variables.
 *
 *----------------------------------------------------------------------
 */

int
SyncStream::next(Tcl_Interp *interp)
{
    if (connid_->conn == nullptr) {
	return closed(); /* The body closed it: the rest is gone. */
    }
    for (;;) {
	if (current_ == batch_.size()) {
	    batch_.clear();
	    current_ = 0;
	    if (!fetch()) {
		/* Stopped by the interpreter: Tcl's error is the result. */
		return stopped_ ? TCL_ERROR : closed();
	    }
	    if (batch_.empty()) {
		return end();
	    }
	}
	PgResultPtr &res = batch_[current_];
	ExecStatusType st = PQresultStatus(res.get());
	if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
	    if (PgIsCopy(st)) {
		batch_.clear();
		PgAbandonCopy(connid_);
		PgCmd cmd(interp, 0, nullptr);
		return cmd.fail(PgErr::Usage, kMsgStreamCopy);
	    }
	    outcome_.record(res); /* An error: read on to the end. */
	    current_++;
	    continue;
	}
	if (!reader_.described()) {
	    reader_.describe(res.get());
	    store_.names = reader_.names();
	} else {
	    reader_.attach(res.get());
	}
	int nt = PQntuples(res.get());
	if (tupno_ < nt && !store_.put(interp, reader_, tupno_)) {
	    return stop(interp, TCL_ERROR);
	}
	bool row = tupno_ < nt;
	if (++tupno_ >= nt) {
	    /* The values are Tcl's now: the result goes before the body
	     * runs. */
	    if (st == PGRES_TUPLES_OK) {
		outcome_.record(res);
		reader_.forget(); /* The next statement has its own. */
	    }
	    res.reset();
	    current_++;
	    tupno_ = 0;
	}
	if (!row) {
	    continue;
	}
	rows_++;
	if (rows_ % kTransferEvery == 0 && !PgStreamTransfer(connid_)) {
	    return closed();
	}
	return kRow;
    }
}

/*
 * SyncStream::fetch --
 *	Takes the next result from libpq, waiting for it, and then, in
 *	the same guarded call, those that libpq can hand over without
 *	waiting, up to kBatch; a result that is not a row ends the
 *	batch, an empty batch the query.  false when a notice command
 *	closed the connection, or when the interpreter's time limit or a
 *	cancellation stopped the wait (stopped_; the query was cancelled).
 */
bool
SyncStream::fetch()
{
    PGconn *conn = connid_->conn;
    PgLibpqCall call(connid_);
    PgServerWait wait(interp_, connid_);
    for (;;) {
	if (!wait.ready()) {
	    stopped_ = wait.stopped();
	    batch_.clear();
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
	batch_.push_back(std::move(res));
	if (!row || batch_.size() >= kBatch || PQisBusy(conn) ||
	    !call.alive()) {
	    return call.alive();
	}
    }
}

/* The query's end: the row count (for a query without rows, the count of
 * rows its last command affected), or its failure. */
int
SyncStream::end()
{
    outcome_.end(connid_->conn);
    if (!PgStreamTransfer(connid_)) {
	return closed();
    }
    if (outcome_.failed()) {
	return fail();
    }
    if (rows_ == 0 && (outcome_.status == PGRES_COMMAND_OK ||
		       outcome_.status == PGRES_EMPTY_QUERY)) {
	Tcl_SetObjResult(interp_, outcome_.cmdTuples.get());
    } else {
	Tcl_SetObjResult(interp_, Tcl_NewWideIntObj(rows_));
    }
    return TCL_OK;
}

/*
 * SyncStream::stop --
 *	The loop ends before the query does: the rest is dropped
 *	(outside a transaction block the statement is cancelled when
 *	libpq has not read its end yet), and what the body (or the
 *	failed write) left stays the outcome: break gives the number of
 *	rows delivered, other codes pass through; Tcl's error when the
 *	interpreter's time limit or a cancellation ended the wait.
 */
int
SyncStream::stop(Tcl_Interp *interp, int code)
{
    batch_.clear();
    ObjRef result(Tcl_GetObjResult(interp));
    ObjRef options(code == TCL_BREAK ? nullptr
				     : Tcl_GetReturnOptions(interp, code));
    if (!PgDropResults(connid_, PgAtCopy::End, !inBlock_, interp)) {
	/* The interpreter's limit or a cancellation wins over the body. */
	(void)PgStreamTransfer(connid_);
	return TCL_ERROR;
    }
    (void)PgStreamTransfer(connid_);
    if (code == TCL_BREAK) {
	Tcl_SetObjResult(interp, Tcl_NewWideIntObj(rows_));
	return TCL_OK;
    }
    Tcl_SetObjResult(interp, result.get());
    /* Restores -errorinfo, -errorcode and the level of a return. */
    return Tcl_SetReturnOptions(interp, options.get());
}

/*
 * SyncStream::fail --
 *	The query failed: the server's (or libpq's) message, with the
 *	error code of the frame's helper, the rows delivered as the
 *	return option -rows and in the error information.
 */
int
SyncStream::fail()
{
    ObjRef message(outcome_.errorMessage());
    Tcl_Obj *const values[] = {Tcl_NewWideIntObj(rows_)};
    int code =
	PgErrorWithOptions(interp_, message.get(), 1, kFailOptions, values);
    PgSetResultErrorCode(interp_, outcome_.failure.get(), connid_->conn,
			 message.get());
    char line[96];
    std::snprintf(line, sizeof(line), kFailedLine, (Tcl_WideInt)rows_);
    Tcl_AddErrorInfo(interp_, line);
    return code;
}

} // namespace

/*
 * PgNewStreamLoop --
 *	See kavrelRows.h.
 */
std::unique_ptr<PgRowLoop>
PgNewStreamLoop(Tcl_Interp *interp, PgConnectionId *connid, Tcl_Obj *arrayName,
		Tcl_Obj *body, Tcl_Obj *nullValue, bool inBlock)
{
    return std::make_unique<SyncStream>(interp, connid, arrayName, body,
					nullValue, inBlock);
}
