/*
 * kavrelCmd.cpp --
 *
 *	The command frame (PgCmd): the steps every command procedure
 *	repeats, and the failures of commands with their error codes.  Every
 *	error the extension raises carries a machine-readable error code, a
 *	list whose first words say what kind of error it is:
 *
 *	    POSTGRESQL sqlstate message		an error the server reported,
 *						with its SQLSTATE and primary
 *						message
 *	    KAVREL CONNECT message		pg_connect could not connect
 *	    KAVREL CONNECTION message		the connection is lost or bad,
 *						or was closed while the
 *						command ran
 *	    KAVREL LIBPQ message		libpq failed on a good
 *						connection
 *	    KAVREL BUSY COPY|CALLBACK|CALL|STREAM message  the busy guard
 *						refused
 *	    KAVREL HANDLE CONNECTION|RESULT name    not a handle
 *	    KAVREL USAGE message		an argument the command cannot
 *						use
 *	    KAVREL SAFE message			refused in a safe interpreter
 *	    KAVREL MEMORY message		not enough memory
 *	    KAVREL LIMIT message		no free result slot
 *	    KAVREL INTERNAL message		an unexpected internal failure
 *
 *	Wrong argument counts keep Tcl's own TCL WRONGARGS, and errors of
 *	Tcl's own conversions (integers, booleans, option names) keep Tcl's
 *	codes.  The messages themselves are exactly what they were without
 *	error codes.
 */

#include "kavrelInt.h"

#include <cstring>
#include <exception>
#include <new>

namespace {

const char kMsgValueMissing[] = "value for \"%s\" missing";
const char kMsgNoMemory[] = "not enough memory";
const char kMsgInternal[] = "internal error in Kavrel";

/*
 * The words that start each kind's error code, in the order of PgErr.
 */
// clang-format off
struct ErrorWords {
    const char *first;
    const char *second;
    const char *third;		/* NULL when there is none. */
};
// clang-format on
// clang-format off
const ErrorWords errorWords[] = {
    {"KAVREL", "USAGE", nullptr},
    {"KAVREL", "HANDLE", "CONNECTION"},
    {"KAVREL", "HANDLE", "RESULT"},
    {"KAVREL", "BUSY", "COPY"},
    {"KAVREL", "BUSY", "CALLBACK"},
    {"KAVREL", "BUSY", "CALL"},
    {"KAVREL", "BUSY", "STREAM"},
    {"KAVREL", "BUSY", "PIPELINE"},
    {"KAVREL", "CONNECT", nullptr},
    {"KAVREL", "CONNECTION", nullptr},
    {"KAVREL", "LIBPQ", nullptr},
    {"KAVREL", "SAFE", nullptr},
    {"KAVREL", "MEMORY", nullptr},
    {"KAVREL", "LIMIT", nullptr},
    {"KAVREL", "INTERNAL", nullptr},
};
// clang-format on
static_assert(sizeof(errorWords) / sizeof(errorWords[0]) ==
		  static_cast<size_t>(PgErr::Internal) + 1,
	      "one row per kind of error");

/*
 *----------------------------------------------------------------------
 *
 * trim_newline --
 *
 *	The text of a message without the newline libpq ends it with, for
 *	an error code (the message itself keeps it).
 *
 * Results:
 *	A new value.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *
trim_newline(Tcl_Obj *message)
{
    KavrelSize len;
    const char *text = Tcl_GetStringFromObj(message, &len);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ')) {
	len--;
    }
    return Tcl_NewStringObj(text, len);
}

/*
 *----------------------------------------------------------------------
 *
 * connection_kind --
 *
 *	How a failure of libpq on a connection is classified: the
 *	connection's own state tells a lost connection from a failure on a
 *	good one.
 *
 * Results:
 *	PgErr::Connection or PgErr::Libpq.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

PgErr
connection_kind(PGconn *conn)
{
    return (conn == nullptr || PQstatus(conn) != CONNECTION_OK)
	       ? PgErr::Connection
	       : PgErr::Libpq;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgSetErrorCode --
 *
 *	Sets the error code of a kind of failure, with message (a handle
 *	name for the HANDLE kinds) as the last word.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Sets the interpreter's error code.
 *
 *----------------------------------------------------------------------
 */

void
PgSetErrorCode(Tcl_Interp *interp, PgErr kind, Tcl_Obj *message)
{
    const ErrorWords &w = errorWords[static_cast<int>(kind)];
    Tcl_Obj *words[4];
    int n = 0;
    words[n++] = Tcl_NewStringObj(w.first, -1);
    words[n++] = Tcl_NewStringObj(w.second, -1);
    if (w.third != nullptr) {
	words[n++] = Tcl_NewStringObj(w.third, -1);
    }
    words[n++] = trim_newline(message);
    Tcl_SetObjErrorCode(interp, Tcl_NewListObj(n, words));
}

/*
 *----------------------------------------------------------------------
 *
 * PgSetResultErrorCode --
 *
 *	The error code of a failed result: POSTGRESQL, the SQLSTATE and the
 *	primary message when the server reported it; otherwise libpq made
 *	the result itself (the connection failed) and the connection's state
 *	classifies message.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Sets the interpreter's error code.
 *
 *----------------------------------------------------------------------
 */

void
PgSetResultErrorCode(Tcl_Interp *interp, const PGresult *res, PGconn *conn,
		     Tcl_Obj *message)
{
    const char *sqlstate =
	res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (sqlstate == nullptr) {
	PgSetErrorCode(interp, connection_kind(conn), message);
	return;
    }
    const char *primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    Tcl_Obj *words[3] = {
	Tcl_NewStringObj("POSTGRESQL", -1),
	Tcl_NewStringObj(sqlstate, -1),
	PgNewText(primary != nullptr ? primary : ""),
    };
    Tcl_SetObjErrorCode(interp, Tcl_NewListObj(3, words));
}

/*
 *----------------------------------------------------------------------
 *
 * PgErrorWithOptions --
 *
 *	An error with return options beyond -code and -level: the figures
 *	a command gives about its failure (the rows a stream delivered, the
 *	statement a pipeline failed at).
 *
 * Results:
 *	The completion code of Tcl_SetReturnOptions (TCL_ERROR).
 *
 * Side effects:
 *	Sets the interpreter result and the return options.
 *
 *----------------------------------------------------------------------
 */

int
PgErrorWithOptions(Tcl_Interp *interp, Tcl_Obj *message, int n,
		   const char *const keys[], Tcl_Obj *const values[])
{
    ObjRef options(Tcl_NewListObj(0, nullptr));
    auto put = [&options](const char *key, Tcl_Obj *value) {
	Tcl_ListObjAppendElement(nullptr, options.get(),
				 Tcl_NewStringObj(key, -1));
	Tcl_ListObjAppendElement(nullptr, options.get(), value);
    };
    put("-code", Tcl_NewIntObj(TCL_ERROR));
    put("-level", Tcl_NewIntObj(0));
    for (int i = 0; i < n; i++) {
	put(keys[i], values[i]);
    }
    Tcl_SetObjResult(interp, message);
    return Tcl_SetReturnOptions(interp, options.get());
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::args --
 *
 *	Checks the number of words after the command name.
 *
 * Results:
 *	true, or false with Tcl's wrong # args message.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
PgCmd::args(int min, int max, const char *usage) noexcept
{
    int words = objc - 1;
    if (words < min || (max >= 0 && words > max)) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::readOptions --
 *
 *	Reads the options before the fixed arguments, or (the second
 *	form) up to the first word that is no option; see kavrelFrame.h.
 *
 * Results:
 *	true, or false with the message set.
 *
 * Side effects:
 *	Whatever take does; may set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
PgCmd::readOptions(int fixed, const PgOption *table, const char *usage,
		   PgFnRef<bool(int index, Tcl_Obj *value)> take)
{
    int last = objc - fixed; /* The first fixed argument. */
    int next;
    if (last < 1) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return false;
    }
    if (!readOptionsBefore(last, table, &next, take)) {
	return false;
    }
    if (next != last) {
	/* A word before the fixed ones that is no option. */
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return false;
    }
    return true;
}

bool
PgCmd::readOptions(const PgOption *table, int *next,
		   PgFnRef<bool(int index, Tcl_Obj *value)> take)
{
    return readOptionsBefore(objc, table, next, take);
}

/* The options among objv[1] to objv[last - 1], up to the first word that
 * does not begin with "-" (*next). */
bool
PgCmd::readOptionsBefore(int last, const PgOption *table, int *next,
			 PgFnRef<bool(int index, Tcl_Obj *value)> take)
{
    int i = 1;
    for (; i < last && Tcl_GetString(objv[i])[0] == '-'; i++) {
	int index;
	if (Tcl_GetIndexFromObjStruct(interp, objv[i], table, sizeof(PgOption),
				      "option", 0, &index) != TCL_OK) {
	    return false;
	}
	Tcl_Obj *value = nullptr;
	if (table[index].hasValue) {
	    if (i + 1 >= last) {
		ObjRef msg(Tcl_ObjPrintf(kMsgValueMissing, table[index].name));
		fail(PgErr::Usage, msg.get());
		return false;
	    }
	    value = objv[++i];
	}
	if (!take(index, value)) {
	    return false;
	}
    }
    *next = i;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::connection --
 *
 *	Resolves a connection handle and applies the guard the command
 *	needs: the refusal of a libpq call from inside another one on the
 *	same connection or while a streaming query owns it, and the busy
 *	guard of the SQL commands.
 *
 * Results:
 *	true with conn and connid set, or false with the message and error
 *	code set.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
PgCmd::connection(int index, PgGuard guard) noexcept
{
    connid = PgHandleConnection(interp, objv[index]);
    conn = connid != nullptr ? connid->conn : nullptr;
    if (conn == nullptr) {
	/* The text decides, and gives the message. */
	conn = PgGetConnectionId(interp, Tcl_GetString(objv[index]), &connid);
	if (conn == nullptr) {
	    PgSetErrorCode(interp, PgErr::HandleConnection, objv[index]);
	    return false;
	}
	PgHandleRememberConnection(objv[index], connid);
    }
    if (guard == PgGuard::None) {
	return true;
    }
    /* Before the libpq-call refusal: a pipeline holds a libpq call for as
     * long as it runs, and the script should learn what it collided
     * with. */
    if (PgPipelineInProgress(connid)) {
	fail(PgErr::BusyPipeline, PG_MSG_PIPELINE_BUSY);
	return false;
    }
    if (PgInLibpqCall(connid)) {
	fail(PgErr::BusyCall, PG_MSG_CALL_IN_PROGRESS);
	return false;
    }
    if (PgStreamInProgress(connid)) {
	fail(PgErr::BusyStream, PG_MSG_STREAM_BUSY);
	return false;
    }
    if (guard == PgGuard::Libpq) {
	return true;
    }
    if (PgCopyInProgress(connid)) {
	fail(PgErr::BusyCopy, PG_MSG_COPY_BUSY);
	return false;
    }
    if (guard == PgGuard::Query && PgResultCallbackPending(connid)) {
	fail(PgErr::BusyCallback, PG_MSG_CALLBACK_BUSY);
	return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::call --
 *
 *	Makes the command's libpq call under a PgLibpqCall guard, then the
 *	notification transfer, while the guard still holds the record.
 *
 * Results:
 *	true, or false (with the failure set) when a script closed the
 *	connection meanwhile.
 *
 * Side effects:
 *	Whatever the call does; queues the notifications it brought.
 *
 *----------------------------------------------------------------------
 */

bool
PgCmd::call(PgFnRef<bool()> libpqCall, PgTransfer transfer)
{
    PgLibpqCall guard(connid);
    bool doTransfer = libpqCall() && transfer != PgTransfer::No;
    if (guard.alive() && doTransfer) {
	/* PQnotifies may run the notice processor, too. */
	PgNotifyTransferEvents(connid, guard);
    }
    if (!guard.alive()) {
	return closedDuringCall();
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::closedDuringCall --
 *
 *	The failure of a command whose connection was closed by a script
 *	that ran inside its libpq call (a notice command).
 *
 * Results:
 *	false.
 *
 * Side effects:
 *	Sets the message and the error code.
 *
 *----------------------------------------------------------------------
 */

bool
PgCmd::closedDuringCall() noexcept
{
    conn = nullptr;
    fail(PgErr::Connection, PG_MSG_CLOSED_DURING_CALL);
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::ok --
 *
 *	Success, with an empty result or the value given.
 *
 * Results:
 *	TCL_OK.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
PgCmd::ok() noexcept
{
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int
PgCmd::ok(Tcl_Obj *result) noexcept
{
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::fail --
 *
 *	Failure with a message of a kind: a constant text or a value.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Sets the interpreter result and the error code.
 *
 *----------------------------------------------------------------------
 */

int
PgCmd::fail(PgErr kind, const char *message) noexcept
{
    Tcl_SetResult(interp, const_cast<char *>(message), TCL_STATIC);
    PgSetErrorCode(interp, kind, Tcl_GetObjResult(interp));
    return TCL_ERROR;
}

int
PgCmd::fail(PgErr kind, Tcl_Obj *message) noexcept
{
    Tcl_SetObjResult(interp, message);
    PgSetErrorCode(interp, kind, message);
    return TCL_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::failLibpq --
 *
 *	Failure with the connection's libpq message, after a prefix of the
 *	command's own when one is given.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Sets the interpreter result and the error code.
 *
 *----------------------------------------------------------------------
 */

int
PgCmd::failLibpq(const char *prefix) noexcept
{
    ObjRef message(Tcl_NewStringObj(prefix != nullptr ? prefix : "", -1));
    PgAppendText(message.get(), PQerrorMessage(conn));
    return fail(connection_kind(conn), message.get());
}

/*
 *----------------------------------------------------------------------
 *
 * PgCmd::failResult --
 *
 *	Failure reported in a result: its error message (or the message
 *	given), with the server's SQLSTATE in the error code when the server
 *	sent one.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Sets the interpreter result and the error code.
 *
 *----------------------------------------------------------------------
 */

int
PgCmd::failResult(const PGresult *res, Tcl_Obj *message) noexcept
{
    ObjRef text(message != nullptr ? message
				   : PgNewText(PQresultErrorMessage(res)));
    Tcl_SetObjResult(interp, text.get());
    PgSetResultErrorCode(interp, res, conn, text.get());
    return TCL_ERROR;
}

/* Called from a catch block at a command's edge: sets the message of the
 * exception being handled (no memory, or anything else as an internal error).
 * Here, beside the other failures, for the entry points and the row walker.
 */
int
PgFailException(Tcl_Interp *interp) noexcept
{
    try {
	throw;
    } catch (const std::bad_alloc &) {
	Tcl_SetResult(interp, (char *)kMsgNoMemory, TCL_STATIC);
	PgSetErrorCode(interp, PgErr::Memory, Tcl_GetObjResult(interp));
    } catch (...) {
	Tcl_SetResult(interp, (char *)kMsgInternal, TCL_STATIC);
	PgSetErrorCode(interp, PgErr::Internal, Tcl_GetObjResult(interp));
    }
    return TCL_ERROR;
}
