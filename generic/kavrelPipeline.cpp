/*
 * kavrelPipeline.cpp --
 *
 *	kavrel::pipeline: one statement run once per row of parameters in
 *	libpq's pipeline mode, so that a statement costs the server's time
 *	and not a round trip.  The statements go out in batches, each ended
 *	by a sync point; a batch is sent only once the sync of the one
 *	before it has come back, so that the first failure ends the
 *	pipeline with nothing after its batch sent (outside a transaction
 *	block, later batches would otherwise commit on their own).
 *
 *	The connection is put into non-blocking mode for the run: sending
 *	stops whenever libpq cannot hand its output to the socket, and the
 *	results that came back meanwhile are read before more is sent, so
 *	that neither side's socket buffer can fill up and block the other
 *	and libpq's buffers stay small whatever the number of statements.
 *	Without -results no result is kept beyond reading its status.
 *
 *	While the pipeline runs it owns the connection (PgPipeline, read
 *	and written here only): the command frame refuses other commands on
 *	it.  Whatever way the run ends, the connection leaves pipeline mode
 *	and gets its blocking mode back before the command returns.
 */

#include "kavrelInt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

/*
 * PgPipeline --
 *	The pipeline part of the connection record: the busy mark of the
 *	pipeline that owns the connection.
 */
// clang-format off
struct PgPipeline {
    Tcl_Interp *interp;		/* Interpreter of the command. */
    void *record;		/* The AsyncPipeline of a run from the event
				 * loop; NULL for a synchronous one. */
};
// clang-format on

namespace {

/*
 * ---------------------------------------------------------------------
 * Usage texts, messages and option tables
 * ---------------------------------------------------------------------
 */

const char kUsage[] = "?-prepared? ?-sync count? ?-nullvalue string? "
		      "?-results? ?-command command? connection statement "
		      "paramRows";
const char kMsgSyncCount[] = "expected a positive integer but got \"%s\"";
const char kFailedLine[] =
    "\n    (\"kavrel::pipeline\" statement %" TCL_LL_MODIFIER
    "d failed, %" TCL_LL_MODIFIER "d aborted)";
/* libpq's own limit, checked before anything is sent. */
const KavrelSize kMaxParams = 65535;
const char kMsgTooManyParams[] =
    "row %" TCL_LL_MODIFIER
    "d: number of parameters must be between 0 and 65535";
const char kMsgNotAllowed[] = "Not allowed to start COPY with kavrel::pipeline";

// clang-format off
const PgOption kOptions[] = {
    {"-command", true}, {"-nullvalue", true}, {"-prepared", false},
    {"-results", false}, {"-sync", true}, {nullptr, false}};
enum { OPT_COMMAND, OPT_NULLVALUE, OPT_PREPARED, OPT_RESULTS, OPT_SYNC };
// clang-format on

/* Statements per batch unless -sync says otherwise. */
const Tcl_WideInt kDefaultSync = 1000;
/* Statements out without their results read, at most: bounds libpq's
 * records of them (and the answers in transit) whatever -sync says. */
const Tcl_WideInt kMaxOutstanding = 2048;
/* libpq's output is handed to the socket at each sync, and within a
 * batch once about this much has gathered: the server then wakes once per
 * batch rather than once per statement, and libpq's buffer stays small. */
const size_t kFlushBytes = 16384;
/* How long the rest of a stopped pipeline is awaited before the
 * connection is given up (ms). */
const int kAnswerMs = 3000;

/*
 * Options --
 *	What the options asked for.
 */
// clang-format off
struct Options {
    bool prepared = false;
    bool results = false;
    Tcl_WideInt sync = kDefaultSync;
    Tcl_Obj *nullValue = nullptr;
    Tcl_Obj *command = nullptr;
};
// clang-format on

/*
 *----------------------------------------------------------------------
 *
 * parse_options --
 *
 *	Reads the options before the three fixed arguments (a unique
 *	abbreviation will do; a later value replaces an earlier one).
 *
 * Results:
 *	true, or false with Tcl's wrong # args or bad option message,
 *	"value for "-x" missing", or the -sync count's message.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
parse_options(PgCmd &cmd, Options *opts)
{
    return cmd.readOptions(3, kOptions, kUsage, [&](int index, Tcl_Obj *value) {
	switch (index) {
	case OPT_COMMAND:
	    opts->command = value;
	    break;
	case OPT_NULLVALUE:
	    opts->nullValue = value;
	    break;
	case OPT_PREPARED:
	    opts->prepared = true;
	    break;
	case OPT_RESULTS:
	    opts->results = true;
	    break;
	case OPT_SYNC: {
	    Tcl_WideInt n;
	    if (Tcl_GetWideIntFromObj(nullptr, value, &n) != TCL_OK || n < 1) {
		ObjRef msg(Tcl_ObjPrintf(kMsgSyncCount, Tcl_GetString(value)));
		cmd.fail(PgErr::Usage, msg.get());
		return false;
	    }
	    opts->sync = n;
	    break;
	}
	}
	return true;
    });
}

/*
 * PipelineMark --
 *	Marks the connection as owned by a pipeline for one scope.  The
 *	record is held by the command meanwhile.
 */
class PipelineMark {
public:
    PipelineMark(PgConnectionId *connid, Tcl_Interp *interp) noexcept
	: connid_(connid), mark_{interp, nullptr}
    {
	connid_->pipeline = &mark_;
    }
    PipelineMark(const PipelineMark &) = delete;
    PipelineMark &operator=(const PipelineMark &) = delete;
    ~PipelineMark()
    {
	if (connid_->pipeline == &mark_) {
	    connid_->pipeline = nullptr;
	}
    }

private:
    PgConnectionId *connid_;
    PgPipeline mark_;
};

/* What the pipeline waits for: the answers, and room to write while
 * libpq holds output it could not send. */
int
wanted(bool forWrite) noexcept
{
    return PG_WAIT_READ | (forWrite ? PG_WAIT_WRITE : 0);
}

/*
 * Pipeline --
 *
 *	One run of kavrel::pipeline, from entering pipeline mode to leaving
 *	it.  Batches start at multiples of the -sync count.  A batch is
 *	being sent (sendingBatch_) until its sync is out; then its end
 *	waits in pending_ until the sync comes back.  Outside a transaction
 *	block only one batch is out at a time, so that nothing after a
 *	failed batch reaches the server (it would commit on its own); inside
 *	one, a failure aborts the block, which makes every later statement
 *	fail too, so batches are sent ahead.  The destructor leaves pipeline
 *	mode whatever happened, so that no path (an exception included) can
 *	leave the connection in it.
 */
class Pipeline {
public:
    Pipeline(Tcl_Interp *interp, PgConnectionId *connid, const Options &opts,
	     Tcl_Obj *statement, Tcl_Obj *const *rows, KavrelSize count)
	: interp_(interp), connid_(connid), opts_(opts), rows_(rows),
	  count_(count), statement_(statement)
    {}
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;
    ~Pipeline() { leave(); }

    bool enter(PgCmd &cmd);
    /* The synchronous run: waits for the server itself. */
    int run();
    /* For the event loop: sends and reads what can be had without
     * waiting (false when the run must end now); takes the input the
     * socket has; whether the run is over; what to wait for. */
    bool pump(bool *progress);
    bool take_input() noexcept;
    bool over() const noexcept
    {
	return done() || end_ == End::Lost || end_ == End::Closed;
    }
    bool wants_write() const noexcept { return flushPending_; }
    /* Leaves pipeline mode and sets the interpreter's result and return
     * options as the synchronous command returns them. */
    int result();
    /* The connection is being closed: nothing more is read. */
    void abandon() noexcept { entered_ = false; }

private:
    enum class End { None, Failed, Lost, Stopped, Closed, Refused };

    bool alive() const noexcept { return connid_->conn != nullptr; }
    /* Nothing more to send and nothing owed. */
    bool done() const noexcept
    {
	return !sendingBatch_ && pending_.empty() &&
	       (noMore_ || sent_ == count_);
    }
    bool owed() const noexcept
    {
	return answered_ < sent_ || !pending_.empty();
    }
    bool send_one();
    bool send_sync();
    bool step();
    bool read_available();
    void take(PgResultPtr res);
    void keep_rows(const PGresult *res);
    void end_copy(ExecStatusType st) noexcept;
    void lose() noexcept;
    void stop_and_drain();
    void leave() noexcept;
    int failure();

    Tcl_Interp *interp_;
    PgConnectionId *connid_;
    const Options &opts_;
    Tcl_Obj *const *rows_;
    KavrelSize count_;
    Tcl_Obj *statement_;
    PGconn *conn_ = nullptr;
    bool entered_ = false;
    bool wasNonblocking_ = false;
    size_t window_ = 1; /* Batches out at a time. */

    bool sendingBatch_ = false;
    Tcl_WideInt sendEnd_ = 0;	      /* End of the batch being sent. */
    std::deque<Tcl_WideInt> pending_; /* Ends of batches whose sync is out. */
    bool noMore_ = false;	      /* No new batch is started. */
    Tcl_WideInt sent_ = 0;	      /* Statements sent. */
    Tcl_WideInt answered_ = 0;	      /* Statements whose results are read. */
    bool gotResult_ = false; /* The statement being read has its result. */
    bool flushPending_ = false;
    bool flushAsked_ = false; /* A flush request went out at the limit. */
    size_t unflushed_ = 0;    /* About how many bytes libpq holds. */

    End end_ = End::None;
    Tcl_WideInt failedAt_ = -1;
    Tcl_WideInt failedBatchEnd_ = 0;
    Tcl_WideInt aborted_ = 0;
    PgResultPtr failure_;	    /* The first failed result. */
    const char *refusal_ = nullptr; /* Or a message of the command's own. */
    ObjRef results_;		    /* -results: the list so far. */
    std::deque<PgText> texts_;	    /* One statement's converted texts. */
};

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::enter --
 *
 *	Puts the connection into non-blocking and pipeline mode.
 *
 * Results:
 *	true, or false with libpq's message (a query whose results were
 *	not collected, for one).
 *
 * Side effects:
 *	Changes the connection's modes until leave().
 *
 *----------------------------------------------------------------------
 */

bool
Pipeline::enter(PgCmd &cmd)
{
    conn_ = connid_->conn;
    if (PQstatus(conn_) == CONNECTION_BAD) {
	/* libpq keeps the text of the loss until a query starts, and
	 * pipeline mode would report it again; a send is refused, before
	 * anything goes out, with the message pg_exec gives. */
	(void)PQsendQueryParams(conn_, "", 0, nullptr, nullptr, nullptr,
				nullptr, 0);
	cmd.failLibpq();
	return false;
    }
    wasNonblocking_ = PQisnonblocking(conn_) != 0;
    PGTransactionStatusType ts = PQtransactionStatus(conn_);
    if (ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) {
	window_ = static_cast<size_t>(-1);
    }
    /* libpq appends the refusal to the messages of the connection's
     * earlier failed calls (it clears them only when a query starts), so
     * the refusal is what this call added: a refused pipeline would
     * otherwise repeat every earlier refusal's text. */
    const char *before = PQerrorMessage(conn_);
    size_t seen = before != nullptr ? strlen(before) : 0;
    if (PQenterPipelineMode(conn_) != 1) {
	const char *after = PQerrorMessage(conn_);
	size_t len = after != nullptr ? strlen(after) : 0;
	if (seen == 0 || len <= seen) {
	    cmd.failLibpq();
	    return false;
	}
	ObjRef message(PgNewText(after + seen));
	cmd.fail(PQstatus(conn_) == CONNECTION_OK ? PgErr::Libpq
						  : PgErr::Connection,
		 message.get());
	return false;
    }
    entered_ = true;
    if (!wasNonblocking_ && PQsetnonblocking(conn_, 1) != 0) {
	cmd.failLibpq();
	return false;
    }
    if (opts_.results) {
	results_.reset(Tcl_NewListObj(0, nullptr));
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::leave --
 *
 *	Reads what is still owed (bounded: see stop_and_drain), leaves
 *	pipeline mode and restores the blocking mode.  A second call does
 *	nothing.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May read from the server, may lose the connection.
 *
 *----------------------------------------------------------------------
 */

void
Pipeline::leave() noexcept
{
    if (!entered_ || !alive()) {
	entered_ = false;
	return;
    }
    entered_ = false;
    if (!done() && end_ == End::None) {
	end_ = End::Stopped; /* Only an exception gets here so. */
    }
    if (sendingBatch_ || !pending_.empty()) {
	stop_and_drain();
    }
    if (alive() && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF &&
	PQexitPipelineMode(conn_) != 1) {
	/* Lost or out of step: whatever libpq still holds is dropped. */
	for (int i = 0; i < 64 && alive(); i++) {
	    PgResultPtr res(PQgetResult(conn_));
	    if (!res && PQexitPipelineMode(conn_) == 1) {
		break;
	    }
	}
    }
    if (alive() && !wasNonblocking_) {
	(void)PQsetnonblocking(conn_, 0);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::send_one --
 *
 *	Sends the next statement of the batch: its row's parameters as
 *	text, a parameter equal to the -nullvalue string as NULL.
 *
 * Results:
 *	true, or false when libpq refused (the connection is bad).
 *
 * Side effects:
 *	Queues the statement in libpq's output.
 *
 *----------------------------------------------------------------------
 */

bool
Pipeline::send_one()
{
    KavrelSize n = 0;
    Tcl_Obj **params = nullptr;
    /* Every row was read as a list before the pipeline began. */
    (void)Tcl_ListObjGetElements(nullptr, rows_[sent_], &n, &params);
    const int kSmall = 16;
    const char *small[kSmall];
    std::vector<const char *> large;
    const char **values = small;
    if (n > kSmall) {
	large.resize(n);
	values = large.data();
    }
    texts_.clear();
    KavrelSize nullLen = 0;
    const char *nullText = opts_.nullValue
			       ? Tcl_GetStringFromObj(opts_.nullValue, &nullLen)
			       : nullptr;
    /* The statement (text or name) goes as libpq is to get it, as the
     * parameters do: Tcl 8's form of a character above U+FFFF is no
     * UTF-8.  texts_ holds it with them until the next statement. */
    const PgText &stmtText = texts_.emplace_back(statement_);
    const char *stmt = stmtText.c_str();
    size_t stmtLen = stmtText.size();
    /* The messages' own words, the statement (its name, or its text in
     * a Parse message and the Bind), each parameter's length word. */
    size_t bytes = 64 + 2 * stmtLen;
    for (KavrelSize i = 0; i < n; i++) {
	KavrelSize len;
	const char *s = Tcl_GetStringFromObj(params[i], &len);
	bytes += 4 + static_cast<size_t>(len);
	if (nullText != nullptr && len == nullLen &&
	    std::memcmp(s, nullText, len) == 0) {
	    values[i] = nullptr;
	    continue;
	}
	values[i] = texts_.emplace_back(params[i]).c_str();
    }
    int ok = opts_.prepared ? PQsendQueryPrepared(conn_, stmt, (int)n, values,
						  nullptr, nullptr, 0)
			    : PQsendQueryParams(conn_, stmt, (int)n, nullptr,
						values, nullptr, nullptr, 0);
    if (!ok) {
	return false;
    }
    unflushed_ += bytes;
    sent_++;
    return true;
}

/* Ends the batch being sent with its sync; false when libpq refused. */
bool
Pipeline::send_sync()
{
    if (PQpipelineSync(conn_) != 1) {
	return false;
    }
    pending_.push_back(sent_);
    sendingBatch_ = false;
    return true;
}

/* The connection failed: the first statement without an answer is where
 * the run ends, unless an earlier failure stands. */
void
Pipeline::lose() noexcept
{
    if (end_ == End::Closed || end_ == End::Lost || end_ == End::Refused) {
	return; /* A refused COPY gave the connection up itself. */
    }
    if (end_ != End::Failed) {
	failedAt_ = answered_;
    }
    end_ = End::Lost;
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::take --
 *
 *	Takes note of one result of the statement being read: the first
 *	failure stands (with the statement's index), the statements its
 *	batch aborted are counted, rows are kept for -results.
 *
 *----------------------------------------------------------------------
 */

void
Pipeline::take(PgResultPtr res)
{
    ExecStatusType st = PQresultStatus(res.get());
    gotResult_ = true;
    switch (st) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
	if (results_ && end_ == End::None) {
	    keep_rows(res.get());
	}
	return;
    case PGRES_PIPELINE_ABORTED:
	if ((end_ == End::Failed || end_ == End::Refused) &&
	    answered_ < failedBatchEnd_) {
	    aborted_++;
	}
	return;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
	end_copy(st);
	break;
    default:
	break;
    }
    if (end_ != End::None) {
	return;
    }
    failedAt_ = answered_;
    noMore_ = true;
    Tcl_WideInt n = opts_.sync;
    failedBatchEnd_ = (failedAt_ / n + 1) * n;
    if (failedBatchEnd_ > count_) {
	failedBatchEnd_ = count_;
    }
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
	refusal_ = kMsgNotAllowed;
	end_ = End::Refused;
	return;
    }
    failure_ = std::move(res);
    end_ = End::Failed;
    if (PQstatus(conn_) == CONNECTION_BAD) {
	end_ = End::Lost;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::end_copy --
 *
 *	A statement started a COPY, which the pipeline does not serve: the
 *	data of a COPY OUT is read and dropped (for at most kAnswerMs), and
 *	the statement's own result follows.  A COPY IN or COPY BOTH gives
 *	the connection up: the server takes the statements already sent
 *	behind it as an error of the COPY and then drops everything up to a
 *	sync that it has already dropped, so there is no way back to step.
 *
 *----------------------------------------------------------------------
 */

void
Pipeline::end_copy(ExecStatusType st) noexcept
{
    Tcl_Time deadline;
    Tcl_GetTime(&deadline);
    deadline.sec += kAnswerMs / 1000;
    auto wait = [&](bool forWrite) {
	Tcl_Time now;
	Tcl_GetTime(&now);
	long long ms = (long long)(deadline.sec - now.sec) * 1000 +
		       (deadline.usec - now.usec) / 1000;
	if (ms <= 0 || !alive()) {
	    return false;
	}
	(void)PgWaitSocket(PQsocket(conn_), wanted(forWrite), (int)ms, nullptr,
			   PgHangup::IsInput);
	return PQconsumeInput(conn_) != 0 && alive();
    };
    if (st == PGRES_COPY_OUT) {
	for (;;) {
	    char *buf = nullptr;
	    int n = PQgetCopyData(conn_, &buf, 1);
	    if (buf != nullptr) {
		PQfreemem(buf);
	    }
	    if (n == -1) {
		return;
	    }
	    if (n < -1 || !alive() || (n == 0 && !wait(false))) {
		break;
	    }
	}
    }
    if (alive()) {
	shutdown(PQsocket(conn_), SHUT_RDWR);
	(void)PQconsumeInput(conn_);
    }
}

/*
 * Pipeline::keep_rows --
 *	Appends one statement's rows to the -results list: a list of rows,
 *	each the list of its fields, NULL as the -nullvalue string.
 */
void
Pipeline::keep_rows(const PGresult *res)
{
    int nt = PQntuples(res);
    PgFieldReader reader(res, opts_.nullValue);
    int nf = reader.columns();
    Tcl_Obj *rows = Tcl_NewListObj(0, nullptr);
    std::vector<Tcl_Obj *> fields(nf);
    for (int r = 0; r < nt; r++) {
	for (int c = 0; c < nf; c++) {
	    fields[c] = reader.get(r, c);
	}
	Tcl_ListObjAppendElement(nullptr, rows,
				 Tcl_NewListObj(nf, fields.data()));
    }
    Tcl_ListObjAppendElement(nullptr, results_.get(), rows);
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::read_available --
 *
 *	Reads every result libpq can hand over without waiting.
 *
 * Results:
 *	true when something was read.
 *
 * Side effects:
 *	Ends batches at their syncs; may find the connection lost or
 *	closed (end_).
 *
 *----------------------------------------------------------------------
 */

bool
Pipeline::read_available()
{
    bool progress = false;
    while (owed() && alive() && !PQisBusy(conn_)) {
	PgResultPtr res(PQgetResult(conn_));
	if (!alive()) {
	    end_ = End::Closed;
	    return true;
	}
	progress = true;
	if (res && PQresultStatus(res.get()) == PGRES_PIPELINE_SYNC) {
	    Tcl_WideInt batchEnd = pending_.empty() ? sent_ : pending_.front();
	    if (!pending_.empty()) {
		pending_.pop_front();
	    }
	    if (answered_ < batchEnd && end_ == End::None) {
		/* Out of step: a statement without any result. */
		failedAt_ = answered_;
		noMore_ = true;
		end_ = End::Failed;
		refusal_ = PG_MSG_NO_RESULT;
	    }
	    answered_ = batchEnd;
	    continue;
	}
	if (res) {
	    take(std::move(res));
	    if (end_ == End::Lost || !alive()) {
		return true;
	    }
	    continue;
	}
	/* NULL: the statement's results are complete. */
	if (PQstatus(conn_) == CONNECTION_BAD) {
	    lose();
	    return true;
	}
	if (answered_ == sent_) {
	    /* libpq answers NULL where a sync was expected: out of step,
	     * and nothing more will come. */
	    if (end_ == End::None) {
		failedAt_ = answered_;
		end_ = End::Failed;
		refusal_ = PG_MSG_NO_RESULT;
	    }
	    noMore_ = true;
	    sendingBatch_ = false;
	    pending_.clear();
	    return true;
	}
	if (!gotResult_ && end_ == End::None) {
	    failedAt_ = answered_;
	    noMore_ = true;
	    end_ = End::Failed;
	    refusal_ = PG_MSG_NO_RESULT;
	}
	gotResult_ = false;
	answered_++;
    }
    return progress;
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::step --
 *
 *	One round: sends what the socket takes (starting batches as the
 *	window allows, each ended by its sync), reads what came back, and
 *	when nothing moved waits for the socket, watching the interpreter.
 *
 * Results:
 *	false when the run must end at once (loss, close, refusal, stop).
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */

bool
Pipeline::pump(bool *progressPtr)
{
    bool progress = false;
    while (!flushPending_) {
	if (!sendingBatch_) {
	    if (noMore_ || sent_ == count_ || pending_.size() >= window_) {
		break;
	    }
	    sendEnd_ = sent_ + opts_.sync;
	    if (sendEnd_ > count_) {
		sendEnd_ = count_;
	    }
	    sendingBatch_ = true;
	}
	if (sent_ < sendEnd_ && sent_ - answered_ >= kMaxOutstanding) {
	    /* Enough statements are out: libpq keeps a record of each
	     * until its results are read.  The server is asked to send what
	     * it holds, as it would at a sync. */
	    if (!flushAsked_) {
		if (PQsendFlushRequest(conn_) != 1) {
		    lose();
		    return false;
		}
		flushAsked_ = true;
		unflushed_ = 0;
		flushPending_ = PQflush(conn_) == 1;
	    }
	    break;
	}
	flushAsked_ = false;
	if (sent_ < sendEnd_ ? !send_one() : !send_sync()) {
	    lose();
	    return false;
	}
	progress = true;
	/* A wait never starts with output held back: a batch's last send is
	 * its sync, and the limit above flushes too.  When the socket takes
	 * no more, stop and read. */
	if (!sendingBatch_ || unflushed_ >= kFlushBytes) {
	    unflushed_ = 0;
	    int f = PQflush(conn_);
	    if (f < 0) {
		lose();
		return false;
	    }
	    flushPending_ = f == 1;
	}
	if (sendingBatch_ && answered_ < sent_ && !PQisBusy(conn_)) {
	    break; /* Results are waiting: read them first. */
	}
    }
    if (read_available()) {
	progress = true;
    }
    if (!alive()) {
	end_ = End::Closed;
	return false;
    }
    if (end_ == End::Lost || end_ == End::Closed) {
	return false;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
	lose();
	return false;
    }
    *progressPtr = progress;
    return true;
}

/*
 * Pipeline::take_input --
 *	After the socket became ready: hands libpq what it can send and reads
 *	what came; false when the connection failed or was closed.
 */
bool
Pipeline::take_input() noexcept
{
    if (!alive()) {
	end_ = End::Closed;
	return false;
    }
    if (flushPending_) {
	int f = PQflush(conn_);
	if (f < 0) {
	    (void)read_available();
	    lose();
	    return false;
	}
	flushPending_ = f == 1;
    }
    if (!PQconsumeInput(conn_)) {
	if (!alive()) {
	    end_ = End::Closed;
	    return false;
	}
	(void)read_available();
	lose();
	return false;
    }
    if (!alive()) {
	end_ = End::Closed;
	return false;
    }
    return true;
}

bool
Pipeline::step()
{
    bool progress = false;
    if (!pump(&progress)) {
	return false;
    }
    if (progress || done()) {
	return true;
    }
    PgSeen seen = PgWaitSocket(PQsocket(conn_), wanted(flushPending_), -1,
			       interp_, PgHangup::IsInput);
    if (seen == PgSeen::End) {
	(void)PQconsumeInput(conn_);
	(void)read_available();
	lose();
	return false;
    }
    if (!take_input()) {
	return false;
    }
    if (PgInterpStops(interp_)) {
	end_ = End::Stopped;
	return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::stop_and_drain --
 *
 *	The run ends before its batches do (the interpreter stopped it):
 *	the statement running is cancelled, the batch being sent gets its
 *	sync, and the answers still owed are read and dropped, for at most
 *	kAnswerMs; past that the socket is shut down and the connection
 *	counts as lost.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Talks to the server; nothing is owed afterwards.
 *
 *----------------------------------------------------------------------
 */

void
Pipeline::stop_and_drain()
{
    noMore_ = true;
    if (!alive() || PQstatus(conn_) == CONNECTION_BAD) {
	sendingBatch_ = false;
	pending_.clear();
	return;
    }
    PGcancel *cancel = PQgetCancel(conn_);
    if (cancel != nullptr) {
	char errbuf[256];
	(void)PQcancel(cancel, errbuf, (int)sizeof(errbuf));
	PQfreeCancel(cancel);
    }
    if (sendingBatch_ && !send_sync()) {
	sendingBatch_ = false;
	pending_.clear();
	return;
    }
    Tcl_Time deadline;
    Tcl_GetTime(&deadline);
    deadline.sec += kAnswerMs / 1000;
    while (!pending_.empty() && alive() && PQstatus(conn_) != CONNECTION_BAD) {
	int f = PQflush(conn_);
	if (f < 0) {
	    break;
	}
	if (!PQisBusy(conn_)) {
	    PgResultPtr res(PQgetResult(conn_));
	    if (!alive()) {
		break;
	    }
	    ExecStatusType st =
		res ? PQresultStatus(res.get()) : PGRES_COMMAND_OK;
	    if (st == PGRES_PIPELINE_SYNC) {
		pending_.pop_front();
	    } else if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT ||
		       st == PGRES_COPY_BOTH) {
		end_copy(st);
	    }
	    continue;
	}
	Tcl_Time now;
	Tcl_GetTime(&now);
	long long ms = (long long)(deadline.sec - now.sec) * 1000 +
		       (deadline.usec - now.usec) / 1000;
	if (ms <= 0) {
	    shutdown(PQsocket(conn_), SHUT_RDWR);
	    (void)PQconsumeInput(conn_);
	    break;
	}
	(void)PgWaitSocket(PQsocket(conn_), wanted(f == 1), (int)ms, nullptr,
			   PgHangup::IsInput);
	if (!PQconsumeInput(conn_)) {
	    break;
	}
    }
    pending_.clear();
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::run --
 *
 *	Runs the batches.
 *
 * Results:
 *	The completion code of the command.
 *
 * Side effects:
 *	Talks to the server; leaves pipeline mode.
 *
 *----------------------------------------------------------------------
 */

int
Pipeline::run()
{
    while (!done()) {
	if (!step()) {
	    break;
	}
    }
    return result();
}

int
Pipeline::result()
{
    Tcl_InterpState saved = nullptr;
    if (end_ == End::Stopped) {
	/* Tcl's error stays the result while the batches are drained. */
	saved = Tcl_SaveInterpState(interp_, TCL_ERROR);
    }
    if (end_ != End::Closed) {
	leave();
    }
    if (saved != nullptr) {
	return Tcl_RestoreInterpState(interp_, saved);
    }
    PgCmd cmd(interp_, 0, nullptr);
    if (end_ == End::Closed || !alive()) {
	return cmd.fail(PgErr::Connection, PG_MSG_CLOSED_DURING_CALL);
    }
    if (end_ != End::None) {
	return failure();
    }
    if (results_) {
	return cmd.ok(results_.get());
    }
    return cmd.ok(Tcl_NewWideIntObj(count_));
}

/*
 *----------------------------------------------------------------------
 *
 * Pipeline::failure --
 *
 *	The run ended at a failure: the server's (or libpq's) message, its
 *	error code, the return options -statement, -aborted and -sqlstate,
 *	and the line of the error information.
 *
 * Results:
 *	TCL_ERROR.
 *
 *----------------------------------------------------------------------
 */

int
Pipeline::failure()
{
    Tcl_Interp *interp = interp_;
    ObjRef message;
    if (refusal_ != nullptr) {
	message.reset(PgNewText(refusal_));
    } else if (failure_) {
	message.reset(PgNewText(PQresultErrorMessage(failure_.get())));
    } else {
	message.reset(PgNewText(alive() ? PQerrorMessage(conn_) : ""));
    }
    const char *state =
	failure_ ? PQresultErrorField(failure_.get(), PG_DIAG_SQLSTATE)
		 : nullptr;
    if (end_ == End::Lost) {
	/* The statements sent after the one that got no answer. */
	aborted_ = sent_ > failedAt_ ? sent_ - failedAt_ - 1 : 0;
	state = nullptr;
    }
    const char *const keys[] = {"-statement", "-aborted", "-sqlstate"};
    Tcl_Obj *const values[] = {Tcl_NewWideIntObj(failedAt_),
			       Tcl_NewWideIntObj(aborted_),
			       Tcl_NewStringObj(state ? state : "", -1)};
    int code = PgErrorWithOptions(interp, message.get(), 3, keys, values);
    if (end_ == End::Refused) {
	PgSetErrorCode(interp, PgErr::Usage, message.get());
    } else if (end_ == End::Lost) {
	/* A send that libpq refused on a good connection is libpq's. */
	PgSetErrorCode(interp,
		       alive() && PQstatus(conn_) == CONNECTION_OK
			   ? PgErr::Libpq
			   : PgErr::Connection,
		       message.get());
    } else {
	PgSetResultErrorCode(interp, failure_.get(), connid_->conn,
			     message.get());
    }
    char line[128];
    std::snprintf(line, sizeof(line), kFailedLine, (Tcl_WideInt)failedAt_,
		  (Tcl_WideInt)aborted_);
    Tcl_AddErrorInfo(interp, line);
    return code;
}

/*
 * ---------------------------------------------------------------------
 * The run from the event loop (-command)
 * ---------------------------------------------------------------------
 */

/*
 * AsyncPipeline --
 *
 *	One pipeline run from the event loop, from kavrel::pipeline -command
 *	until its command has run, or until the connection is closed.
 *	Allocated with KavrelAlloc and constructed in place; freed through
 *	Tcl_EventuallyFree, whose free procedure runs the destructor, so
 *	that the event-loop procedures can hold it while they run.  It
 *	reads the socket as the event source's current reader (as
 *	kavrel::sendstream does): the source keeps the watch and hands the
 *	run the socket's readiness.  The close of the connection ends it
 *	through the record's one teardown (PgReleasePipeline).
 *
 *	States:
 *	    Waiting   the socket is watched (and polled now and then);
 *	    Yielding  a slice of work is done: a timer goes on, so that the
 *		      interpreter serves its other events meanwhile;
 *	    Running   in process(); nothing is scheduled;
 *	    Finished  over; only holds keep the record.
 */
// clang-format off
struct AsyncPipeline {
    enum State { Waiting, Yielding, Running, Finished };

    PgPipeline mark;		/* The connection's busy mark. */
    PgConnectionId *connid;	/* Held with Tcl_Preserve. */
    Tcl_Interp *interp;		/* Watched for deletion (PgWatchInterp). */
    Options opts;		/* Its values are held by the refs below. */
    ObjRef rowList;		/* Private copy; rows point into it. */
    ObjRef statement;
    ObjRef nullValue;
    ObjRef command;		/* Command prefix, private copy. */
    std::unique_ptr<Pipeline> engine;

    State state = Waiting;
    Tcl_TimerToken timer = nullptr;
    bool closed = false;	/* The connection was closed. */
    bool watching = false;	/* The interpreter is watched. */
    bool interpGone = false;	/* The interpreter was deleted. */
    // clang-format on

    AsyncPipeline(PgConnectionId *c, Tcl_Interp *i)
	: mark{i, this}, connid(c), interp(i)
    {}
};

/* How long process() works before the interpreter serves its other
 * events (ms), and how often a waiting run looks at the socket anyway. */
const long kSliceMs = 10;
const int kPollMs = 100;

void process(AsyncPipeline *a) noexcept;
void finish(AsyncPipeline *a) noexcept;
void PipelineReadyProc(ClientData clientData, int mask) noexcept;
void PipelineTimerProc(ClientData clientData) noexcept;
void PipelineInterpDeleteProc(ClientData clientData,
			      Tcl_Interp *interp) noexcept;

void
FreeAsyncPipelineProc(KavrelFreeArg block) noexcept
{
    AsyncPipeline *a = reinterpret_cast<AsyncPipeline *>(block);
    a->~AsyncPipeline();
    KavrelFree(block);
}

/* Takes the watch and the timer away. */
void
unschedule(AsyncPipeline *a) noexcept
{
    if (a->state == AsyncPipeline::Waiting && !a->closed) {
	(void)PgNotifyWatchReader(a->connid, 0);
    }
    if (a->timer != nullptr) {
	Tcl_DeleteTimerHandler(a->timer);
	a->timer = nullptr;
    }
}

/* Waits for the socket (for writing too while output is unflushed), and
 * polls now and then in case the socket was read behind the run's back. */
void
wait_for_socket(AsyncPipeline *a) noexcept
{
    a->state = AsyncPipeline::Waiting;
    int mask = TCL_READABLE | (a->engine->wants_write() ? TCL_WRITABLE : 0);
    /* A socket the source cannot watch is polled, more often. */
    bool watched = PgNotifyWatchReader(a->connid, mask);
    a->timer =
	Tcl_CreateTimerHandler(watched ? kPollMs : 1, PipelineTimerProc, a);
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
 *	Sends and reads what can be had without waiting, for one slice of
 *	time; then waits for the socket, lets the interpreter serve its
 *	events, or finishes.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Talks to the server; may finish the run.
 *
 *----------------------------------------------------------------------
 */

void
process(AsyncPipeline *a) noexcept
{
    Preserved keep(a);
    a->state = AsyncPipeline::Running;
    Tcl_Time start;
    Tcl_GetTime(&start);
    for (;;) {
	if (a->closed || a->connid->conn == nullptr) {
	    a->closed = true;
	    finish(a);
	    return;
	}
	bool progress = false;
	bool goOn;
	{
	    PgLibpqCall call(a->connid);
	    try {
		goOn = a->engine->pump(&progress);
	    } catch (...) {
		goOn = false;
	    }
	}
	if (!goOn || a->engine->over() || a->connid->conn == nullptr) {
	    finish(a);
	    return;
	}
	if (!progress) {
	    wait_for_socket(a);
	    return;
	}
	if (elapsed_ms(start) >= kSliceMs) {
	    a->state = AsyncPipeline::Yielding;
	    a->timer = Tcl_CreateTimerHandler(0, PipelineTimerProc, a);
	    return;
	}
    }
}

/* The wait is over (the socket became ready, or the poll timer fired):
 * the run takes the socket's input when it waited for it, then goes on. */
void
resume(AsyncPipeline *a, bool waited) noexcept
{
    Preserved keep(a);
    unschedule(a);
    if (waited) {
	bool ok;
	{
	    PgLibpqCall call(a->connid);
	    ok = a->engine->take_input();
	}
	if (!ok) {
	    finish(a);
	    return;
	}
    }
    process(a);
}

void
PipelineReadyProc(ClientData clientData, int) noexcept
{
    AsyncPipeline *a = static_cast<AsyncPipeline *>(clientData);
    if (a->state == AsyncPipeline::Waiting) {
	resume(a, true);
    }
}

void
PipelineTimerProc(ClientData clientData) noexcept
{
    AsyncPipeline *a = static_cast<AsyncPipeline *>(clientData);
    a->timer = nullptr;
    if (a->state == AsyncPipeline::Waiting ||
	a->state == AsyncPipeline::Yielding) {
	resume(a, a->state == AsyncPipeline::Waiting);
    }
}

/*
 * PipelineInterpDeleteProc --
 *	The interpreter was deleted: the run goes on to its end, so that the
 *	connection leaves pipeline mode, and its command does not run.
 */
void
PipelineInterpDeleteProc(ClientData clientData, Tcl_Interp *interp) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    PgPipeline *mark = connid->pipeline;
    if (mark != nullptr && mark->record != nullptr && mark->interp == interp) {
	static_cast<AsyncPipeline *>(mark->record)->interpGone = true;
    }
    Tcl_Release(connid);
}

/*
 * outcome_dict --
 *	The dictionary the command gets: status ok or error, and either the
 *	result (statements, or results with -results) or the failure
 *	(error, errorcode, statement, aborted, sqlstate).  code and the
 *	interpreter's result and options are what the synchronous command
 *	would have returned.
 */
Tcl_Obj *
outcome_dict(Tcl_Interp *interp, int code, bool results)
{
    Tcl_Obj *dict = Tcl_NewDictObj();
    auto put = [dict](const char *key, Tcl_Obj *value) {
	Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    if (code == TCL_OK) {
	put("status", Tcl_NewStringObj("ok", -1));
	put(results ? "results" : "statements", Tcl_GetObjResult(interp));
	return dict;
    }
    put("status", Tcl_NewStringObj("error", -1));
    put("error", Tcl_GetObjResult(interp));
    ObjRef options(Tcl_GetReturnOptions(interp, code));
    const char *keys[] = {"-errorcode", "-statement", "-aborted", "-sqlstate"};
    for (const char *key : keys) {
	Tcl_Obj *value = nullptr;
	ObjRef k(Tcl_NewStringObj(key, -1));
	if (Tcl_DictObjGet(nullptr, options.get(), k.get(), &value) != TCL_OK ||
	    value == nullptr) {
	    value = Tcl_NewObj();
	}
	put(key + 1, value);
    }
    return dict;
}

/*
 *----------------------------------------------------------------------
 *
 * finish --
 *
 *	Ends the run: leaves pipeline mode, gives the connection and its
 *	socket back, then runs the command with the outcome, unless the
 *	connection was closed or the interpreter deleted.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Releases the run's holds; the record is freed when nothing holds it.
 *
 *----------------------------------------------------------------------
 */

void
finish(AsyncPipeline *a) noexcept
{
    if (a->state == AsyncPipeline::Finished) {
	return;
    }
    unschedule(a);
    a->state = AsyncPipeline::Finished;
    PgConnectionId *connid = a->connid;
    bool callable = !a->closed && !a->interpGone &&
		    !Tcl_InterpDeleted(a->interp) && connid->conn != nullptr;
    ObjRef dict;
    try {
	if (a->closed || connid->conn == nullptr) {
	    a->engine->abandon();
	} else if (!callable) {
	    /* The interpreter is gone: the connection still leaves
	     * pipeline mode, and nothing is reported. */
	    PgLibpqCall call(connid);
	    a->engine.reset();
	} else {
	    Tcl_InterpState saved = Tcl_SaveInterpState(a->interp, TCL_OK);
	    int code;
	    {
		PgLibpqCall call(connid);
		code = a->engine->result();
	    }
	    if (connid->conn != nullptr) {
		dict.reset(outcome_dict(a->interp, code, a->opts.results));
	    }
	    Tcl_RestoreInterpState(a->interp, saved);
	}
    } catch (...) {
	if (a->engine) {
	    a->engine->abandon();
	}
    }
    if (connid->pipeline == &a->mark) {
	connid->pipeline = nullptr;
    }
    if (!a->closed) {
	PgNotifyDetachReader(connid);
	if (connid->conn != nullptr) {
	    PgLibpqCall call(connid);
	    PgNotifyTransferEvents(connid);
	}
    }
    if (a->watching && !a->interpGone) {
	PgUnwatchInterp(connid, a->interp, PipelineInterpDeleteProc);
    }
    a->watching = false;
    if (dict && callable && connid->conn != nullptr) {
	Tcl_Obj *word = dict.get();
	(void)PgRunScript(a->interp, PgScriptKind::PipelineDone,
			  a->command.get(), 1, &word);
    }
    Tcl_Release(connid);
    Tcl_EventuallyFree(a, FreeAsyncPipelineProc);
}

/*
 *----------------------------------------------------------------------
 *
 * start_async --
 *
 *	kavrel::pipeline -command: enters pipeline mode and hands the run
 *	to the event loop.
 *
 * Results:
 *	A Tcl completion code; empty on success.
 *
 * Side effects:
 *	The connection is busy until the command runs.
 *
 *----------------------------------------------------------------------
 */

int
start_async(PgCmd &cmd, const Options &opts, ObjRef rowList,
	    Tcl_Obj *const *rows, KavrelSize count, Tcl_Obj *statement)
{
    PgConnectionId *connid = cmd.connid;
    ObjRef command(Tcl_DuplicateObj(opts.command));
    KavrelSize n;
    if (Tcl_ListObjLength(cmd.interp, command.get(), &n) != TCL_OK) {
	return TCL_ERROR;
    }
    /* The run reads the socket itself: the event source is started so
     * that nothing else takes the socket meanwhile, and it watches the
     * socket again afterwards. */
    PgStartNotifyEventSource(connid);
    void *mem = KavrelAlloc(sizeof(AsyncPipeline));
    AsyncPipeline *a = new (mem) AsyncPipeline(connid, cmd.interp);
    a->opts = opts;
    a->rowList = std::move(rowList);
    a->statement.reset(statement);
    a->nullValue.reset(opts.nullValue);
    a->command = std::move(command);
    a->engine.reset(new Pipeline(cmd.interp, connid, a->opts,
				 a->statement.get(), rows, count));
    Tcl_Preserve(connid);
    if (!a->engine->enter(cmd)) {
	a->engine.reset();
	a->state = AsyncPipeline::Finished;
	Tcl_Release(connid);
	Tcl_EventuallyFree(a, FreeAsyncPipelineProc);
	return TCL_ERROR;
    }
    connid->pipeline = &a->mark;
    PgWatchInterp(connid, cmd.interp, PipelineInterpDeleteProc);
    a->watching = true;
    PgNotifyAttachReader(connid, PipelineReadyProc, a);
    a->state = AsyncPipeline::Yielding;
    a->timer = Tcl_CreateTimerHandler(0, PipelineTimerProc, a);
    return cmd.ok();
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_pipeline --
 *
 *	kavrel::pipeline ?-prepared? ?-sync count? ?-nullvalue string?
 *	    ?-results? connection statement paramRows
 *	Runs statement once per element of paramRows (the parameters of
 *	that run) in libpq's pipeline mode, with a sync point every count
 *	statements.
 *
 * Results:
 *	A Tcl completion code; the number of statements, or with -results
 *	the rows of each.  The first failure raises the server's message
 *	with the return options -statement, -aborted and -sqlstate.
 *
 * Side effects:
 *	Talks to the server; the connection is busy until the command
 *	returns.
 *
 *----------------------------------------------------------------------
 */

int
Kavrel_pipeline(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Options opts;
    if (!parse_options(cmd, &opts)) {
	return TCL_ERROR;
    }
    /* A private copy of the rows, each read as a list now, so that a bad
     * row fails before anything is sent and nothing the server does can
     * change them underneath. */
    ObjRef rowList(Tcl_DuplicateObj(objv[objc - 1]));
    KavrelSize count;
    Tcl_Obj **rows;
    if (Tcl_ListObjGetElements(interp, rowList.get(), &count, &rows) !=
	TCL_OK) {
	return TCL_ERROR;
    }
    for (KavrelSize i = 0; i < count; i++) {
	KavrelSize n;
	Tcl_Obj **params;
	if (Tcl_ListObjGetElements(interp, rows[i], &n, &params) != TCL_OK) {
	    return TCL_ERROR;
	}
	if (n > kMaxParams) {
	    ObjRef msg(Tcl_ObjPrintf(kMsgTooManyParams, (Tcl_WideInt)i));
	    return cmd.fail(PgErr::Usage, msg.get());
	}
    }
    ObjRef statement(objv[objc - 2]);
    ObjRef nullValue(opts.nullValue);
    if (!cmd.connection(objc - 3, PgGuard::Query)) {
	return TCL_ERROR;
    }
    if (opts.command != nullptr) {
	return start_async(cmd, opts, std::move(rowList), rows, count,
			   statement.get());
    }
    if (count == 0) {
	return cmd.ok(opts.results ? Tcl_NewObj() : Tcl_NewIntObj(0));
    }
    PgConnectionId *connid = cmd.connid;
    Preserved keep(connid);
    int code;
    {
	PgLibpqCall call(connid);
	PipelineMark busy(connid, interp);
	Pipeline pipeline(interp, connid, opts, statement.get(), rows, count);
	code = pipeline.enter(cmd) ? pipeline.run() : TCL_ERROR;
    }
    if (connid->conn != nullptr) {
	PgLibpqCall call(connid);
	PgNotifyTransferEvents(connid);
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * PgReleasePipeline --
 *
 *	Step of the close procedure and of the thread-action procedure (the
 *	channel leaves this thread): the pipeline part of the record.  A
 *	synchronous pipeline only loses its mark (it finds the connection
 *	closed when its libpq call returns); one run from the event loop
 *	stops at once, reading nothing more, and its command does not run.
 *	From inside process() (a notice command closed the connection) it
 *	finishes when process() goes on.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May free the run's record.
 *
 *----------------------------------------------------------------------
 */

void
PgReleasePipeline(PgConnectionId *connid) noexcept
{
    PgPipeline *mark = connid->pipeline;
    connid->pipeline = nullptr;
    if (mark == nullptr || mark->record == nullptr) {
	return;
    }
    AsyncPipeline *a = static_cast<AsyncPipeline *>(mark->record);
    Preserved keep(a);
    unschedule(a);
    PgNotifyDetachReader(connid);
    a->closed = true;
    if (a->engine) {
	a->engine->abandon();
    }
    if (a->state != AsyncPipeline::Running) {
	finish(a);
    }
}
