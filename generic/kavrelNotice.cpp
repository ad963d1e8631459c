/*
 * kavrelNotice.cpp --
 *
 *	Notices: pg_notice_handler and the notice processor that routes the
 *	server's notices of a connection to a Tcl command prefix.  The
 *	record's notice state (PgNoticeState) is read and written here only.
 *
 *	The notice command runs from inside whatever libpq call received the
 *	notice, in the interpreter that set it (notice.interp), except during
 *	a channel procedure's libpq calls (COPY through the handle): those
 *	notices are held and their commands run from a Tcl asynchronous
 *	handler right after the channel command, because a script that read
 *	or wrote the same channel from inside Tcl's channel code would
 *	corrupt its buffers.
 *
 *	A connection channel may be shared between interpreters, so the
 *	notice command's interpreter can be deleted while the connection
 *	lives on.  It is watched for deletion (PgWatchInterp) for as long as
 *	it is set; its deletion sets notice.interp to NULL, after which
 *	notices are dropped.
 */

#include "kavrelInt.h"

#include <vector>

namespace {

const char kUsageNoticeHandler[] = "connection ?command?";

/* What pg_notice_handler reports while no prefix is set. */
const char kDefaultNoticeCommand[] = "puts -nonewline stderr";

void PgNoticeInterpDeleteProc(ClientData clientData,
			      Tcl_Interp *interp) noexcept;

/* Makes interp (notice.interp must be NULL) the interpreter of the notice
 * command, watched for its deletion. */
void
watch_notice_interp(PgConnectionId *connid, Tcl_Interp *interp)
{
    PgWatchInterp(connid, interp, PgNoticeInterpDeleteProc);
    connid->notice.interp = interp;
}

/* Stops watching notice.interp and forgets it. */
void
forget_notice_interp(PgConnectionId *connid)
{
    Tcl_Interp *old = connid->notice.interp;
    if (old == nullptr) {
	return;
    }
    connid->notice.interp = nullptr;
    PgUnwatchInterp(connid, old, PgNoticeInterpDeleteProc);
}

/* Deletion callback of notice.interp: the connection's notices are dropped
 * from now on.  Releases the hold that watching took, which may free a record
 * closed meanwhile. */
void
PgNoticeInterpDeleteProc(ClientData clientData, Tcl_Interp *interp) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    if (connid->notice.interp == interp) {
	connid->notice.interp = nullptr;
    }
    Tcl_Release(connid);
}

/* Runs the prefix with the notice text appended, at global level in
 * notice.interp, its outcome dropped; the runner keeps that interpreter's
 * state around it.  The command may close this very connection: the caller
 * holds the record, and nothing here touches it afterwards. */
void
run_notice_command(PgConnectionId *connid, Tcl_Obj *text)
{
    Tcl_Interp *interp = connid->notice.interp;
    if (connid->notice.command == nullptr || interp == nullptr) {
	return;
    }
    (void)PgRunScript(interp, PgScriptKind::Notice, connid->notice.command, 1,
		      &text);
}

/* Takes the list of held notices off the connection (the reference moves to
 * the caller). */
ObjRef
take_held(PgConnectionId *connid)
{
    ObjRef held = ObjRef::adopt(connid->notice.held);
    connid->notice.held = nullptr;
    return held;
}

/* Runs the commands of the notices held for a connection, in the order they
 * arrived, until one closes the connection. */
void
run_held(PgConnectionId *connid)
{
    Preserved keep(connid);
    ObjRef held = take_held(connid);
    if (!held) {
	return;
    }
    KavrelSize n;
    Tcl_Obj **texts;
    (void)Tcl_ListObjGetElements(nullptr, held.get(), &n, &texts);
    for (KavrelSize i = 0; i < n && connid->conn != nullptr; i++) {
	run_notice_command(connid, texts[i]);
    }
}

/*
 * Held notices of this thread wait for its asynchronous handler: the
 * records with notices held (each preserved), in the order they first
 * held one.
 */
struct HeldNotices {
    Tcl_AsyncHandler handler;
    std::vector<PgConnectionId *> *records;
};
Tcl_ThreadDataKey heldNoticesKey;

/*
 *----------------------------------------------------------------------
 *
 * HeldNoticesProc --
 *
 *	The asynchronous handler: Tcl runs it after the command during which
 *	notices were held (or from the event loop).  Runs the held notices'
 *	commands.
 *
 * Results:
 *	code, unchanged.
 *
 * Side effects:
 *	Whatever the notice commands do; the interpreter that Tcl was
 *	running keeps its state (the runner keeps the state of the
 *	interpreter a notice command runs in).
 *
 *----------------------------------------------------------------------
 */

int
HeldNoticesProc(ClientData clientData, Tcl_Interp *, int code) noexcept
{
    HeldNotices *tsd = static_cast<HeldNotices *>(clientData);
    try {
	while (tsd->records != nullptr && !tsd->records->empty()) {
	    std::vector<PgConnectionId *> records;
	    records.swap(*tsd->records);
	    for (PgConnectionId *connid : records) {
		run_held(connid);
		Tcl_Release(connid);
	    }
	}
    } catch (...) {
	/* Only the vector can throw (no memory): the notices are lost. */
    }
    return code;
}

/* Thread exit handler: forgets the thread's held notices and deletes the
 * asynchronous handler. */
void
FreeHeldNoticesProc(ClientData clientData) noexcept
{
    HeldNotices *tsd = static_cast<HeldNotices *>(clientData);
    if (tsd->records != nullptr) {
	for (PgConnectionId *connid : *tsd->records) {
	    Tcl_Release(connid);
	}
	delete tsd->records;
	tsd->records = nullptr;
    }
    if (tsd->handler != nullptr) {
	Tcl_AsyncDelete(tsd->handler);
	tsd->handler = nullptr;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * hold_notice --
 *
 *	Keeps a notice that arrived during a channel procedure for the
 *	asynchronous handler.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May create the thread's handler; marks it.
 *
 *----------------------------------------------------------------------
 */

void
hold_notice(PgConnectionId *connid, const char *message)
{
    HeldNotices *tsd = static_cast<HeldNotices *>(
	Tcl_GetThreadData(&heldNoticesKey, sizeof(HeldNotices)));
    if (tsd->records == nullptr) {
	tsd->records = new std::vector<PgConnectionId *>();
	tsd->handler = Tcl_AsyncCreate(HeldNoticesProc, tsd);
	Tcl_CreateThreadExitHandler(FreeHeldNoticesProc, tsd);
    }
    if (connid->notice.held == nullptr) {
	tsd->records->push_back(connid);
	Tcl_Preserve(connid);
	connid->notice.held = Tcl_NewListObj(0, nullptr);
	Tcl_IncrRefCount(connid->notice.held);
    }
    Tcl_ListObjAppendElement(nullptr, connid->notice.held, PgNewText(message));
    Tcl_AsyncMark(tsd->handler);
}

/*
 *----------------------------------------------------------------------
 *
 * PgNoticeProcessor --
 *
 *	libpq's notice processor for a connection with a notice handler:
 *	runs the notice command at once, or holds the notice while a channel
 *	procedure is inside libpq.  Notices held earlier run first, so that
 *	notice commands always see the notices in the order they came.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Whatever the notice command does, including closing this very
 *	connection.
 *
 *----------------------------------------------------------------------
 */

void
PgNoticeProcessor(void *arg, const char *message) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(arg);
    if (connid->notice.command == nullptr || connid->notice.interp == nullptr) {
	return;
    }
    try {
	if (connid->notice.holdDepth > 0) {
	    hold_notice(connid, message);
	    return;
	}
	Preserved keep(connid);
	run_held(connid);
	if (connid->conn != nullptr) {
	    ObjRef text(PgNewText(message));
	    run_notice_command(connid, text.get());
	}
    } catch (...) {
	/* No memory for the held list: the notice is dropped. */
    }
}

} // namespace

/* The scope of a channel procedure's libpq calls, which may nest: notices
 * arriving inside it wait for the asynchronous handler (hold_notice). */
PgHoldNotices::PgHoldNotices(PgConnectionId *connid) noexcept : connid_(connid)
{
    connid_->notice.holdDepth++;
}

PgHoldNotices::~PgHoldNotices()
{
    connid_->notice.holdDepth--;
}

/* Close-procedure step: releases the notice command, stops watching its
 * interpreter and drops held notices; a second call does nothing.  Notices
 * libpq still delivers (while a deferred finish is pending) are dropped. */
void
PgReleaseNotices(PgConnectionId *connid)
{
    if (connid->notice.command != nullptr) {
	Tcl_DecrRefCount(connid->notice.command);
	connid->notice.command = nullptr;
    }
    ObjRef held = take_held(connid);
    forget_notice_interp(connid);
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
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 2, kUsageNoticeHandler) ||
	!cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    PgConnectionId *connid = cmd.connid;

    const char *command = nullptr;
    KavrelSize commandLength = 0;
    if (objc == 3) {
	command = Tcl_GetStringFromObj(objv[2], &commandLength);
    }

    /* The result holds its own reference, so the old prefix outlives
     * its release below. */
    if (connid->notice.command != nullptr) {
	Tcl_SetObjResult(interp, connid->notice.command);
    } else {
	Tcl_SetResult(interp, const_cast<char *>(kDefaultNoticeCommand),
		      TCL_STATIC);
    }
    if (command == nullptr) {
	return TCL_OK;
    }

    if (!connid->notice.installed) {
	PQsetNoticeProcessor(cmd.conn, PgNoticeProcessor, connid);
	connid->notice.installed = 1;
    }
    if (connid->notice.interp != interp) {
	forget_notice_interp(connid);
	watch_notice_interp(connid, interp);
    }

    if (connid->notice.command != nullptr) {
	Tcl_DecrRefCount(connid->notice.command);
	connid->notice.command = nullptr;
    }
    if (commandLength > 0) {
	connid->notice.command = Tcl_NewStringObj(command, commandLength);
	Tcl_IncrRefCount(connid->notice.command);
    }
    return TCL_OK;
}
