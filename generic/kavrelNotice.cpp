/*
 * kavrelNotice.cpp --
 *
 *	pg_notice_handler and the notice processor that routes the server's
 *	notices of a connection to a Tcl command prefix.
 *
 *	The notice command runs from inside whatever libpq call received
 *	the notice, in the interpreter that set it (noticeInterp).  A
 *	connection channel may be shared between interpreters, so that
 *	interpreter can be deleted while the connection lives on.  To know
 *	when, an interpreter-deletion callback is registered on noticeInterp
 *	for as long as it is set; the callback sets noticeInterp to NULL,
 *	after which notices are dropped.  While the callback is registered
 *	it holds the record with Tcl_Preserve: during the deletion of an
 *	interpreter Tcl runs its deletion callbacks from a table it has
 *	already detached, so a close procedure that runs there (the channel
 *	table is one of those callbacks) cannot cancel ours, and ours must
 *	still find the record when it runs.
 */

#include "kavrelInt.h"

static const char usageNoticeHandler[] = "connection ?command?";

/* What pg_notice_handler reports while no prefix is set. */
static const char defaultNoticeCommand[] = "puts -nonewline stderr";

static void PgNoticeInterpDeleteProc(ClientData clientData,
				     Tcl_Interp *interp);

/*
 *----------------------------------------------------------------------
 *
 * watch_notice_interp --
 *
 *	Makes interp the interpreter of the notice command and registers
 *	the deletion callback on it.  noticeInterp must be NULL.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Sets noticeInterp; preserves the record until the callback is
 *	cancelled or has run.
 *
 *----------------------------------------------------------------------
 */

static void
watch_notice_interp(PgConnectionId *connid, Tcl_Interp *interp)
{
    Tcl_Preserve(connid);
    Tcl_CallWhenDeleted(interp, PgNoticeInterpDeleteProc, connid);
    connid->noticeInterp = interp;
}

/*
 *----------------------------------------------------------------------
 *
 * forget_notice_interp --
 *
 *	Sets noticeInterp to NULL and cancels its deletion callback.  When
 *	that interpreter is already being deleted, the callback cannot be
 *	cancelled reliably; it is left to run, and since noticeInterp no
 *	longer names its interpreter it then only releases the record.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May release the record's hold (never the last one while the
 *	connection is open, as the channel owns the record).
 *
 *----------------------------------------------------------------------
 */

static void
forget_notice_interp(PgConnectionId *connid)
{
    Tcl_Interp *old = connid->noticeInterp;
    if (old == nullptr) {
	return;
    }
    connid->noticeInterp = nullptr;
    if (Tcl_InterpDeleted(old)) {
	return;
    }
    Tcl_DontCallWhenDeleted(old, PgNoticeInterpDeleteProc, connid);
    Tcl_Release(connid);
}

/*
 *----------------------------------------------------------------------
 *
 * PgNoticeInterpDeleteProc --
 *
 *	Deletion callback of noticeInterp: from now on the notices of the
 *	connection are dropped.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May set noticeInterp to NULL; releases the record, which may free
 *	it when the connection has been closed meanwhile.
 *
 *----------------------------------------------------------------------
 */

static void
PgNoticeInterpDeleteProc(ClientData clientData, Tcl_Interp *interp)
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    if (connid->noticeInterp == interp) {
	connid->noticeInterp = nullptr;
    }
    Tcl_Release(connid);
}

/*
 *----------------------------------------------------------------------
 *
 * PgClearNoticeHandler --
 *
 *	Close-procedure step: releases the notice command and forgets the
 *	interpreter it ran in.  Notices that libpq still delivers for the
 *	connection (while a deferred finish is pending) are dropped.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Releases noticeCommand; cancels the deletion callback.
 *
 *----------------------------------------------------------------------
 */

void
PgClearNoticeHandler(PgConnectionId *connid)
{
    if (connid->noticeCommand != nullptr) {
	Tcl_DecrRefCount(connid->noticeCommand);
	connid->noticeCommand = nullptr;
    }
    forget_notice_interp(connid);
}

/*
 *----------------------------------------------------------------------
 *
 * PgNoticeProcessor --
 *
 *	libpq's notice processor for a connection with a notice handler:
 *	evaluates the prefix with the notice text appended, at global level
 *	in noticeInterp.  The state of that interpreter (result, return
 *	options, errorInfo and errorCode) is saved and restored around the
 *	command, whose outcome is ignored.  Nothing here can throw.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Whatever the notice command does, including closing this very
 *	connection; the record is not touched after the command ran.
 *
 *----------------------------------------------------------------------
 */

void
PgNoticeProcessor(void *arg, const char *message)
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(arg);
    Tcl_Interp *interp = connid->noticeInterp;
    if (connid->noticeCommand == nullptr || interp == nullptr
	    || Tcl_InterpDeleted(interp)) {
	return;
    }

    Preserved holdInterp(interp);
    /* A copy, so that the stored prefix never changes. */
    ObjRef command(Tcl_DuplicateObj(connid->noticeCommand));
    ObjRef notice(Tcl_NewStringObj(message, -1));

    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    /* A prefix that is not a list makes the append fail: the notice is
     * dropped without a message. */
    if (Tcl_ListObjAppendElement(nullptr, command.get(), notice.get())
	    == TCL_OK) {
	(void) Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL);
    }
    (void) Tcl_RestoreInterpState(interp, saved);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_notice_handler --
 *
 *	pg_notice_handler connection ?command?: reports the notice command
 *	prefix in force and, with a command, sets a new one (an empty
 *	command drops the notices from then on).
 *
 * Results:
 *	A standard Tcl result: the prefix in force before the call.
 *
 * Side effects:
 *	Installs the notice processor on the first set; moves the notice
 *	command to the calling interpreter.
 *
 *----------------------------------------------------------------------
 */

int
Pg_notice_handler(ClientData, Tcl_Interp *interp, int objc,
		  Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, usageNoticeHandler);
	return TCL_ERROR;
    }

    PgConnectionId *connid = nullptr;
    PGconn *conn = PgGetConnectionId(interp, Tcl_GetString(objv[1]), &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    const char *command = nullptr;
    KavrelSize commandLength = 0;
    if (objc == 3) {
	command = Tcl_GetStringFromObj(objv[2], &commandLength);
    }

    /* The result holds its own reference, so the old prefix outlives
     * its release below. */
    if (connid->noticeCommand != nullptr) {
	Tcl_SetObjResult(interp, connid->noticeCommand);
    } else {
	Tcl_SetResult(interp, const_cast<char *>(defaultNoticeCommand),
		      TCL_STATIC);
    }
    if (command == nullptr) {
	return TCL_OK;
    }

    if (!connid->noticeInstalled) {
	PQsetNoticeProcessor(conn, PgNoticeProcessor, connid);
	connid->noticeInstalled = 1;
    }
    if (connid->noticeInterp != interp) {
	forget_notice_interp(connid);
	watch_notice_interp(connid, interp);
    }

    if (connid->noticeCommand != nullptr) {
	Tcl_DecrRefCount(connid->noticeCommand);
	connid->noticeCommand = nullptr;
    }
    if (commandLength > 0) {
	connid->noticeCommand = Tcl_NewStringObj(command, commandLength);
	Tcl_IncrRefCount(connid->noticeCommand);
    }
    return TCL_OK;
}
