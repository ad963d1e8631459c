/*
 * kavrelFrame.h --
 *
 *	The command frame (kavrelCmd.cpp): the guards a command asks for,
 *	the error codes, and PgCmd, the steps every command procedure repeats.
 */

#ifndef KAVREL_FRAME_H
#define KAVREL_FRAME_H

#include "kavrelCompat.h"
#include "kavrelRecord.h"

#include <libpq-fe.h>

#include <type_traits>
#include <utility>

/*
 * What a command needs of its connection before it may go on:
 *	PgGuard::None	the handle only (status commands, escaping);
 *	PgGuard::Libpq	it makes libpq calls on the connection, so it is
 *			refused while libpq is already inside one (a notice
 *			command) and while a streaming query owns the
 *			connection;
 *	PgGuard::Send	the busy guard of the send commands: also refused
 *			during COPY;
 *	PgGuard::Query	the busy guard of the other SQL commands: also
 *			refused while a result callback is pending.
 */
enum class PgGuard { None, Libpq, Send, Query };

/* Whether a command's libpq call is followed by the notification transfer:
 * never, always, or only when the statement gave a result (pg_select). */
enum class PgTransfer { No, Yes, WithResult };

/*
 * Error codes.  Every error the extension raises carries one, as a list
 * whose first words say what kind it is; the manual lists them.
 */
// clang-format off
enum class PgErr {
    Usage,			/* KAVREL USAGE message */
    HandleConnection,		/* KAVREL HANDLE CONNECTION name */
    HandleResult,		/* KAVREL HANDLE RESULT name */
    BusyCopy,			/* KAVREL BUSY COPY message */
    BusyCallback,		/* KAVREL BUSY CALLBACK message */
    BusyCall,			/* KAVREL BUSY CALL message */
    BusyStream,			/* KAVREL BUSY STREAM message */
    BusyPipeline,		/* KAVREL BUSY PIPELINE message */
    Connect,			/* KAVREL CONNECT message */
    Connection,			/* KAVREL CONNECTION message: the connection
				 * is lost or bad, or was closed during the
				 * command */
    Libpq,			/* KAVREL LIBPQ message: libpq failed on a
				 * good connection */
    Safe,			/* KAVREL SAFE message */
    Memory,			/* KAVREL MEMORY message */
    Limit,			/* KAVREL LIMIT message: no result slot */
    Internal,			/* KAVREL INTERNAL message */
};
// clang-format on

/* The usage of every command whose one argument is a connection handle. */
#define PG_USAGE_CONNECTION "connection"

/* The messages of the busy guard and of a close during a command. */
#define PG_MSG_COPY_BUSY "Operation not allowed while COPY is in progress"
#define PG_MSG_CALLBACK_BUSY "Operation not allowed while waiting for callback"
#define PG_MSG_STREAM_BUSY "Operation not allowed while a stream is in progress"
#define PG_MSG_PIPELINE_BUSY                                                   \
    "Operation not allowed while a pipeline is in progress"
#define PG_MSG_CALL_IN_PROGRESS                                                \
    "Operation not allowed while a command on this connection is in progress"
#define PG_MSG_CLOSED_DURING_CALL                                              \
    "connection was closed while the command was running"
/* A statement for which libpq hands over no result at all (libpq's own
 * message is used instead when it has one). */
#define PG_MSG_NO_RESULT "no result from the server\n"

/*
 * PgFnRef --
 *	A reference to a callable for the length of one call, so that a
 *	step the caller writes as a lambda (the libpq call of PgCmd::call,
 *	the sending step of PgServerWait::exec) runs inside a procedure that
 *	lives out of line in its own source file: no header calls into a
 *	source file.  It costs one indirect call, beside a round trip to the
 *	server.  A callable without a result answers true where bool is
 *	asked for (PgCmd::call: the transfer runs).
 */
template <typename Sig>
class PgFnRef;
template <typename R, typename... Args>
class PgFnRef<R(Args...)> {
public:
    template <typename F, typename = std::enable_if_t<
			      !std::is_same_v<std::decay_t<F>, PgFnRef>>>
    PgFnRef(F &&f) noexcept
	: obj_(const_cast<void *>(static_cast<const void *>(&f))),
	  run_(&invoke<std::remove_reference_t<F>>)
    {}
    R operator()(Args... args) const
    {
	return run_(obj_, std::forward<Args>(args)...);
    }

private:
    template <typename F>
    static R invoke(void *obj, Args... args)
    {
	F &fn = *static_cast<F *>(obj);
	if constexpr (std::is_void_v<decltype(fn(
			  std::forward<Args>(args)...))>) {
	    static_assert(std::is_same_v<R, bool>, "only bool stands for void");
	    fn(std::forward<Args>(args)...);
	    return true;
	} else {
	    return fn(std::forward<Args>(args)...);
	}
    }
    void *obj_;
    R (*run_)(void *, Args...);
};

/*
 * An option of a command, before its fixed arguments: its name, and
 * whether a value follows it.
 */
struct PgOption {
    const char *name;
    bool hasValue;
};

/*
 * PgCmd --
 *
 *	The steps every command procedure repeats, in the order of the
 *	house style: the argument count, the handle lookup with the busy
 *	guard, the guarded libpq call with the notification transfer and the
 *	"closed while the command was running" check, and failures with
 *	their messages and error codes.  A procedure that uses it reads as
 *	its own logic only:
 *
 *	    PgCmd cmd(interp, objc, objv);
 *	    if (!cmd.args(1, 1, kUsage) || !cmd.connection(1, PgGuard::Libpq))
 *		return TCL_ERROR;
 *	    if (!cmd.call([&] { ... PQ...(cmd.conn) ... }))
 *		return TCL_ERROR;
 *	    return cmd.ok(result);
 */
class PgCmd {
public:
    PgCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
	: interp(interp), objc(objc), objv(objv)
    {}

    /* Between min and max words after the command name (max < 0: no
     * upper limit); else Tcl's wrong # args message with usage. */
    bool args(int min, int max, const char *usage) noexcept;
    /* Reads the options before the last fixed words: each a unique
     * abbreviation of a name of table (ended by a NULL name), followed by
     * its value when it takes one, handed to take (NULL for a flag) in the
     * order given; a later value replaces an earlier one.  false with
     * Tcl's wrong # args or bad option message, the missing value's, or
     * take's refusal. */
    bool readOptions(int fixed, const PgOption *table, const char *usage,
		     PgFnRef<bool(int index, Tcl_Obj *value)> take);
    /* The same for a command whose fixed words vary in number: the
     * options run from the first word up to the first one that does not
     * begin with "-", whose index is *next; the caller counts the rest. */
    bool readOptions(const PgOption *table, int *next,
		     PgFnRef<bool(int index, Tcl_Obj *value)> take);
    /* Resolves objv[index] as a connection handle of this interpreter
     * and applies guard. */
    bool connection(int index, PgGuard guard) noexcept;

    /* Makes call() under a PgLibpqCall guard, then the notification
     * transfer unless transfer is PgTransfer::No.  A call that returns
     * bool decides whether the transfer runs (PgTransfer::WithResult
     * asks for that: pg_select transfers only when libpq returned a
     * result).  false when
     * the connection was closed meanwhile (the failure is set). */
    bool call(PgFnRef<bool()> libpqCall, PgTransfer transfer = PgTransfer::Yes);

    /* Success: the given result (empty when none). */
    int ok() noexcept;
    int ok(Tcl_Obj *result) noexcept;
    /* Failure with a constant message, or a value, of a kind. */
    int fail(PgErr kind, const char *message) noexcept;
    int fail(PgErr kind, Tcl_Obj *message) noexcept;
    /* Failure with libpq's message of the connection (prefix first when
     * given), classified by the connection's state. */
    int failLibpq(const char *prefix = nullptr) noexcept;
    /* Failure reported by the server in res: its message (or message as
     * given), with POSTGRESQL sqlstate primary as the error code when it
     * has one. */
    int failResult(const PGresult *res, Tcl_Obj *message = nullptr) noexcept;
    /* fail() for helpers that answer true or false. */
    bool refuse(PgErr kind, const char *message) noexcept
    {
	fail(kind, message);
	return false;
    }

    Tcl_Interp *const interp;
    const int objc;
    Tcl_Obj *const *const objv;
    PgConnectionId *connid = nullptr;
    PGconn *conn = nullptr;

private:
    bool closedDuringCall() noexcept;
    bool readOptionsBefore(int last, const PgOption *table, int *next,
			   PgFnRef<bool(int index, Tcl_Obj *value)> take);
};

/* From inside a catch block: the memory or internal error of the exception
 * being handled, so that none unwinds into Tcl. */
int PgFailException(Tcl_Interp *interp) noexcept;
/* An error whose return options carry, after -code and -level, the n
 * options given (a command's figures about the failure), with message as
 * the result: Tcl_SetReturnOptions's code. */
int PgErrorWithOptions(Tcl_Interp *interp, Tcl_Obj *message, int n,
		       const char *const keys[], Tcl_Obj *const values[]);
/* Sets an error code (a list of the words given) on the interpreter. */
void PgSetErrorCode(Tcl_Interp *interp, PgErr kind, Tcl_Obj *message);
/* The message and error code of a server error in res, when it has an
 * SQLSTATE; else the connection's classification of message. */
void PgSetResultErrorCode(Tcl_Interp *interp, const PGresult *res, PGconn *conn,
			  Tcl_Obj *message);

#endif /* KAVREL_FRAME_H */
