/*
 * kavrelNotify.cpp --
 *
 *	The event source of a connection and the dispatch of its events.
 *	While some script waits for a connection (a listen script, a
 *	connection-loss script or a result callback), a file handler watches
 *	the connection's socket; what libpq reads there becomes Tcl events:
 *	one per notification, one when the connection is lost, and one when
 *	an asynchronous result can be collected.  The event procedures run
 *	the waiting scripts from the Tcl event loop.  The listen and
 *	connection-loss scripts are kept here too, in one binding per
 *	interpreter and connection.  The record's event-source state
 *	(PgEventSource) is read and written here only.
 *
 *	The source is the only owner of the watch and its file handler.  A
 *	streaming query reads the socket itself while it runs: it becomes
 *	the source's current reader, which gets the socket's readiness from
 *	the same handler, and the source reads again when it goes (or stops,
 *	when it ran only for the stream).
 *
 *	The socket belongs to libpq, which may close it inside any call.  The
 *	file handler therefore watches a duplicate of libpq's descriptor that
 *	the event source owns: it stays open for as long as the handler is
 *	installed, as a notifier that registers descriptors with the kernel
 *	(Tcl 9's epoll notifier) requires when the handler is deleted, and
 *	its number cannot be given out again meanwhile.  libpq's own number
 *	may be given to the next connection or file once libpq closed it; a
 *	per-thread table of which record watches which of libpq's
 *	descriptors lets a new watch retire a stale one.

 *
 *	The guard of a libpq call (PgLibpqCall) is defined here: its end,
 *	after libpq has returned, is where the source learns what the call
 *	did to the socket.
 */

#include "kavrelInt.h"

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

/*
 * PgListenEntry --
 *	One listen registration of one interpreter.  Plain struct,
 *	KavrelAlloc'd.
 */
// clang-format off
struct PgListenEntry {
    Tcl_Obj *script;		/* The script as given, one reference; a run
				 * parses it as a list once, when it first
				 * takes words. */
    char usePid;		/* Non-zero when registered with -pid. */
};
// clang-format on

/*
 * PgNotifyBinding --
 *	The scripts one interpreter bound to one connection.  Plain struct,
 *	KavrelAlloc'd, released when the connection closes.
 */
// clang-format off
struct PgNotifyBinding {
    PgNotifyBinding *next;
    Tcl_Interp *interp;		/* NULL once the interpreter is deleted. */
    Tcl_HashTable listenTable;	/* Key: notification name; value:
				 * PgListenEntry *, owned by the table. */
    Tcl_Obj *connLossScript;	/* One reference, or NULL. */
};
// clang-format on

/*
 * PgNotifyWalk --
 *	One walk of a connection's bindings by an event procedure, on its
 *	stack.  moved is set when the channel leaves the thread while the
 *	walk runs a script: the bindings are gone then, and the record
 *	belongs to another thread.
 */
// clang-format off
struct PgNotifyWalk {
    PgNotifyWalk *outer;	/* The walk this one runs inside, or NULL. */
    bool moved;
};
// clang-format on

/*
 * PgNotifyEvent --
 *	One queued event.  The header comes first so the record is a
 *	Tcl_Event.  Allocated with ckalloc; Tcl frees it after its procedure
 *	returned 1, or when a filter removes it.
 */
// clang-format off
struct PgNotifyEvent {
    Tcl_Event header;
    PGnotify *notify;		/* Owned (PQfreemem), NULL for connection
				 * loss and result-ready events. */
    PgConnectionId *connid;
};
// clang-format on

namespace {

int Pg_Notify_EventProc(Tcl_Event *evPtr, int flags) noexcept;
int Pg_Result_EventProc(Tcl_Event *evPtr, int flags) noexcept;
void Pg_Notify_FileHandler(ClientData clientData, int mask) noexcept;
void PgNotifyInterpDelete(ClientData clientData, Tcl_Interp *interp) noexcept;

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
// clang-format off
struct WatchTable {
    int initialized;
    Tcl_HashTable owners;	/* One-word keys (the descriptor). */
};
// clang-format on

Tcl_ThreadDataKey watchTableKey;

/*
 *----------------------------------------------------------------------
 *
 * DeleteWatchTableProc --
 *
 *	Thread exit handler: releases the thread's table.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Frees the table.
 *
 *----------------------------------------------------------------------
 */

void
DeleteWatchTableProc(ClientData clientData) noexcept
{
    WatchTable *table = static_cast<WatchTable *>(clientData);
    if (table->initialized) {
	Tcl_DeleteHashTable(&table->owners);
	table->initialized = 0;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * get_watch_table --
 *
 *	Returns this thread's table, making it on first use.
 *
 * Results:
 *	The table.
 *
 * Side effects:
 *	May register a thread exit handler.
 *
 *----------------------------------------------------------------------
 */

WatchTable *
get_watch_table()
{
    WatchTable *table = static_cast<WatchTable *>(
	Tcl_GetThreadData(&watchTableKey, sizeof(WatchTable)));
    if (!table->initialized) {
	Tcl_InitHashTable(&table->owners, TCL_ONE_WORD_KEYS);
	table->initialized = 1;
	Tcl_CreateThreadExitHandler(DeleteWatchTableProc, table);
    }
    return table;
}

inline void *
fd_key(int fd)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}

/*
 * ---------------------------------------------------------------------
 * Bindings
 * ---------------------------------------------------------------------
 */

/*
 * new_script --
 *	A stored script (see PgRunScript) holding the text a command gave:
 *	the value is made once, and each event runs it as it is.
 */
Tcl_Obj *
new_script(const char *text)
{
    Tcl_Obj *script = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(script);
    return script;
}

/*
 *----------------------------------------------------------------------
 *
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
 *
 *----------------------------------------------------------------------
 */

PgNotifyBinding *
Pg_get_notifies(Tcl_Interp *interp, PgConnectionId *connid)
{
    for (PgNotifyBinding *b = connid->events.bindings; b != nullptr;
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
    b->next = connid->events.bindings;
    connid->events.bindings = b;
    PgWatchInterp(connid, interp, PgNotifyInterpDelete);
    return b;
}

/*
 *----------------------------------------------------------------------
 *
 * PgNotifyInterpDelete --
 *
 *	Interpreter-deletion callback of the bindings of a connection: the
 *	interpreter's binding stays on the connection until it closes, but
 *	no longer names an interpreter, and every walk of the list skips it.
 *	The watch is on the record, not on the binding: Tcl may run this
 *	after the close freed the bindings (see PgWatchInterp), and then
 *	finds no binding to clear.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Clears the binding's interpreter; releases the record.
 *
 *----------------------------------------------------------------------
 */

void
PgNotifyInterpDelete(ClientData clientData, Tcl_Interp *interp) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    for (PgNotifyBinding *b = connid->events.bindings; b != nullptr;
	 b = b->next) {
	if (b->interp == interp) {
	    b->interp = nullptr;
	}
    }
    Tcl_Release(connid);
}

/*
 *----------------------------------------------------------------------
 *
 * new_listen_entry, free_listen_entry --
 *
 *	Make a listen entry holding the script; free one.
 *
 * Results:
 *	new_listen_entry: the entry.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

PgListenEntry *
new_listen_entry(const char *script, bool usePid)
{
    PgListenEntry *entry =
	static_cast<PgListenEntry *>(KavrelAlloc(sizeof(PgListenEntry)));
    entry->script = new_script(script);
    entry->usePid = usePid ? 1 : 0;
    return entry;
}

void
free_listen_entry(PgListenEntry *entry)
{
    Tcl_DecrRefCount(entry->script);
    KavrelFree(entry);
}

/*
 *----------------------------------------------------------------------
 *
 * free_bindings --
 *
 *	Releases every binding of a connection with its listen entries and
 *	scripts.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The list is empty; deletion callbacks are cancelled.
 *
 *----------------------------------------------------------------------
 */

void
free_bindings(PgConnectionId *connid)
{
    PgEventSource *events = &connid->events;
    while (events->bindings != nullptr) {
	PgNotifyBinding *b = events->bindings;
	events->bindings = b->next;

	Tcl_HashSearch search;
	for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&b->listenTable, &search);
	     e != nullptr; e = Tcl_NextHashEntry(&search)) {
	    free_listen_entry(
		static_cast<PgListenEntry *>(Tcl_GetHashValue(e)));
	}
	Tcl_DeleteHashTable(&b->listenTable);
	if (b->connLossScript != nullptr) {
	    Tcl_DecrRefCount(b->connLossScript);
	}
	if (b->interp != nullptr) {
	    PgUnwatchInterp(connid, b->interp, PgNotifyInterpDelete);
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
 *----------------------------------------------------------------------
 *
 * queue_event --
 *
 *	Queues one event of a connection at the tail of the event queue.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The event owns notify.
 *
 *----------------------------------------------------------------------
 */

void
queue_event(PgConnectionId *connid, Tcl_EventProc *proc, PGnotify *notify)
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
 *----------------------------------------------------------------------
 *
 * NotifyEventDeleteProc --
 *
 *	Event filter used when a connection is lost: removes the queued
 *	notification events of the connection.  Its connection-loss event
 *	and result-ready events stay.
 *
 * Results:
 *	1 for an event to remove (its notification is given back first),
 *	else 0.
 *
 * Side effects:
 *	Frees the notification.
 *
 *----------------------------------------------------------------------
 */

int
NotifyEventDeleteProc(Tcl_Event *evPtr, ClientData clientData) noexcept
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
 *----------------------------------------------------------------------
 *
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
 *
 * Side effects:
 *	Frees the notification.
 *
 *----------------------------------------------------------------------
 */

int
AllNotifyEventDeleteProc(Tcl_Event *evPtr, ClientData clientData) noexcept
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

/*
 *----------------------------------------------------------------------
 *
 * callback_can_collect --
 *
 *	Tells whether a result callback waits and libpq can hand over the
 *	next result without waiting (PQisBusy is 0; also when no query is in
 *	progress).
 *
 * Results:
 *	true or false; false as well when the connection was closed by a
 *	notice command that PQisBusy ran, and while libpq is inside another
 *	call on the connection.
 *
 * Side effects:
 *	May run notice commands.
 *
 *----------------------------------------------------------------------
 */

bool
callback_can_collect(PgConnectionId *connid)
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
 *----------------------------------------------------------------------
 *
 * unwatch, stop_event_source --
 *
 *	Stop watching the socket; stop_event_source also removes queued
 *	events of the connection: its notification events when allEvents is
 *	false (a connection loss), all of its events when true (the close).
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The file handler is deleted and the duplicate descriptor closed;
 *	libpq's own descriptor is left to libpq.
 *
 *----------------------------------------------------------------------
 */

void
unwatch(PgConnectionId *connid)
{
    PgEventSource &events = connid->events;
    if (!events.running) {
	return;
    }
    WatchTable *table = static_cast<WatchTable *>(
	Tcl_GetThreadData(&watchTableKey, sizeof(WatchTable)));
    /* Unless the thread is exiting and its table is gone (exit handlers
     * run before Tcl closes the remaining channels). */
    if (table->initialized) {
	Tcl_HashEntry *e =
	    Tcl_FindHashEntry(&table->owners, fd_key(events.socket));
	if (e != nullptr && Tcl_GetHashValue(e) == connid) {
	    Tcl_DeleteHashEntry(e);
	}
    }
    Tcl_DeleteFileHandler(events.watch);
    close(events.watch);
    events.watch = -1;
    events.socket = -1;
    events.running = 0;
    events.suspended = 0;
    events.forReader = 0;
}

void
stop_event_source(PgConnectionId *connid, bool allEvents)
{
    unwatch(connid);
    Tcl_DeleteEvents(
	allEvents ? AllNotifyEventDeleteProc : NotifyEventDeleteProc, connid);
}

/*
 * install_handler --
 *	Puts the file handler on the watch for what the current reader of
 *	the socket waits for: the source itself (readable), or a streaming
 *	query (its mask; none takes the handler off).
 */
void
install_handler(PgConnectionId *connid)
{
    PgEventSource &events = connid->events;
    if (!events.running || events.suspended) {
	return;
    }
    int mask = events.reader != nullptr ? events.readerMask : TCL_READABLE;
    if (mask == 0) {
	Tcl_DeleteFileHandler(events.watch);
    } else {
	Tcl_CreateFileHandler(events.watch, mask, Pg_Notify_FileHandler,
			      connid);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * report_loss --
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
 *
 *----------------------------------------------------------------------
 */

void
report_loss(PgConnectionId *connid)
{
    if (connid->events.running) {
	if (PgResultCallbackPending(connid)) {
	    queue_event(connid, Pg_Result_EventProc, nullptr);
	}
	queue_event(connid, Pg_Notify_EventProc, nullptr);
    }
    stop_event_source(connid, false);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_Notify_FileHandler --
 *
 *	Handler of a watched socket: lets libpq read its input, queues the
 *	notifications, and queues a result-ready event when a result
 *	callback waits and a result can be collected without waiting.  While
 *	a streaming query reads the socket, it gets the readiness instead.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	A failed read, or a descriptor that is no longer the connection's
 *	socket, is reported as the connection's loss.
 *
 *----------------------------------------------------------------------
 */

void
Pg_Notify_FileHandler(ClientData clientData, int mask) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    Preserved keep(connid);
    if (connid->conn == nullptr) {
	return;
    }
    if (connid->events.reader != nullptr) {
	connid->events.reader(connid->events.readerData, mask);
	return;
    }
    if (PQsocket(connid->conn) != connid->events.socket) {
	report_loss(connid);
	return;
    }
    if (PgInLibpqCall(connid)) {
	/* The event loop runs from a notice command, inside a libpq call on
	 * this connection: that call reads the input.  The handler leaves
	 * the socket until the call returns, or the notifier would call it
	 * again and again for the same unread input. */
	Tcl_DeleteFileHandler(connid->events.watch);
	connid->events.suspended = 1;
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
	report_loss(connid);
	return;
    }
    PgNotifyTransferEvents(connid);
    if (callback_can_collect(connid)) {
	queue_event(connid, Pg_Result_EventProc, nullptr);
    }
}

/*
 * ---------------------------------------------------------------------
 * Event procedures
 * ---------------------------------------------------------------------
 */

/*
 *----------------------------------------------------------------------
 *
 * run_listen_script --
 *
 *	Runs a listen script with the process id (when registered with
 *	-pid) and a non-empty payload appended as words.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Whatever the script does; a failure is a background error.
 *
 *----------------------------------------------------------------------
 */

void
run_listen_script(Tcl_Interp *interp, const PgListenEntry *entry,
		  const PGnotify *notify)
{
    Tcl_Obj *words[2];
    KavrelSize n = 0;
    if (entry->usePid) {
	words[n++] = Tcl_NewIntObj(notify->be_pid);
    }
    if (notify->extra != nullptr && notify->extra[0] != '\0') {
	words[n++] = PgNewText(notify->extra);
    }
    (void)PgRunScript(interp, PgScriptKind::Listen, entry->script, n, words);
}

/*
 *----------------------------------------------------------------------
 *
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
 *
 *----------------------------------------------------------------------
 */

int
Pg_Notify_EventProc(Tcl_Event *evPtr, int flags) noexcept
{
    if (!(flags & TCL_FILE_EVENTS)) {
	return 0;
    }
    PgNotifyEvent *ev = reinterpret_cast<PgNotifyEvent *>(evPtr);
    if (PgInLibpqCall(ev->connid)) {
	return 0; /* Run once the libpq call has returned. */
    }
    PgMemPtr<PGnotify> notify(ev->notify);
    ev->notify = nullptr;
    PgConnectionId *connid = ev->connid;
    Preserved keep(connid);
    PgNotifyWalk walk = {connid->events.walks, false};
    connid->events.walks = &walk;

    PgNotifyBinding *next;
    for (PgNotifyBinding *b = connid->events.bindings; b != nullptr; b = next) {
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
	    run_listen_script(interp,
			      static_cast<PgListenEntry *>(Tcl_GetHashValue(e)),
			      notify.get());
	} else {
	    if (b->connLossScript == nullptr) {
		continue;
	    }
	    (void)PgRunScript(interp, PgScriptKind::ConnectionLoss,
			      b->connLossScript);
	}
	/* Bindings are released only by the close and by a move to another
	 * thread: while the connection is open here, the successor read
	 * before the script is still there (new bindings go to the head,
	 * out of this walk's reach).  After a move the record is another
	 * thread's: not even conn is read. */
	if (walk.moved) {
	    return 1;
	}
	if (connid->conn == nullptr) {
	    break;
	}
    }
    connid->events.walks = walk.outer;
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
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
 *	deleted meanwhile was dropped and does not run.
 *
 *----------------------------------------------------------------------
 */

int
Pg_Result_EventProc(Tcl_Event *evPtr, int flags) noexcept
{
    if (!(flags & TCL_FILE_EVENTS)) {
	return 0;
    }
    PgConnectionId *connid = reinterpret_cast<PgNotifyEvent *>(evPtr)->connid;
    if (PgInLibpqCall(connid)) {
	return 0; /* Run once the libpq call has returned. */
    }
    Preserved keep(connid);
    PgRunResultCallback(connid);
    return 1;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgStartNotifyEventSource --
 *
 *	Starts watching the connection's socket for input.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	A file handler is installed on a duplicate of the socket's
 *	descriptor, unless the source runs already, the connection has no
 *	socket or no descriptor is left for the duplicate.  A record that
 *	still claims the same descriptor has lost its own socket (libpq
 *	closed it and the number was given out again): that is its
 *	connection loss, reported before the new watch is installed.
 *
 *----------------------------------------------------------------------
 */

void
PgStartNotifyEventSource(PgConnectionId *connid)
{
    PgEventSource &events = connid->events;
    if (events.running) {
	events.forReader = 0; /* Wanted for its own sake now. */
	return;
    }
    if (connid->conn == nullptr) {
	return;
    }
    int fd = PQsocket(connid->conn);
    if (fd < 0) {
	return;
    }
    int watch = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (watch < 0) {
	return;
    }
    WatchTable *table = get_watch_table();
    Tcl_HashEntry *e = Tcl_FindHashEntry(&table->owners, fd_key(fd));
    if (e != nullptr) {
	/* Stops the stale watch, which removes its claim. */
	report_loss(static_cast<PgConnectionId *>(Tcl_GetHashValue(e)));
    }
    int isNew;
    e = Tcl_CreateHashEntry(&table->owners, fd_key(fd), &isNew);
    Tcl_SetHashValue(e, connid);
    events.socket = fd;
    events.watch = watch;
    events.running = 1;
    install_handler(connid);
}

namespace {

/*
 *----------------------------------------------------------------------
 *
 * PgAfterLibpqCall --
 *
 *	Run by the outermost PgLibpqCall of a connection that is still open:
 *	when libpq gave up the socket during the call, its number may be
 *	handed out again at once, so the watch stops now (this is the
 *	connection's loss), whatever command made the call; otherwise a file
 *	handler suspended during the call goes back on the socket.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May report the loss or reinstall the handler.
 *
 *----------------------------------------------------------------------
 */

void
PgAfterLibpqCall(PgConnectionId *connid)
{
    PgEventSource &events = connid->events;
    if (events.running && PQsocket(connid->conn) < 0) {
	report_loss(connid);
	return;
    }
    if (events.suspended) {
	events.suspended = 0;
	install_handler(connid);
    }
}

/* Queues an event for each notification libpq has collected, in its
 * order, inside a guarded call; a script that closes the connection from
 * PQnotifies (a notice command) ends it. */
void
queue_notifications(PgConnectionId *connid) noexcept
{
    for (;;) {
	PgMemPtr<PGnotify> notify(PQnotifies(connid->conn));
	if (connid->conn == nullptr) {
	    return;
	}
	if (!notify) {
	    return;
	}
	queue_event(connid, Pg_Notify_EventProc, notify.release());
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgLibpqCall::PgLibpqCall, PgLibpqCall::~PgLibpqCall --
 *
 *	See kavrelRecord.h.  The record stays allocated while a guard lives; a
 *	close that happened inside the call leaves PQfinish to the outermost
 *	guard, which runs after libpq has returned and then tells the event
 *	source what the call found.  A guard taken while notices are held
 *	only counts the call: Tcl_Preserve takes a mutex and searches a
 *	list, too much for the output procedure that runs once per line.
 *
 *----------------------------------------------------------------------
 */

PgLibpqCall::PgLibpqCall(PgConnectionId *connid) noexcept
    : connid_(connid), preserved_(true)
{
    Tcl_Preserve(connid_);
    connid_->libpqDepth++;
}

PgLibpqCall::PgLibpqCall(PgConnectionId *connid, const PgHoldNotices &) noexcept
    : connid_(connid), preserved_(false)
{
    connid_->libpqDepth++;
}

PgLibpqCall::~PgLibpqCall()
{
    if (--connid_->libpqDepth == 0) {
	if (connid_->deferredFinish != nullptr) {
	    PGconn *conn = connid_->deferredFinish;
	    connid_->deferredFinish = nullptr;
	    PQfinish(conn);
	} else if (connid_->conn != nullptr) {
	    PgAfterLibpqCall(connid_);
	}
    }
    if (preserved_) {
	Tcl_Release(connid_);
    }
}

/*
 *----------------------------------------------------------------------
 *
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
 *
 *----------------------------------------------------------------------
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
	queue_notifications(connid);
    }
    if (connid->conn != nullptr && PQsocket(connid->conn) < 0) {
	report_loss(connid);
    }
}

/* The same from inside a guarded call (the command frame's): that guard
 * already holds the record and finishes a close that happens meanwhile,
 * so neither is done again for each statement. */
void
PgNotifyTransferEvents(PgConnectionId *connid, const PgLibpqCall &)
{
    if (connid->conn == nullptr) {
	return;
    }
    queue_notifications(connid);
    if (connid->conn != nullptr && PQsocket(connid->conn) < 0) {
	report_loss(connid);
    }
}

/*
 *----------------------------------------------------------------------
 *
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
 *
 *----------------------------------------------------------------------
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
	queue_event(connid, Pg_Result_EventProc, nullptr);
	return;
    }
    if (PQtransactionStatus(connid->conn) == PQTRANS_ACTIVE &&
	callback_can_collect(connid)) {
	queue_event(connid, Pg_Result_EventProc, nullptr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PgReleaseEventSource --
 *
 *	Close-procedure and thread-action step: releases every binding of
 *	the connection with its scripts, stops watching the socket and
 *	removes every queued event of the connection (from this thread's
 *	queue: events are queued only in the thread that watches).  Walks
 *	in progress are told to stop.  A second call does nothing.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Deletion callbacks of the bindings are cancelled.
 *
 *----------------------------------------------------------------------
 */

void
PgReleaseEventSource(PgConnectionId *connid)
{
    for (PgNotifyWalk *w = connid->events.walks; w != nullptr; w = w->outer) {
	w->moved = true;
    }
    connid->events.walks = nullptr;
    free_bindings(connid);
    connid->events.reader = nullptr;
    stop_event_source(connid, true);
}

/*
 *----------------------------------------------------------------------
 *
 * PgNotifyAttachReader, PgNotifyWatchReader, PgNotifyDetachReader --
 *
 *	A streaming query as the current reader of the socket (see
 *	kavrelParts.h).  The source stays the only owner of the watch and its
 *	file handler: the reader only says what it waits for.
 *
 * Results:
 *	PgNotifyWatchReader: whether the source watches the connection's
 *	socket for the reader (always true for a mask of 0).
 *
 * Side effects:
 *	Attach starts the source when it is not running; detach stops a
 *	source that ran only for the reader (the events already queued
 *	stay).
 *
 *----------------------------------------------------------------------
 */

void
PgNotifyAttachReader(PgConnectionId *connid, Tcl_FileProc *proc,
		     ClientData clientData)
{
    PgEventSource &events = connid->events;
    bool started = !events.running;
    PgStartNotifyEventSource(connid);
    events.forReader = started && events.running;
    events.reader = proc;
    events.readerData = clientData;
    events.readerMask = 0;
    install_handler(connid);
}

bool
PgNotifyWatchReader(PgConnectionId *connid, int mask)
{
    PgEventSource &events = connid->events;
    bool watched = mask == 0 || (events.running && connid->conn != nullptr &&
				 PQsocket(connid->conn) == events.socket);
    events.readerMask = watched ? mask : 0;
    install_handler(connid);
    return watched;
}

void
PgNotifyDetachReader(PgConnectionId *connid)
{
    PgEventSource &events = connid->events;
    events.reader = nullptr;
    events.readerData = nullptr;
    events.readerMask = 0;
    if (events.forReader) {
	unwatch(connid);
    } else {
	install_handler(connid);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PgAnyoneListens --
 *
 *	Whether a binding with a live interpreter has a listen script for a
 *	notification name.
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
PgAnyoneListens(PgConnectionId *connid, const char *key)
{
    for (PgNotifyBinding *b = connid->events.bindings; b != nullptr;
	 b = b->next) {
	if (b->interp != nullptr &&
	    Tcl_FindHashEntry(&b->listenTable, key) != nullptr) {
	    return true;
	}
    }
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * PgAddListener, PgTakeBackListener, PgRemoveListener --
 *
 *	The listen scripts of the calling interpreter: add or replace the
 *	script for a notification name (and start watching the socket);
 *	take back a registration that PgAddListener made (unless a script
 *	run meanwhile replaced it: token is the entry it returned); remove
 *	the script for a name.
 *
 * Results:
 *	PgAddListener: a token for PgTakeBackListener.  PgRemoveListener:
 *	false when the interpreter had no script for the name.
 *
 * Side effects:
 *	Make the interpreter's binding when it has none.
 *
 *----------------------------------------------------------------------
 */

void *
PgAddListener(Tcl_Interp *interp, PgConnectionId *connid, const char *key,
	      const char *script, bool usePid)
{
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(&binding->listenTable, key, &isNew);
    if (!isNew) {
	free_listen_entry(static_cast<PgListenEntry *>(Tcl_GetHashValue(e)));
    }
    PgListenEntry *entry = new_listen_entry(script, usePid);
    Tcl_SetHashValue(e, entry);
    PgStartNotifyEventSource(connid);
    return entry;
}

void
PgTakeBackListener(Tcl_Interp *interp, PgConnectionId *connid, const char *key,
		   void *token)
{
    if (connid->conn == nullptr) {
	return;
    }
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    Tcl_HashEntry *e = Tcl_FindHashEntry(&binding->listenTable, key);
    if (e != nullptr && Tcl_GetHashValue(e) == token) {
	free_listen_entry(static_cast<PgListenEntry *>(token));
	Tcl_DeleteHashEntry(e);
    }
}

bool
PgRemoveListener(Tcl_Interp *interp, PgConnectionId *connid, const char *key)
{
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    Tcl_HashEntry *e = Tcl_FindHashEntry(&binding->listenTable, key);
    if (e == nullptr) {
	return false;
    }
    free_listen_entry(static_cast<PgListenEntry *>(Tcl_GetHashValue(e)));
    Tcl_DeleteHashEntry(e);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * PgSetLossScript --
 *
 *	Sets the calling interpreter's connection-loss script, or removes it
 *	(script NULL).  Setting one starts watching the socket.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Makes the interpreter's binding when it has none.
 *
 *----------------------------------------------------------------------
 */

void
PgSetLossScript(Tcl_Interp *interp, PgConnectionId *connid, const char *script)
{
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    /* A loss script running now holds its own reference. */
    ObjRef old = ObjRef::adopt(binding->connLossScript);
    binding->connLossScript = nullptr;
    if (script != nullptr) {
	binding->connLossScript = new_script(script);
	PgStartNotifyEventSource(connid);
    }
}
