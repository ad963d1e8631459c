/*
 * kavrelNotify.cpp --
 *
 *	The event source of a connection and the dispatch of its events.
 *	While some script waits for a connection (a listen script, a
 *	connection-loss script or a result callback), a file handler watches
 *	the connection's socket; what libpq reads there becomes Tcl events:
 *	one per notification, one when the connection is lost, and one when
 *	an asynchronous result can be collected.  The event procedures run
 *	the waiting scripts from the Tcl event loop.
 *
 *	The socket belongs to libpq.  It is watched with a plain Tcl file
 *	handler on its descriptor and never wrapped in a channel, so nothing
 *	here ever closes it.  Tcl keeps one file handler per descriptor, and
 *	libpq may close a socket inside any call, after which the operating
 *	system hands the same number to the next connection or file; a
 *	per-thread table of which record watches which descriptor lets a new
 *	watch retire a stale one instead of silently taking it over.
 */

#include "kavrelInt.h"

#include <cstdint>
#include <cstring>

/*
 * Messages added to the error information of a failing script.
 */
static const char kListenErrorInfo[] = "\n    (\"pg_listen\" script)";
static const char kConnLossErrorInfo[] =
    "\n    (\"pg_on_connection_loss\" script)";

static int Pg_Notify_EventProc(Tcl_Event *evPtr, int flags);
static int Pg_Result_EventProc(Tcl_Event *evPtr, int flags);

/*
 * ---------------------------------------------------------------------
 * Watched descriptors
 * ---------------------------------------------------------------------
 */

/*
 * WatchTable --
 *	Per-thread: descriptor -> the record whose file handler is installed
 *	on it.  File handlers and event queues are per thread, so is this.
 */
struct WatchTable {
    int initialized;
    Tcl_HashTable owners;	/* One-word keys (the descriptor). */
};

static Tcl_ThreadDataKey watchTableKey;

/*
 * DeleteWatchTable --
 *	Thread exit handler: releases the thread's table.
 */
static void
DeleteWatchTable(ClientData clientData)
{
    WatchTable *table = static_cast<WatchTable *>(clientData);
    if (table->initialized) {
	Tcl_DeleteHashTable(&table->owners);
	table->initialized = 0;
    }
}

/*
 * GetWatchTable --
 *
 *	Returns this thread's table, making it on first use.
 *
 * Results:
 *	The table.
 *
 * Side effects:
 *	May register a thread exit handler.
 */
static WatchTable *
GetWatchTable()
{
    WatchTable *table = static_cast<WatchTable *>(
	Tcl_GetThreadData(&watchTableKey, sizeof(WatchTable)));
    if (!table->initialized) {
	Tcl_InitHashTable(&table->owners, TCL_ONE_WORD_KEYS);
	table->initialized = 1;
	Tcl_CreateThreadExitHandler(DeleteWatchTable, table);
    }
    return table;
}

static inline void *
FdKey(int fd)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}

/*
 * ---------------------------------------------------------------------
 * Bindings
 * ---------------------------------------------------------------------
 */

/*
 * Pg_get_notifies --
 *
 *	Finds the binding of an interpreter on a connection, making it when
 *	there is none.
 *
 * Results:
 *	The binding.
 *
 * Side effects:
 *	A new binding goes to the head of the connection's list (a walk in
 *	progress does not reach it) and asks to be told when its interpreter
 *	is deleted.
 */
PgNotifyBinding *
Pg_get_notifies(Tcl_Interp *interp, PgConnectionId *connid)
{
    for (PgNotifyBinding *b = connid->notifyBindings; b != nullptr;
	 b = b->next) {
	if (b->interp == interp) {
	    return b;
	}
    }
    PgNotifyBinding *b =
	static_cast<PgNotifyBinding *>(KavrelAlloc(sizeof(PgNotifyBinding)));
    b->interp = interp;
    Tcl_InitHashTable(&b->listenTable, TCL_STRING_KEYS);
    b->connLossScript = nullptr;
    b->next = connid->notifyBindings;
    connid->notifyBindings = b;
    Tcl_CallWhenDeleted(interp, PgNotifyInterpDelete, b);
    return b;
}

/*
 * PgNotifyInterpDelete --
 *
 *	Interpreter-deletion callback of a binding: the binding stays on the
 *	connection until it closes, but no longer names an interpreter, and
 *	every walk of the list skips it.
 *
 * Results:
 *	None.
 */
void
PgNotifyInterpDelete(ClientData clientData, Tcl_Interp *interp)
{
    (void)interp;
    static_cast<PgNotifyBinding *>(clientData)->interp = nullptr;
}

/*
 * PgNewListenEntry --
 *
 *	Makes a listen entry holding a copy of the script text and the
 *	script as a value, converted to a list when it is one (so that the
 *	words appended for each notification need no new parse).
 *
 * Results:
 *	The entry, from Tcl's allocator.
 */
PgListenEntry *
PgNewListenEntry(const char *script, bool usePid)
{
    PgListenEntry *entry =
	static_cast<PgListenEntry *>(KavrelAlloc(sizeof(PgListenEntry)));
    size_t len = std::strlen(script);
    entry->script = static_cast<char *>(KavrelAlloc(len + 1));
    std::memcpy(entry->script, script, len + 1);
    entry->usePid = usePid ? 1 : 0;
    entry->command = Tcl_NewStringObj(script, static_cast<int>(len));
    Tcl_IncrRefCount(entry->command);
    int words;
    (void)Tcl_ListObjLength(nullptr, entry->command, &words);
    return entry;
}

/*
 * PgFreeListenEntry --
 *	Frees a listen entry with its script.
 */
void
PgFreeListenEntry(PgListenEntry *entry)
{
    if (entry->script != nullptr) {
	KavrelFree(entry->script);
    }
    if (entry->command != nullptr) {
	Tcl_DecrRefCount(entry->command);
    }
    KavrelFree(entry);
}

/*
 * PgFreeNotifyBindings --
 *
 *	Releases every binding of a connection with its listen entries and
 *	scripts.  Part of the close procedure.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	notifyBindings is empty; deletion callbacks are cancelled.
 */
void
PgFreeNotifyBindings(PgConnectionId *connid)
{
    while (connid->notifyBindings != nullptr) {
	PgNotifyBinding *b = connid->notifyBindings;
	connid->notifyBindings = b->next;

	Tcl_HashSearch search;
	for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&b->listenTable, &search);
	     e != nullptr; e = Tcl_NextHashEntry(&search)) {
	    PgFreeListenEntry(static_cast<PgListenEntry *>(Tcl_GetHashValue(e)));
	}
	Tcl_DeleteHashTable(&b->listenTable);
	if (b->connLossScript != nullptr) {
	    KavrelFree(b->connLossScript);
	}
	if (b->interp != nullptr) {
	    Tcl_DontCallWhenDeleted(b->interp, PgNotifyInterpDelete, b);
	}
	KavrelFree(b);
    }
}

/*
 * ---------------------------------------------------------------------
 * Queued events
 * ---------------------------------------------------------------------
 */

/*
 * QueueEvent --
 *	Queues one event of a connection at the tail of the event queue; the
 *	event owns `notify`.
 */
static void
QueueEvent(PgConnectionId *connid, Tcl_EventProc *proc, PGnotify *notify)
{
    PgNotifyEvent *ev =
	static_cast<PgNotifyEvent *>(ckalloc(sizeof(PgNotifyEvent)));
    ev->header.proc = proc;
    ev->header.nextPtr = nullptr;
    ev->notify = notify;
    ev->connid = connid;
    Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
}

/*
 * NotifyEventDeleteProc --
 *
 *	Event filter used when a connection is lost: removes the queued
 *	notification events of the connection.  Its connection-loss event
 *	and result-ready events stay.
 *
 * Results:
 *	1 for an event to remove (its notification is given back first),
 *	else 0.
 */
static int
NotifyEventDeleteProc(Tcl_Event *evPtr, ClientData clientData)
{
    if (evPtr->proc != Pg_Notify_EventProc) {
	return 0;
    }
    PgNotifyEvent *ev = reinterpret_cast<PgNotifyEvent *>(evPtr);
    if (ev->connid != clientData || ev->notify == nullptr) {
	return 0;
    }
    PQfreemem(ev->notify);
    ev->notify = nullptr;
    return 1;
}

/*
 * AllNotifyEventDeleteProc --
 *
 *	Event filter used when a connection is closed: removes every queued
 *	event of the connection, of both event procedures, so that no event
 *	outlives the record it points to.  (An event being serviced has no
 *	procedure any more and is not seen here; its procedure holds the
 *	record.)
 *
 * Results:
 *	1 for an event of this connection, else 0.
 */
static int
AllNotifyEventDeleteProc(Tcl_Event *evPtr, ClientData clientData)
{
    if (evPtr->proc != Pg_Notify_EventProc &&
	evPtr->proc != Pg_Result_EventProc) {
	return 0;
    }
    PgNotifyEvent *ev = reinterpret_cast<PgNotifyEvent *>(evPtr);
    if (ev->connid != clientData) {
	return 0;
    }
    if (ev->notify != nullptr) {
	PQfreemem(ev->notify);
	ev->notify = nullptr;
    }
    return 1;
}

/*
 * ---------------------------------------------------------------------
 * The event source
 * ---------------------------------------------------------------------
 */

static void Pg_Notify_FileHandler(ClientData clientData, int mask);

/*
 * CallbackCanCollect --
 *
 *	Tells whether a result callback waits and libpq can hand over the
 *	next result without waiting (PQisBusy is 0; also when no query is in
 *	progress).
 *
 * Results:
 *	true or false; false as well when the connection was closed by a
 *	notice command that PQisBusy ran.
 */
static bool
CallbackCanCollect(PgConnectionId *connid)
{
    if (connid->conn == nullptr || PQsocket(connid->conn) < 0 ||
	!PgResultCallbackPending(connid) || PgInLibpqCall(connid)) {
	return false;
    }
    PgLibpqCall call(connid);
    int busy = PQisBusy(connid->conn);
    return call.alive() && !busy && PgResultCallbackPending(connid);
}

/*
 * PgStartNotifyEventSource --
 *
 *	Starts watching the connection's socket for input.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	A file handler is installed on the socket's descriptor, unless the
 *	source runs already or the connection has no socket.  A record that
 *	still claims the same descriptor has lost its own socket (libpq
 *	closed it and the number was given out again): that is its
 *	connection loss, reported before the new watch is installed.
 */
void
PgStartNotifyEventSource(PgConnectionId *connid)
{
    if (connid->notifierRunning || connid->conn == nullptr) {
	return;
    }
    int fd = PQsocket(connid->conn);
    if (fd < 0) {
	return;
    }
    WatchTable *table = GetWatchTable();
    Tcl_HashEntry *e = Tcl_FindHashEntry(&table->owners, FdKey(fd));
    if (e != nullptr) {
	PgConnectionId *stale =
	    static_cast<PgConnectionId *>(Tcl_GetHashValue(e));
	/* Stops the stale watch, which removes its claim. */
	PgConnLossTransferEvents(stale);
    }
    int isNew;
    e = Tcl_CreateHashEntry(&table->owners, FdKey(fd), &isNew);
    Tcl_SetHashValue(e, connid);
    Tcl_CreateFileHandler(fd, TCL_READABLE, Pg_Notify_FileHandler, connid);
    connid->notifierSocket = fd;
    connid->notifierRunning = 1;
}

/*
 * PgStopNotifyEventSource --
 *
 *	Stops watching the socket and removes queued events of the
 *	connection: its notification events when allEvents is false (a
 *	connection loss), all of its events when true (the close).
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The file handler is deleted when this record is the one that
 *	installed the handler now on the descriptor.  The descriptor itself
 *	is left to libpq.
 */
void
PgStopNotifyEventSource(PgConnectionId *connid, bool allEvents)
{
    if (connid->notifierRunning) {
	WatchTable *table = static_cast<WatchTable *>(
	    Tcl_GetThreadData(&watchTableKey, sizeof(WatchTable)));
	if (!table->initialized) {
	    /* The thread is exiting and its table is gone (exit handlers
	     * run before Tcl closes the remaining channels); no new watch
	     * can have taken the descriptor since. */
	    Tcl_DeleteFileHandler(connid->notifierSocket);
	} else {
	    Tcl_HashEntry *e = Tcl_FindHashEntry(&table->owners,
						 FdKey(connid->notifierSocket));
	    if (e != nullptr && Tcl_GetHashValue(e) == connid) {
		Tcl_DeleteHashEntry(e);
		Tcl_DeleteFileHandler(connid->notifierSocket);
	    }
	}
	connid->notifierSocket = -1;
	connid->notifierRunning = 0;
	connid->notifierSuspended = 0;
    }
    Tcl_DeleteEvents(allEvents ? AllNotifyEventDeleteProc
			       : NotifyEventDeleteProc,
		     connid);
}

/*
 * PgResumeNotifyEventSource --
 *
 *	Puts the file handler back on the socket after the libpq call during
 *	which it was suspended has returned.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	None unless the handler was suspended.
 */
void
PgResumeNotifyEventSource(PgConnectionId *connid)
{
    if (!connid->notifierSuspended) {
	return;
    }
    connid->notifierSuspended = 0;
    if (connid->notifierRunning) {
	Tcl_CreateFileHandler(connid->notifierSocket, TCL_READABLE,
			      Pg_Notify_FileHandler, connid);
    }
}

/*
 * PgNotifyReclaimSocket --
 *
 *	Puts the file handler back on the socket after a streaming query
 *	(kavrelStream.cpp) read the socket with a handler of its own.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	None unless the source runs and is not suspended.
 */
void
PgNotifyReclaimSocket(PgConnectionId *connid)
{
    if (connid->notifierRunning && !connid->notifierSuspended) {
	Tcl_CreateFileHandler(connid->notifierSocket, TCL_READABLE,
			      Pg_Notify_FileHandler, connid);
    }
}

/*
 * PgConnLossTransferEvents --
 *
 *	Reports the loss of a connection when the socket was watched: a
 *	pending result callback gets its result-ready event (the query can
 *	only end now, with libpq's error result, and the socket will never
 *	become readable again), then one connection-loss event is queued.
 *	The event source stops either way.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Queued notifications of the connection are dropped.  The source
 *	cannot start again (the connection has no socket), so a loss is
 *	reported once.  The callback runs before the loss scripts, so that a
 *	loss script that closes the handle cannot leave a script waiting for
 *	its callback for ever.
 */
void
PgConnLossTransferEvents(PgConnectionId *connid)
{
    if (connid->notifierRunning) {
	if (PgResultCallbackPending(connid)) {
	    QueueEvent(connid, Pg_Result_EventProc, nullptr);
	}
	QueueEvent(connid, Pg_Notify_EventProc, nullptr);
    }
    PgStopNotifyEventSource(connid, false);
}

/*
 * PgNotifyTransferEvents --
 *
 *	Moves the notifications that libpq has collected into the Tcl event
 *	queue, one event each in libpq's order, and reports a connection
 *	found without a socket.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	PQnotifies parses pending input and may run the notice processor,
 *	whose script may close the connection: afterwards the caller must
 *	check whether the connection is still open, and must hold the record
 *	(with its own PgLibpqCall or Tcl_Preserve) to be able to look.
 */
void
PgNotifyTransferEvents(PgConnectionId *connid)
{
    Preserved keep(connid);
    if (connid->conn == nullptr) {
	return;
    }
    {
	PgLibpqCall call(connid);
	for (;;) {
	    PgMemPtr<PGnotify> notify(PQnotifies(connid->conn));
	    if (!call.alive()) {
		return;
	    }
	    if (!notify) {
		break;
	    }
	    QueueEvent(connid, Pg_Notify_EventProc, notify.release());
	}
    }
    if (connid->conn != nullptr && PQsocket(connid->conn) < 0) {
	PgConnLossTransferEvents(connid);
    }
}

/*
 * Pg_Notify_FileHandler --
 *
 *	Readable handler of a watched socket: lets libpq read its input,
 *	queues the notifications, and queues a result-ready event when a
 *	result callback waits and a result can be collected without waiting.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	A failed read, or a descriptor that is no longer the connection's
 *	socket, is reported as the connection's loss.
 */
static void
Pg_Notify_FileHandler(ClientData clientData, int mask)
{
    (void)mask;
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    Preserved keep(connid);
    if (connid->conn == nullptr) {
	return;
    }
    if (PQsocket(connid->conn) != connid->notifierSocket) {
	PgConnLossTransferEvents(connid);
	return;
    }
    if (PgInLibpqCall(connid)) {
	/* The event loop runs from a notice command, inside a libpq call on
	 * this connection: that call reads the input.  The handler leaves
	 * the socket until the call returns, or the notifier would call it
	 * again and again for the same unread input. */
	Tcl_DeleteFileHandler(connid->notifierSocket);
	connid->notifierSuspended = 1;
	return;
    }
    int ok;
    {
	/* A notice command may run from here and close the connection. */
	PgLibpqCall call(connid);
	ok = PQconsumeInput(connid->conn);
	if (!call.alive()) {
	    return;
	}
    }
    if (!ok) {
	PgConnLossTransferEvents(connid);
	return;
    }
    PgNotifyTransferEvents(connid);
    if (CallbackCanCollect(connid)) {
	QueueEvent(connid, Pg_Result_EventProc, nullptr);
    }
}

/*
 * PgQueueResultReadyIfComplete --
 *
 *	Called when a result callback is registered and when pg_isbusy found
 *	the answer complete: if a query is in progress and libpq already
 *	holds its next result (input read earlier, by pg_isbusy for
 *	instance), or the connection is lost, the socket may never become
 *	readable again, so the result-ready event is queued now.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May queue a result-ready event; may run notice commands.
 */
void
PgQueueResultReadyIfComplete(PgConnectionId *connid)
{
    if (connid->conn == nullptr || !PgResultCallbackPending(connid) ||
	PgInLibpqCall(connid)) {
	return;
    }
    if (PQstatus(connid->conn) == CONNECTION_BAD) {
	/* A lost connection: pg_getresult answers at once (libpq's error
	 * result, or nothing), and no input will ever come. */
	QueueEvent(connid, Pg_Result_EventProc, nullptr);
	return;
    }
    if (PQtransactionStatus(connid->conn) == PQTRANS_ACTIVE &&
	CallbackCanCollect(connid)) {
	QueueEvent(connid, Pg_Result_EventProc, nullptr);
    }
}

/*
 * ---------------------------------------------------------------------
 * Event procedures
 * ---------------------------------------------------------------------
 */

/*
 * EvalListenScript --
 *
 *	Evaluates a listen script at global level with the process id (when
 *	registered with -pid) and a non-empty payload appended as words.  A
 *	script that is a list runs as the command of its words followed by
 *	the appended ones, which is what evaluating the list with those
 *	elements appended does; a script that is not a list cannot take them
 *	and runs as written, and so does a script with nothing to append.
 *
 * Results:
 *	The completion code of the script.
 *
 * Side effects:
 *	Whatever the script does.
 */
static int
EvalListenScript(Tcl_Interp *interp, PgListenEntry *entry,
		 const PGnotify *notify)
{
    ObjRef extra[2];
    int nExtra = 0;
    if (entry->usePid) {
	extra[nExtra++].reset(Tcl_NewIntObj(notify->be_pid));
    }
    if (notify->extra != nullptr && notify->extra[0] != '\0') {
	extra[nExtra++].reset(Tcl_NewStringObj(notify->extra, -1));
    }

    /* Holds the words even if the script replaces its own registration. */
    ObjRef script(entry->command);
    KavrelSize nWords;
    Tcl_Obj **words;
    if (nExtra == 0 || !script ||
	Tcl_ListObjGetElements(nullptr, script.get(), &nWords, &words) !=
	    TCL_OK) {
	ObjRef cmd(Tcl_NewStringObj(entry->script, -1));
	return Tcl_EvalObjEx(interp, cmd.get(),
			     TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
    }

    const int kSmall = 8;
    Tcl_Obj *small[kSmall];
    TclMemPtr<Tcl_Obj *> large;
    int objc = nWords + nExtra;
    Tcl_Obj **objv = small;
    if (objc > kSmall) {
	large.reset(static_cast<Tcl_Obj **>(ckalloc(sizeof(Tcl_Obj *) * objc)));
	objv = large.get();
    }
    for (int i = 0; i < nWords; i++) {
	objv[i] = words[i];
    }
    for (int i = 0; i < nExtra; i++) {
	objv[nWords + i] = extra[i].get();
    }
    return Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
}

/*
 * ReportScriptError --
 *	Turns a failed binding script into a background error of its
 *	interpreter, with the line that names the kind of script.
 */
static void
ReportScriptError(Tcl_Interp *interp, int code, const char *errorInfo)
{
    if (code != TCL_OK && !Tcl_InterpDeleted(interp)) {
	Tcl_AddErrorInfo(interp, errorInfo);
	Tcl_BackgroundError(interp);
    }
}

/*
 * Pg_Notify_EventProc --
 *
 *	Runs the scripts waiting for a notification or for the loss of the
 *	connection, in every interpreter bound to the connection, the most
 *	recently bound first.
 *
 * Results:
 *	0 when the event loop is not servicing file events or libpq is
 *	inside a call on the connection (the event stays queued), else 1.
 *
 * Side effects:
 *	Whatever the scripts do.  When a script closes the connection, no
 *	further script of this event runs.  The notification is given back.
 */
static int
Pg_Notify_EventProc(Tcl_Event *evPtr, int flags)
{
    if (!(flags & TCL_FILE_EVENTS)) {
	return 0;
    }
    PgNotifyEvent *ev = reinterpret_cast<PgNotifyEvent *>(evPtr);
    if (ev->connid != nullptr && PgInLibpqCall(ev->connid)) {
	return 0;		/* Run once the libpq call has returned. */
    }
    PgMemPtr<PGnotify> notify(ev->notify);
    ev->notify = nullptr;
    PgConnectionId *connid = ev->connid;
    if (connid == nullptr) {
	return 1;
    }
    Preserved keep(connid);

    PgNotifyBinding *next;
    for (PgNotifyBinding *b = connid->notifyBindings; b != nullptr; b = next) {
	next = b->next;
	Tcl_Interp *interp = b->interp;
	if (interp == nullptr || Tcl_InterpDeleted(interp)) {
	    continue;
	}
	/* Each run starts from the stored script, so a script may replace
	 * or remove the registration that started it. */
	if (notify) {
	    Tcl_HashEntry *e =
		Tcl_FindHashEntry(&b->listenTable, notify->relname);
	    if (e == nullptr) {
		continue;
	    }
	    PgListenEntry *entry =
		static_cast<PgListenEntry *>(Tcl_GetHashValue(e));
	    if (entry->script == nullptr) {
		continue;
	    }
	    Preserved keepInterp(interp);
	    ReportScriptError(interp,
			      EvalListenScript(interp, entry, notify.get()),
			      kListenErrorInfo);
	} else {
	    if (b->connLossScript == nullptr) {
		continue;
	    }
	    ObjRef cmd(Tcl_NewStringObj(b->connLossScript, -1));
	    Preserved keepInterp(interp);
	    ReportScriptError(interp,
			      Tcl_EvalObjEx(interp, cmd.get(),
					    TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT),
			      kConnLossErrorInfo);
	}
	/* Bindings are released only by the close: while the connection is
	 * open, the successor read before the script is still there (new
	 * bindings go to the head, out of this walk's reach). */
	if (connid->conn == nullptr) {
	    break;
	}
    }
    return 1;
}

/*
 * Pg_Result_EventProc --
 *
 *	Runs the pending result callback of a connection once.
 *
 * Results:
 *	0 when the event loop is not servicing file events or libpq is
 *	inside a call on the connection (the event stays queued), else 1.
 *
 * Side effects:
 *	The callback is taken off the record before it runs, so it may set a
 *	new one or run queries.  A callback whose interpreter has been
 *	deleted meanwhile is dropped without running.
 */
static int
Pg_Result_EventProc(Tcl_Event *evPtr, int flags)
{
    if (!(flags & TCL_FILE_EVENTS)) {
	return 0;
    }
    PgNotifyEvent *ev = reinterpret_cast<PgNotifyEvent *>(evPtr);
    PgConnectionId *connid = ev->connid;
    if (connid == nullptr) {
	return 1;
    }
    if (PgInLibpqCall(connid)) {
	return 0;		/* Run once the libpq call has returned. */
    }
    Preserved keep(connid);
    Tcl_Interp *interp;
    ObjRef cmd;
    if (!PgTakeResultCallback(connid, &interp, &cmd) ||
	Tcl_InterpDeleted(interp)) {
	return 1;
    }
    Preserved keepInterp(interp);
    if (Tcl_EvalObjEx(interp, cmd.get(), TCL_EVAL_GLOBAL) != TCL_OK &&
	!Tcl_InterpDeleted(interp)) {
	Tcl_BackgroundError(interp);
    }
    return 1;
}
