/*
 * kavrelQuery.h --
 *
 *	Sending a statement and waiting for the server: the parameter
 *	pipeline of the synchronous and the asynchronous commands
 *	(kavrelQueryCmds.cpp), the waits of a synchronous command and of
 *	pg_connect (kavrelWait.cpp), and the query and outcome that the two
 *	streaming commands share (kavrelStreamQuery.cpp).
 */

#ifndef KAVREL_QUERY_H
#define KAVREL_QUERY_H

#include "kavrelFrame.h"
#include "kavrelOwners.h"
#include "kavrelText.h"

#include <deque>
#include <memory>
#include <new>
#include <vector>

/* kavrelQueryCmds.cpp: the parameter pipeline of the synchronous and the
 * asynchronous commands. */
// clang-format off
enum class PgQueryForm {
    Text,			/* queryString ?param...?: text parameters,
				 * types inferred, text results */
    Prepared,			/* statementName resultFormat argFormatList
				 * ?param...? */
    Params,			/* queryString resultFormat argFormatList
				 * argTypeList ?param...? */
};
// clang-format on
/*
 * PgTextStore --
 *	Texts that stay where they were made, for the pointers libpq is
 *	given: the first few inside the store itself, so that a statement
 *	with a handful of parameters allocates nothing for them (a deque
 *	allocates even when empty), the rest in a deque made when needed.
 */
class PgTextStore {
public:
    PgTextStore() = default;
    PgTextStore(const PgTextStore &) = delete;
    PgTextStore &operator=(const PgTextStore &) = delete;
    ~PgTextStore()
    {
	for (int i = 0; i < used_; i++) {
	    reinterpret_cast<PgText *>(inline_[i])->~PgText();
	}
    }
    const PgText &emplace_back(Tcl_Obj *obj)
    {
	if (used_ < kInline) {
	    PgText *text = new (inline_[used_]) PgText(obj);
	    used_++;
	    return *text;
	}
	if (!more_) {
	    more_.reset(new std::deque<PgText>);
	}
	return more_->emplace_back(obj);
    }

private:
    static constexpr int kInline = 8;
    alignas(PgText) unsigned char inline_[kInline][sizeof(PgText)];
    int used_ = 0;
    std::unique_ptr<std::deque<PgText>> more_;
};

/*
 * PgSmallArray --
 *	An array of n elements that lives inside its owner while n <= N, on
 *	the heap beyond: the parameter pointers of a statement with a
 *	handful of parameters cost no allocation.
 */
template <typename T, size_t N>
class PgSmallArray {
public:
    PgSmallArray() = default;
    PgSmallArray(const PgSmallArray &) = delete;
    PgSmallArray &operator=(const PgSmallArray &) = delete;
    void resize(size_t n)
    {
	if (n > N) {
	    heap_.resize(n);
	    data_ = heap_.data();
	} else {
	    data_ = inline_;
	}
	size_ = n;
    }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T *data() const noexcept { return data_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    T inline_[N];
    std::vector<T> heap_;
    T *data_ = inline_;
    size_t size_ = 0;
};

/*
 * PgQueryArgs --
 *	The arguments of one libpq query call, parsed from a command's words.
 *	The pointers live as long as the words' Tcl values and this record.
 */
// clang-format off
struct PgQueryArgs {
    PgQueryForm form = PgQueryForm::Text;
    const char *text = nullptr;	/* Query text or statement name. */
    int nParams = 0;
    int resultFormat = 0;
    std::vector<Oid> types;
    PgSmallArray<const char *, 8> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    PgTextStore texts;		/* The text and the text parameters as
				 * libpq gets them. */

    /* Parses words[0] (the text) and what follows per form; the rest are
     * the parameter values.  A value whose string equals nullValue's is
     * sent as NULL; without nullValue none is. */
    bool parse(PgCmd &cmd, PgQueryForm form, Tcl_Obj *const words[],
	       int count, Tcl_Obj *nullValue = nullptr);
    /* The send, of the synchronous commands too (PgServerWait). */
    int send(PGconn *conn) const;
};
// clang-format on

/*
 * PgServerWait -- kavrelWait.cpp.
 *	The wait of a synchronous command for the server, which also watches
 *	the interpreter's time limit and cancellation: when either fires, the
 *	statement is cancelled and its results dropped, the connection is
 *	left idle (or lost, when the server does not answer the cancel in a
 *	few seconds), and the command fails with Tcl's own error, which
 *	stopped() tells.  Used inside the command's guarded call.
 */
class PgServerWait {
public:
    PgServerWait(Tcl_Interp *interp, PgConnectionId *connid) noexcept
	: interp_(interp), connid_(connid)
    {}
    PgServerWait(const PgServerWait &) = delete;
    PgServerWait &operator=(const PgServerWait &) = delete;

    /* PQexec's cycle, with send(conn) (a PQsend* call) as its sending
     * step: NULL where PQexec answers NULL, and when stopped or when the
     * connection was closed by a script meanwhile. */
    PGresult *exec(PgFnRef<int(PGconn *)> send) noexcept;
    /* Waits until PQgetResult answers without blocking; false when
     * stopped or closed meanwhile. */
    bool ready() noexcept;
    /* ready() for the data of a COPY OUT: one wait for input. */
    bool ready_for_copy() noexcept;
    /* The rest of PQexec's cycle once the statement is sent or its COPY
     * data ended: the last result, NULL when none, stopped or closed. */
    PGresult *collect() noexcept;
    bool stopped() const noexcept { return stopped_; }

private:
    bool idle() noexcept;
    void stop() noexcept;

    Tcl_Interp *interp_;
    PgConnectionId *connid_;
    bool stopped_ = false;
};
/*
 * pg_connect's wait: PgConnectWatched tells whether it waits itself (the
 * interpreter has a time limit); PgConnectWait then completes a
 * connection started with PQconnectStart*, false when the interpreter
 * stopped it (Tcl's error is the result), *timedOut when connect_timeout
 * passed.
 */
bool PgConnectWatched(Tcl_Interp *interp) noexcept;
/*
 * For a command that waits for the server itself (kavrel::pipeline):
 * whether the interpreter wants it to end (its time limit, after the limit
 * handlers, or a cancellation; Tcl's error is then the result), and how
 * long one wait may sleep before asking again.
 */
bool PgInterpStops(Tcl_Interp *interp) noexcept;
int PgWakeMs(Tcl_Interp *interp) noexcept;
bool PgConnectWait(Tcl_Interp *interp, PGconn *conn, bool *timedOut) noexcept;

/*
 * PgWaitSocket -- kavrelWait.cpp.
 *	The one wait on a connection's socket, of the synchronous commands,
 *	pg_connect and kavrel::pipeline alike.  It waits for what (PG_WAIT_READ,
 *	PG_WAIT_WRITE or both) for at most ms milliseconds, and with watch (an
 *	interpreter) for at most the time after which that interpreter's time
 *	limit or a cancellation must be looked at (PgWakeMs); a negative ms
 *	leaves the bound to the watch, or to that same interval without one.
 *	Nothing: the time passed; End: the socket is gone or failed, and with
 *	PgHangup::IsEnd also when the server closed its side (which otherwise
 *	counts as input, for libpq to read and find the end itself); Ready
 *	otherwise.
 */
enum class PgSeen { Nothing, Ready, End };
enum { PG_WAIT_READ = 1, PG_WAIT_WRITE = 2 };
enum class PgHangup { IsInput, IsEnd };
PgSeen PgWaitSocket(int fd, int what, int ms, Tcl_Interp *watch,
		    PgHangup hangup) noexcept;

/*
 * PgExecStatement -- kavrelQueryCmds.cpp.
 *	The statement that send (a PQsend* call) sends, waited for through
 *	wait inside the command's guarded call: its last result, or NULL
 *	with the failure set (Tcl's error when wait stopped, the close's,
 *	or libpq's message).
 */
PgResultPtr PgExecStatement(PgCmd &cmd, PgServerWait &wait,
			    PgFnRef<int(PGconn *)> send,
			    PgTransfer transfer = PgTransfer::Yes);

/*
 * PgQueryCommand -- kavrelQueryCmds.cpp.
 *	The whole of a query command of a form: pg_exec, pg_exec_prepared
 *	and pg_exec_params wait for the result and store it
 *	(PgQueryMode::Exec); pg_sendquery and its kin return once the
 *	statement is sent (PgQueryMode::Send).
 */
enum class PgQueryMode { Exec, Send };
int PgQueryCommand(PgCmd &cmd, PgQueryForm form, PgQueryMode mode);

/*
 * kavrelStreamQuery.cpp: what kavrel::stream and kavrel::sendstream share.
 */
/* The values of the options before the fixed arguments, in the order of
 * both commands' tables, which differ in their first row only (-array,
 * -headercommand). */
enum {
    PG_STREAM_FIRST,
    PG_STREAM_NULLVALUE,
    PG_STREAM_PARAMS,
    PG_STREAM_OPTIONS
};

/*
 * PgStreamQuery --
 *	The query text and its -params list, parsed by the parameter
 *	pipeline of pg_exec (no parameters: a plain query, which may hold
 *	several statements), in which an element equal to the -nullvalue
 *	string (when one is given) is sent as NULL: the one string stands
 *	for NULL both ways.  The list is a private copy that holds the
 *	values the pipeline points into.  send() puts libpq into single-row
 *	mode and queues the notifications received meanwhile; false with the
 *	failure set (libpq's message, or the connection closed by a notice
 *	command).
 */
// clang-format off
struct PgStreamQuery {
    ObjRef params;		/* Copy of the -params list, or NULL. */
    PgQueryArgs args;

    bool parse(PgCmd &cmd, Tcl_Obj *query, Tcl_Obj *paramList,
	       Tcl_Obj *nullValue);
    bool send(PgCmd &cmd) const;
};
// clang-format on

/* Whether the statement about to be sent runs inside a transaction block
 * (or a failed one): then an early end must not cancel it. */
bool PgInTransactionBlock(PGconn *conn) noexcept;
/* Queues the notifications libpq received while the stream read its rows.
 * false when a notice command closed the connection meanwhile. */
bool PgStreamTransfer(PgConnectionId *connid) noexcept;

/*
 * PgStreamOutcome --
 *	How the query of a stream ended: the status of its last result, the
 *	affected-row count of its last command, and the first failure (the
 *	failed result, or the refusal of a COPY), which stands.
 */
// clang-format off
struct PgStreamOutcome {
    ExecStatusType status = PGRES_EMPTY_QUERY;
    ObjRef cmdTuples;		/* Of the last command without rows. */
    ObjRef cmdStatus;		/* Command tag of the last statement. */
    PgResultPtr failure;	/* The first failed result. */
    const char *refusal = nullptr; /* Or the COPY refusal. */
    bool any = false;		/* libpq handed over some result. */
    // clang-format on

    bool failed() const noexcept { return failure || refusal; }
    /* Takes note of a result that is not a row. */
    void record(PgResultPtr &res);
    void refuse(const char *message) noexcept;
    /* At the end of the query: libpq handed over no result at all (its
     * requests and replies were out of step, or the connection failed
     * before the query), which is a failure with libpq's message. */
    void end(PGconn *conn) noexcept;
    /* The failure's message (libpq's text, unchanged) and SQLSTATE; its
     * position in the query (characters from 1), or empty. */
    Tcl_Obj *errorMessage() const;
    Tcl_Obj *sqlstate() const;
    Tcl_Obj *position() const;
};

#endif /* KAVREL_QUERY_H */
