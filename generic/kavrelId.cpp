/*
 * kavrelId.cpp --
 *
 *	Connection handles and result handles.  A connection handle is the
 *	name of a Tcl channel of the type "pgsql" whose instance data is the
 *	connection record; Tcl's channel reference counting decides when the
 *	connection ends, and the channel's close procedure, the one teardown
 *	of a connection, releases every part of the record.  Results handed
 *	to scripts live in numbered slots of the record (kavrelSlots.cpp).
 *	This file sits above the parts: it calls their release steps, and
 *	nothing of a part calls back into it (the handle lookup only
 *	compares a channel's type with the one defined here).
 *
 *	A channel may move to another thread (the Thread package's
 *	thread::transfer, thread::detach and thread::attach).  What ties a
 *	connection to a thread (the interpreters' scripts, the file handler
 *	and queued events of the event source, a stream's event-loop
 *	procedures) is released in the old thread by the channel's
 *	thread-action procedure, and the new thread starts from an idle
 *	connection.  The libpq connection itself, the result slots and a
 *	COPY in progress are no thread's and move along.
 */

#include "kavrelInt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

int PgDelConnectionId(ClientData cData, Tcl_Interp *interp) noexcept;
[[maybe_unused]] int PgClose2Proc(ClientData cData, Tcl_Interp *interp,
				  int flags) noexcept;
void PgWatchProc(ClientData instanceData, int mask) noexcept;
void PgThreadActionProc(ClientData instanceData, int action) noexcept;
int PgGetHandleProc(ClientData instanceData, int direction,
		    ClientData *handlePtr) noexcept;

const char kMsgInvalidConnection[] = "Invalid connection handle";
const char kMsgPoorResult[] = "Poorly formated result handle";
const char kMsgInvalidResult[] = "Invalid result handle";

/*
 * Names of the process's connection records that are still open, in every
 * thread: a channel may move from one thread to another, and two open
 * connections never share a name.  A lost connection keeps its handle
 * until the script closes it, but libpq has already closed its socket, so
 * the next connection (in any thread) may get the same descriptor number
 * and with it the same "pgsql%d" name.  Such a newcomer gets a suffix.
 * The mutex is the extension's only lock: everything else of a connection
 * is used by the one thread that holds its channel.
 */
std::mutex liveHandleNamesLock;
std::unordered_set<std::string> liveHandleNames;

/*
 *----------------------------------------------------------------------
 *
 * choose_handle_name --
 *
 *	Writes "pgsql<socket>" into id, or "pgsql<socket>_<n>" while that
 *	name belongs to another open connection of the process.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Records the name as taken.
 *
 *----------------------------------------------------------------------
 */

void
choose_handle_name(char *id, size_t size, int socket)
{
    std::lock_guard<std::mutex> hold(liveHandleNamesLock);
    std::snprintf(id, size, "pgsql%d", socket);
    for (int n = 1; liveHandleNames.count(id) != 0; n++) {
	std::snprintf(id, size, "pgsql%d_%d", socket, n);
    }
    liveHandleNames.insert(id);
}

/* Gives a name back (the close). */
void
release_handle_name(const char *id)
{
    std::lock_guard<std::mutex> hold(liveHandleNamesLock);
    liveHandleNames.erase(id);
}

/*
 *----------------------------------------------------------------------
 *
 * FreeConnectionRecordProc --
 *
 *	Tcl_EventuallyFree's free procedure for the record.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Frees the record.
 *
 *----------------------------------------------------------------------
 */

void
FreeConnectionRecordProc(KavrelFreeArg record) noexcept
{
    KavrelFree(record);
}

/*
 *----------------------------------------------------------------------
 *
 * PgDelConnectionId --
 *
 *	The channel's close procedure, the one teardown of a connection.
 *	Tcl calls it when the channel's last registration goes
 *	(pg_disconnect, close, interpreter deletion, exit).  Each part of
 *	the record is released by its owner's step, in this order:
 *	    1. the result slots (every result handle becomes invalid);
 *	    2. the notices (command, interpreter watch, held notices);
 *	    3. the COPY state (a held row);
 *	    4. the streaming query (an asynchronous one stops, and its
 *	       reader of the socket goes);
 *	    5. the pipeline (one run from the event loop stops);
 *	    6. the event source (bindings, the watch, queued events);
 *	    7. the libpq connection: finished now, or by the outermost
 *	       libpq call when the close runs from a script inside one;
 *	    8. the result callback;
 *	and the record goes to Tcl_EventuallyFree, so that whoever holds it
 *	with Tcl_Preserve reads conn as NULL and stops.
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	See above.
 *
 *----------------------------------------------------------------------
 */

int
PgDelConnectionId(ClientData cData, Tcl_Interp *) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(cData);

    PgHandleLeaveThread(connid);
    PgReleaseResultSlots(&connid->slots);
    PgReleaseNotices(connid);
    PgReleaseCopy(connid);
    PgReleaseStream(connid);
    PgReleasePipeline(connid);
    PgReleaseEventSource(connid);

    /* A connection that moved here while in use was closed by the old
     * thread, whose command may still be unwinding: nothing of the libpq
     * side is touched then. */
    if (connid->conn != nullptr) {
	if (PgInLibpqCall(connid)) {
	    connid->deferredFinish = connid->conn;
	} else {
	    PQfinish(connid->conn);
	}
	connid->conn = nullptr;
    }
    connid->channel = nullptr;
    release_handle_name(connid->id);

    PgClearResultCallback(connid);
    Tcl_EventuallyFree(connid, FreeConnectionRecordProc);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * PgClose2Proc --
 *
 *	The two-step close procedure, for the Tcl versions that call only
 *	that one (see kavrelCompat.h).  A connection has no read or write
 *	side to close on its own: such a close is
 *	refused (Tcl asks for one during every close and takes the refusal
 *	as "nothing to do"); a close of both sides is PgDelConnectionId.
 *
 * Results:
 *	EINVAL for one side, else PgDelConnectionId's result.
 *
 * Side effects:
 *	Those of PgDelConnectionId when both sides close.
 *
 *----------------------------------------------------------------------
 */

int
PgClose2Proc(ClientData cData, Tcl_Interp *interp, int flags) noexcept
{
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) {
	return EINVAL;
    }
    return PgDelConnectionId(cData, interp);
}

/*
 *----------------------------------------------------------------------
 *
 * PgWatchProc, PgGetHandleProc --
 *
 *	Channel events are never delivered on the handle itself, and the
 *	channel exposes no operating-system handle.
 *
 * Results:
 *	PgGetHandleProc: TCL_ERROR.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

void
PgWatchProc(ClientData, int) noexcept
{}

int
PgGetHandleProc(ClientData, int, ClientData *) noexcept
{
    return TCL_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * PgThreadActionProc --
 *
 *	The channel's thread-action procedure.  When the channel leaves
 *	this thread (Tcl_CutChannel, run here, in the thread that held it),
 *	everything that ties the connection to this thread is released
 *	here: the notice command, the listen and loss scripts, the event
 *	source with its file handler and queued events, the result callback
 *	and an asynchronous stream.  The new thread then finds an idle
 *	connection of its own.
 *
 *	When a command of this thread is still using the connection (the
 *	move came from a script that a libpq call or a streaming query
 *	runs), that command would go on with the connection while the new
 *	thread uses it too.  The libpq connection is closed instead (by the
 *	outermost libpq call, when the move happened inside one), as a close
 *	from such a script would close it; the command ends with its
 *	"closed" failure, and in the new thread the handle can only be
 *	closed.
 *
 *	Either way the handle values of each thread learn where the record
 *	now lives (kavrelHandle.cpp).
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	See above.
 *
 *----------------------------------------------------------------------
 */

void
PgThreadActionProc(ClientData instanceData, int action) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(instanceData);
    if (action == TCL_CHANNEL_THREAD_INSERT) {
	PgHandleJoinThread(connid);
	return;
    }
    PgHandleLeaveThread(connid);
    if (connid->conn == nullptr) {
	return;
    }
    bool inUse = PgInLibpqCall(connid) || PgStreamInProgress(connid) ||
		 PgPipelineInProgress(connid);
    PgReleaseStream(connid);
    PgReleasePipeline(connid);
    PgReleaseNotices(connid);
    PgReleaseEventSource(connid);
    PgClearResultCallback(connid);
    if (inUse) {
	if (PgInLibpqCall(connid)) {
	    connid->deferredFinish = connid->conn;
	} else {
	    PQfinish(connid->conn);
	}
	connid->conn = nullptr;
	connid->movedBusy = 1;
    }
}

} // namespace

/*
 * The channel type.  Reading and writing carry COPY data; there is no
 * seeking, no option of its own and no channel event (the socket is
 * watched by the event source, never through this channel).
 */
const Tcl_ChannelType pgConnType = {
    "pgsql",				  /* typeName */
    KAVREL_CHANNEL_VERSION,		  /* version */
    KAVREL_CLOSE_PROC(PgDelConnectionId), /* closeProc */
    PgInputProc,			  /* inputProc */
    PgOutputProc,			  /* outputProc */
    nullptr,				  /* seekProc */
    nullptr,				  /* setOptionProc */
    nullptr,				  /* getOptionProc */
    PgWatchProc,			  /* watchProc */
    PgGetHandleProc,			  /* getHandleProc */
    KAVREL_CLOSE2_PROC(PgClose2Proc),	  /* close2Proc */
    nullptr,				  /* blockModeProc */
    nullptr,				  /* flushProc */
    nullptr,				  /* handlerProc */
    nullptr,				  /* wideSeekProc */
    PgThreadActionProc,			  /* threadActionProc */
    nullptr,				  /* truncateProc */
};

namespace {

/*
 *----------------------------------------------------------------------
 *
 * lookup_connection_part --
 *
 *	Resolves the part of a result handle before its first point.
 *
 * Results:
 *	The channel, or NULL when there is no point or no connection handle
 *	before it.  *dotPtr receives the point (or NULL).
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

Tcl_Channel
lookup_connection_part(Tcl_Interp *interp, const char *id, const char **dotPtr)
{
    const char *dot = std::strchr(id, '.');
    *dotPtr = dot;
    if (dot == nullptr) {
	return nullptr;
    }
    std::string connName(id, dot - id);
    Tcl_Channel chan = Tcl_GetChannel(interp, connName.c_str(), nullptr);
    if (chan == nullptr || Tcl_GetChannelType(chan) != &pgConnType) {
	return nullptr;
    }
    return chan;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgSetConnectionId --
 *
 *	Makes the record and the channel of an established connection.
 *
 * Results:
 *	None.  The interpreter result is the new handle name.
 *
 * Side effects:
 *	The channel is registered in the interpreter; from now on it owns
 *	the connection.
 *
 *----------------------------------------------------------------------
 */

void
PgSetConnectionId(Tcl_Interp *interp, PGconn *conn)
{
    PgConnectionId *connid =
	static_cast<PgConnectionId *>(KavrelAlloc(sizeof(PgConnectionId)));
    std::memset(connid, 0, sizeof(*connid));
    connid->conn = conn;
    PgInitResultSlots(&connid->slots);
    connid->copy.slot = -1;
    connid->events.socket = -1;
    connid->events.watch = -1;
    choose_handle_name(connid->id, sizeof(connid->id), PQsocket(conn));
    PgHandleJoinThread(connid);

    Tcl_Channel chan = Tcl_CreateChannel(&pgConnType, connid->id, connid,
					 TCL_READABLE | TCL_WRITABLE);
    connid->channel = chan;
    Tcl_SetChannelOption(interp, chan, "-buffering", "line");
    Tcl_SetChannelOption(interp, chan, "-encoding", "utf-8");
    /* COPY data is read as the server sends it: Tcl's default "auto"
     * input translation would turn a carriage return inside a CSV value
     * into a line feed. */
    Tcl_SetChannelOption(interp, chan, "-translation", "lf");
    Tcl_SetResult(interp, connid->id, TCL_VOLATILE);
    Tcl_RegisterChannel(interp, chan);
}

namespace {

/*
 *----------------------------------------------------------------------
 *
 * getresid --
 *
 *	Parses a result handle.
 *
 * Results:
 *	The slot number with *connid_p set, or -1 with a message (none when
 *	the text holds no point).
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
getresid(Tcl_Interp *interp, const char *id, PgConnectionId **connid_p)
{
    const char *dot;
    Tcl_Channel chan = lookup_connection_part(interp, id, &dot);
    if (dot == nullptr) {
	return -1;
    }
    if (chan == nullptr) {
	Tcl_SetResult(interp, (char *)kMsgInvalidConnection, TCL_STATIC);
	return -1;
    }
    int slot;
    if (Tcl_GetInt(interp, dot + 1, &slot) != TCL_OK) {
	Tcl_SetResult(interp, (char *)kMsgPoorResult, TCL_STATIC);
	return -1;
    }
    PgConnectionId *connid =
	static_cast<PgConnectionId *>(Tcl_GetChannelInstanceData(chan));
    if (PgSlotResult(connid, slot) == nullptr) {
	Tcl_SetResult(interp, (char *)kMsgInvalidResult, TCL_STATIC);
	return -1;
    }
    *connid_p = connid;
    return slot;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgLookupResult --
 *
 *	The result a handle value names, with its record and slot: what the
 *	value remembers when that still holds, else the lookup of its text,
 *	which the value then remembers.
 *
 * Results:
 *	The result, or NULL with getresid's message.
 *
 * Side effects:
 *	May set the interpreter result and obj's internal representation.
 *
 *----------------------------------------------------------------------
 */

PGresult *
PgLookupResult(Tcl_Interp *interp, Tcl_Obj *obj, PgConnectionId **connid_p,
	       int *slot_p)
{
    int slot;
    PgConnectionId *connid = PgHandleResult(interp, obj, &slot);
    if (connid == nullptr) {
	slot = getresid(interp, Tcl_GetString(obj), &connid);
	if (slot < 0) {
	    return nullptr;
	}
	PgHandleRememberResult(obj, connid, slot);
    }
    *connid_p = connid;
    *slot_p = slot;
    return connid->slots.results[slot];
}

/*
 *----------------------------------------------------------------------
 *
 * PgGetConnByResultId --
 *
 *	Sets the interpreter result to the connection handle of a result
 *	handle.  The slot part is not examined.
 *
 * Results:
 *	A Tcl completion code.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
PgGetConnByResultId(Tcl_Interp *interp, const char *resid_c)
{
    const char *dot;
    Tcl_Channel chan = lookup_connection_part(interp, resid_c, &dot);
    if (chan != nullptr) {
	Tcl_SetResult(interp, (char *)Tcl_GetChannelName(chan), TCL_VOLATILE);
	return TCL_OK;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, resid_c, " is not a valid connection\n", nullptr);
    PgSetErrorCode(interp, PgErr::HandleConnection,
		   Tcl_NewStringObj(resid_c, -1));
    return TCL_ERROR;
}
