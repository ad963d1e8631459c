/*
 * kavrelId.cpp --
 *
 *	Connection handles and result handles.  A connection handle is the
 *	name of a Tcl channel of the type "pgsql" whose instance data is the
 *	connection record; Tcl's channel reference counting decides when the
 *	connection ends, and the channel's close procedure tears it down.
 *	Results handed to scripts live in numbered slots of the record.
 */

#include "kavrelInt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

/*
 * The channel type.  Reading and writing carry COPY data; there is no
 * seeking, no option of its own and no channel event (the socket is
 * watched by the event source, never through this channel).
 */
const Tcl_ChannelType Pg_ConnType = {
    "pgsql",			/* typeName */
    KAVREL_CHANNEL_VERSION,	/* version */
    PgDelConnectionId,		/* closeProc */
    PgInputProc,		/* inputProc */
    PgOutputProc,		/* outputProc */
    nullptr,			/* seekProc */
    nullptr,			/* setOptionProc */
    nullptr,			/* getOptionProc */
    PgWatchProc,		/* watchProc */
    PgGetHandleProc,		/* getHandleProc */
    nullptr,			/* close2Proc */
    nullptr,			/* blockModeProc */
    nullptr,			/* flushProc */
    nullptr,			/* handlerProc */
    nullptr,			/* wideSeekProc */
    nullptr,			/* threadActionProc */
    nullptr,			/* truncateProc */
};

static const int kInitialSlots = 16;
static const int kSlotHardMax = 128;

static const char kMsgCopyBusy[] =
    "Operation not allowed while COPY is in progress";
static const char kMsgCallbackBusy[] =
    "Operation not allowed while waiting for callback";

/*
 * PgLibpqCall --
 *
 *	See kavrelInt.h.  The record stays allocated while a guard lives, and
 *	a close that happened inside the call leaves PQfinish to the
 *	outermost guard, which runs after libpq has returned.
 */
PgLibpqCall::PgLibpqCall(PgConnectionId *connid) noexcept : connid_(connid)
{
    Tcl_Preserve(connid_);
    connid_->libpqDepth++;
}

PgLibpqCall::~PgLibpqCall()
{
    if (--connid_->libpqDepth == 0) {
	if (connid_->deferredFinish != nullptr) {
	    PGconn *conn = connid_->deferredFinish;
	    connid_->deferredFinish = nullptr;
	    PQfinish(conn);
	} else if (connid_->conn != nullptr && connid_->notifierRunning &&
		   PQsocket(connid_->conn) < 0) {
	    /* libpq gave up the socket during this call: its number may be
	     * handed out again at once, so stop watching it now (this is
	     * the connection's loss), whatever command made the call. */
	    PgConnLossTransferEvents(connid_);
	} else if (connid_->conn != nullptr) {
	    PgResumeNotifyEventSource(connid_);
	}
    }
    Tcl_Release(connid_);
}

/*
 * PgRefuseNestedCall --
 *
 *	The refusal every command makes before it starts a libpq call on a
 *	connection whose libpq is already inside a call (the command runs
 *	from a notice command), or that a streaming query owns.
 *
 * Results:
 *	true, with PG_MSG_CALL_IN_PROGRESS or PG_MSG_STREAM_IN_PROGRESS as
 *	the result, when the command must fail; else false.
 */
bool
PgRefuseNestedCall(Tcl_Interp *interp, const PgConnectionId *connid)
{
    if (PgInLibpqCall(connid)) {
	Tcl_SetResult(interp, (char *)PG_MSG_CALL_IN_PROGRESS, TCL_STATIC);
	return true;
    }
    if (connid->stream != nullptr) {
	Tcl_SetResult(interp, (char *)PG_MSG_STREAM_IN_PROGRESS, TCL_STATIC);
	return true;
    }
    return false;
}

/*
 * Names of this thread's connection records that are still open.  A lost
 * connection keeps its handle until the script closes it, but libpq has
 * already closed its socket, so the next connection may get the same
 * descriptor number and with it the same "pgsql%d" name; Tcl refuses two
 * channels of one name in an interpreter.  Such a newcomer gets a suffix.
 */
static thread_local std::unordered_set<std::string> liveHandleNames;

/*
 * ChooseHandleName --
 *	Writes "pgsql<socket>" into id, or "pgsql<socket>_<n>" while that
 *	name belongs to another open connection of this thread.
 */
static void
ChooseHandleName(char *id, size_t size, int socket)
{
    std::snprintf(id, size, "pgsql%d", socket);
    for (int n = 1; liveHandleNames.count(id) != 0; n++) {
	std::snprintf(id, size, "pgsql%d_%d", socket, n);
    }
    liveHandleNames.insert(id);
}

/*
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
 */
void
PgSetConnectionId(Tcl_Interp *interp, PGconn *conn)
{
    PgConnectionId *connid =
	static_cast<PgConnectionId *>(KavrelAlloc(sizeof(PgConnectionId)));
    std::memset(connid, 0, sizeof(*connid));
    connid->conn = conn;
    connid->slotCount = kInitialSlots;
    connid->slotHardMax = kSlotHardMax;
    connid->lastSlot = -1;
    connid->copySlot = -1;
    connid->resultSlots = static_cast<PGresult **>(
	KavrelAlloc(sizeof(PGresult *) * kInitialSlots));
    for (int i = 0; i < kInitialSlots; i++) {
	connid->resultSlots[i] = nullptr;
    }
    connid->notifierSocket = -1;
    connid->copyAtLineStart = 1;
    ChooseHandleName(connid->id, sizeof(connid->id), PQsocket(conn));

    Tcl_Channel chan = Tcl_CreateChannel(&Pg_ConnType, connid->id, connid,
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

/*
 * PgGetConnectionId --
 *
 *	Looks up a connection handle in the interpreter's channel table.
 *
 * Results:
 *	The libpq connection, or NULL with the lookup message as the
 *	interpreter result.  *connid_p (when given) receives the record or
 *	NULL.
 */
PGconn *
PgGetConnectionId(Tcl_Interp *interp, const char *id,
		  PgConnectionId **connid_p)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, id, nullptr);
    if (chan != nullptr && Tcl_GetChannelType(chan) == &Pg_ConnType) {
	PgConnectionId *connid =
	    static_cast<PgConnectionId *>(Tcl_GetChannelInstanceData(chan));
	if (connid_p != nullptr) {
	    *connid_p = connid;
	}
	return connid->conn;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, id, " is not a valid postgresql connection",
		     nullptr);
    if (connid_p != nullptr) {
	*connid_p = nullptr;
    }
    return nullptr;
}

/*
 * FreeResultSlots --
 *	Frees every result still held and the slot array itself.
 */
static void
FreeResultSlots(PgConnectionId *connid)
{
    for (int i = 0; i < connid->slotCount; i++) {
	if (connid->resultSlots[i] != nullptr) {
	    PQclear(connid->resultSlots[i]);
	}
    }
    KavrelFree(connid->resultSlots);
    connid->resultSlots = nullptr;
    connid->slotCount = 0;
    connid->lastSlot = -1;
    connid->copySlot = -1;
    connid->copyActive = 0;
}

/*
 * FreeConnectionRecord --
 *	Tcl_EventuallyFree's free procedure for the record.
 */
static void
FreeConnectionRecord(char *record)
{
    KavrelFree(record);
}

/*
 * PgDelConnectionId --
 *
 *	The channel's close procedure: frees everything the record owns and
 *	finishes the libpq connection.  Tcl calls it when the channel's last
 *	registration goes (pg_disconnect, close, interpreter deletion, exit).
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	Every result handle of the connection becomes invalid; queued events
 *	of the connection are discarded; the record is handed to
 *	Tcl_EventuallyFree.  When the close runs from a script that libpq
 *	called (a notice command), PQfinish waits for that libpq call to
 *	return.
 */
int
PgDelConnectionId(ClientData cData, Tcl_Interp *interp)
{
    (void)interp;
    PgConnectionId *connid = static_cast<PgConnectionId *>(cData);

    FreeResultSlots(connid);
    PgClearNoticeHandler(connid);
    if (connid->copyBuffer != nullptr) {
	PQfreemem(connid->copyBuffer);
	connid->copyBuffer = nullptr;
    }
    PgFreeNotifyBindings(connid);
    PgStopNotifyEventSource(connid, true);

    if (connid->libpqDepth > 0) {
	connid->deferredFinish = connid->conn;
    } else {
	PQfinish(connid->conn);
    }
    connid->conn = nullptr;
    connid->channel = nullptr;
    liveHandleNames.erase(connid->id);

    PgClearResultCallback(connid);
    Tcl_EventuallyFree(connid, FreeConnectionRecord);
    return 0;
}

/*
 * PgWatchProc --
 *	Channel events are never delivered on the handle itself.
 */
void
PgWatchProc(ClientData instanceData, int mask)
{
    (void)instanceData;
    (void)mask;
}

/*
 * PgGetHandleProc --
 *	The channel exposes no operating-system handle.
 */
int
PgGetHandleProc(ClientData instanceData, int direction, ClientData *handlePtr)
{
    (void)instanceData;
    (void)direction;
    (void)handlePtr;
    return TCL_ERROR;
}

/*
 * PgQueryOK --
 *
 *	The busy guard of the commands that send SQL.
 *
 * Results:
 *	1 when the command may go on; 0 with the reason as the result.
 */
int
PgQueryOK(Tcl_Interp *interp, PGconn *conn, PgConnectionId *connid,
	  int callbackAllowed)
{
    if (conn == nullptr || PgRefuseNestedCall(interp, connid)) {
	return 0;
    }
    if (connid->copyActive) {
	Tcl_SetResult(interp, (char *)kMsgCopyBusy, TCL_STATIC);
	return 0;
    }
    if (!callbackAllowed && PgResultCallbackPending(connid)) {
	Tcl_SetResult(interp, (char *)kMsgCallbackBusy, TCL_STATIC);
	return 0;
    }
    return 1;
}

/*
 * FindFreeSlot --
 *
 *	Searches for a free slot starting after lastSlot, wrapping around,
 *	trying lastSlot itself last; grows the table when it is full.
 *
 * Results:
 *	The slot number, or -1 when the table is at its hard limit.
 */
static int
FindFreeSlot(PgConnectionId *connid)
{
    /* slotCount tries: lastSlot + 1 first, lastSlot itself last. */
    int i = connid->lastSlot;
    for (int tries = 0; tries < connid->slotCount; tries++) {
	if (++i >= connid->slotCount) {
	    i = 0;
	}
	if (connid->resultSlots[i] == nullptr) {
	    return i;
	}
    }
    if (connid->slotCount >= connid->slotHardMax) {
	return -1;
    }
    int oldCount = connid->slotCount;
    int newCount = oldCount * 2;
    if (newCount > connid->slotHardMax) {
	newCount = connid->slotHardMax;
    }
    connid->resultSlots = static_cast<PGresult **>(KavrelRealloc(
	connid->resultSlots, sizeof(PGresult *) * newCount));
    for (int j = oldCount; j < newCount; j++) {
	connid->resultSlots[j] = nullptr;
    }
    connid->slotCount = newCount;
    return oldCount;
}

/*
 * PgSetResultId --
 *
 *	Stores a result in a free slot of the named connection.
 *
 * Results:
 *	The slot number with the new result handle as the interpreter result,
 *	or -1 (the result stays the caller's).
 */
int
PgSetResultId(Tcl_Interp *interp, const char *connid_c, PGresult *res)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, connid_c, nullptr);
    if (chan == nullptr) {
	return -1;
    }
    PgConnectionId *connid =
	static_cast<PgConnectionId *>(Tcl_GetChannelInstanceData(chan));
    int slot = FindFreeSlot(connid);
    if (slot < 0) {
	Tcl_SetResult(interp, (char *)"hard limit on result handles reached",
		      TCL_STATIC);
	return -1;
    }
    connid->lastSlot = slot;
    connid->resultSlots[slot] = res;

    char handle[64];
    std::snprintf(handle, sizeof(handle), "%s.%d", connid_c, slot);
    Tcl_SetResult(interp, handle, TCL_VOLATILE);
    return slot;
}

/*
 * LookupConnectionPart --
 *
 *	Resolves the part of a result handle before its first point.
 *
 * Results:
 *	The channel, or NULL when there is no point or no connection handle
 *	before it.  *dotPtr receives the point (or NULL).
 */
static Tcl_Channel
LookupConnectionPart(Tcl_Interp *interp, const char *id, const char **dotPtr)
{
    const char *dot = std::strchr(id, '.');
    *dotPtr = dot;
    if (dot == nullptr) {
	return nullptr;
    }
    std::string connName(id, dot - id);
    Tcl_Channel chan = Tcl_GetChannel(interp, connName.c_str(), nullptr);
    if (chan == nullptr || Tcl_GetChannelType(chan) != &Pg_ConnType) {
	return nullptr;
    }
    return chan;
}

/*
 * getresid --
 *
 *	Parses a result handle.
 *
 * Results:
 *	The slot number with *connid_p set, or -1 with a message (none when
 *	the text holds no point).
 */
int
getresid(Tcl_Interp *interp, const char *id, PgConnectionId **connid_p)
{
    const char *dot;
    Tcl_Channel chan = LookupConnectionPart(interp, id, &dot);
    if (dot == nullptr) {
	return -1;
    }
    if (chan == nullptr) {
	Tcl_SetResult(interp, (char *)"Invalid connection handle", TCL_STATIC);
	return -1;
    }
    int slot;
    if (Tcl_GetInt(interp, dot + 1, &slot) != TCL_OK) {
	Tcl_SetResult(interp, (char *)"Poorly formated result handle",
		      TCL_STATIC);
	return -1;
    }
    PgConnectionId *connid =
	static_cast<PgConnectionId *>(Tcl_GetChannelInstanceData(chan));
    if (slot < 0 || slot >= connid->slotCount ||
	connid->resultSlots[slot] == nullptr) {
	Tcl_SetResult(interp, (char *)"Invalid result handle", TCL_STATIC);
	return -1;
    }
    *connid_p = connid;
    return slot;
}

/*
 * PgGetResultId --
 *	The result a handle names, or NULL.
 */
PGresult *
PgGetResultId(Tcl_Interp *interp, const char *id)
{
    if (id == nullptr) {
	return nullptr;
    }
    PgConnectionId *connid;
    int slot = getresid(interp, id, &connid);
    if (slot < 0) {
	return nullptr;
    }
    return connid->resultSlots[slot];
}

/*
 * PgDelResultId --
 *	Empties a handle's slot; the caller frees the result.
 */
int
PgDelResultId(Tcl_Interp *interp, const char *id)
{
    PgConnectionId *connid;
    int slot = getresid(interp, id, &connid);
    if (slot < 0) {
	return -1;
    }
    connid->resultSlots[slot] = nullptr;
    return slot;
}

/*
 * PgGetConnByResultId --
 *	Sets the interpreter result to the connection handle of a result
 *	handle.  The slot part is not examined.
 */
int
PgGetConnByResultId(Tcl_Interp *interp, const char *resid_c)
{
    const char *dot;
    Tcl_Channel chan = LookupConnectionPart(interp, resid_c, &dot);
    if (chan != nullptr) {
	Tcl_SetResult(interp, (char *)Tcl_GetChannelName(chan), TCL_VOLATILE);
	return TCL_OK;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, resid_c, " is not a valid connection\n", nullptr);
    return TCL_ERROR;
}

/*
 * PgEnterCopyIfNeeded --
 *
 *	Puts the connection into COPY state when the result just stored in
 *	`slot` starts a COPY in either direction.  pg_exec also drops a held
 *	row (resetBuffer); pg_getresult leaves it.
 */
void
PgEnterCopyIfNeeded(PgConnectionId *connid, int slot, int resetBuffer)
{
    ExecStatusType status = PQresultStatus(connid->resultSlots[slot]);
    if (status != PGRES_COPY_OUT && status != PGRES_COPY_IN) {
	return;
    }
    connid->copyActive = 1;
    connid->copySlot = slot;
    connid->copyAtLineStart = 1;
    connid->copyPendingLen = 0;
    connid->copyUnprobed = 0;
    connid->copyDrain = resetBuffer;
    if (resetBuffer && connid->copyBuffer != nullptr) {
	PQfreemem(connid->copyBuffer);
	connid->copyBuffer = nullptr;
    }
}
