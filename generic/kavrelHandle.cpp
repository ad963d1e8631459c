/*
 * kavrelHandle.cpp --
 *
 *	Handle values that remember what they named.  A script passes the
 *	same connection or result handle to command after command; reading
 *	its text each time (splitting off the slot number, converting it,
 *	looking the channel up in the interpreter's table) cost more than
 *	the rest of a result command.  A handle value that a lookup resolved
 *	(or that pg_exec and friends made) keeps the connection record's
 *	serial number and the slot in its internal representation.
 *
 *	The text stays authoritative: the remembered answer is used only
 *	when the lookup of the text would give the same one, and otherwise
 *	the lookup of the text runs again, with its messages.  So it is
 *	checked against live state on every use:
 *	    - the serial is looked up among the records that live in this
 *	      thread (a record closed, or moved to another thread, is not
 *	      found, and a freed record's memory is never read);
 *	    - the channel must be registered in the calling interpreter (the
 *	      same value may be seen by several interpreters, and a channel
 *	      may be transferred or closed in one of them);
 *	    - a result's slot is read each time, so that a cleared slot fails
 *	      and a reused one names its new result, as the text does.
 *	Serial numbers are never reused, unlike record addresses and handle
 *	names.
 *
 *	The lookup of a connection handle's text, the longer way, is here
 *	too, so that the command frame finds a connection without calling
 *	up into the file that makes and closes it (kavrelId.cpp).
 */

#include "kavrelInt.h"

#include <unordered_map>

namespace {

void DupHandleInternalRep(Tcl_Obj *src, Tcl_Obj *dup) noexcept;
void FreeHandleInternalRep(Tcl_Obj *obj) noexcept;
void UpdateHandleString(Tcl_Obj *obj) noexcept;

/*
 * The value type.  twoPtrValue.ptr1 holds the record's serial,
 * twoPtrValue.ptr2 the slot number, or kConnectionSlot for a connection
 * handle.  Nothing is owned, so duplicating copies and freeing forgets.
 */
const Tcl_ObjType handleType = {"kavrel-handle",       /* name */
				FreeHandleInternalRep, /* freeIntRepProc */
				DupHandleInternalRep,  /* dupIntRepProc */
				UpdateHandleString,    /* updateStringProc */
				nullptr,	       /* setFromAnyProc */
				KAVREL_OBJTYPE_TAIL};

constexpr intptr_t kConnectionSlot = -1;

/* Source of serial numbers, for records made in any thread. */
std::atomic<uintptr_t> nextSerial{1};

/*
 * What this thread knows: the records whose channel it holds, by serial,
 * and the channel table of each of its interpreters that a lookup asked
 * about.  Made when the first record arrives; freed at thread exit.  A
 * record or table missing here (a table could not grow, say) only means
 * that a lookup takes the longer way.
 */
struct Registry {
    std::unordered_map<uintptr_t, PgConnectionId *> records;
    std::unordered_map<Tcl_Interp *, Tcl_HashTable *> channelTables;
};
thread_local Registry *registry = nullptr;

void
FreeRegistryProc(ClientData) noexcept
{
    delete registry;
    registry = nullptr;
}

/* An interpreter's deletion has begun: its channel table is about to go
 * (and another interpreter may later get its address). */
void
ForgetChannelTableProc(ClientData, Tcl_Interp *interp) noexcept
{
    if (registry != nullptr) {
	registry->channelTables.erase(interp);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * registered_in --
 *
 *	Whether chan is registered in interp: Tcl_IsChannelRegistered's
 *	test, which reads the interpreter's channel table (Tcl keeps it as
 *	the interpreter's "tclIO" data, a table from channel name to the
 *	bottom channel of the stack, the one that Tcl_CreateChannel made),
 *	without looking that table up among the interpreter's data on every
 *	call, which cost as much as the test itself.  The table lives as
 *	long as the interpreter; the copy here is dropped when the
 *	interpreter's deletion callbacks run, and not used once its
 *	deletion has begun.  A Tcl that kept the table otherwise would only
 *	make the test fail, and the lookup of the text decide.
 *
 * Results:
 *	true when registered.
 *
 * Side effects:
 *	The first call for an interpreter watches it for deletion.
 *
 *----------------------------------------------------------------------
 */

bool
registered_in(Registry *reg, Tcl_Interp *interp, Tcl_Channel chan,
	      const char *name) noexcept
{
    if (Tcl_InterpDeleted(interp)) {
	return false;
    }
    auto it = reg->channelTables.find(interp);
    Tcl_HashTable *table;
    if (it != reg->channelTables.end()) {
	table = it->second;
    } else {
	if (!Tcl_IsChannelRegistered(interp, chan)) {
	    return false;
	}
	table = static_cast<Tcl_HashTable *>(
	    Tcl_GetAssocData(interp, "tclIO", nullptr));
	if (table == nullptr) {
	    return true;
	}
	try {
	    reg->channelTables.emplace(interp, table);
	    Tcl_CallWhenDeleted(interp, ForgetChannelTableProc, nullptr);
	} catch (...) {
	}
	return true;
    }
    Tcl_HashEntry *entry = Tcl_FindHashEntry(table, name);
    return entry != nullptr && Tcl_GetHashValue(entry) == chan;
}

void
DupHandleInternalRep(Tcl_Obj *src, Tcl_Obj *dup) noexcept
{
    dup->internalRep.twoPtrValue = src->internalRep.twoPtrValue;
    dup->typePtr = &handleType;
}

void
FreeHandleInternalRep(Tcl_Obj *obj) noexcept
{
    obj->typePtr = nullptr;
}

/*
 * Every handle value is made from its text, or with it, and nothing here
 * invalidates the text; a value without one would be a broken value.
 */
void
UpdateHandleString(Tcl_Obj *) noexcept
{
    Tcl_Panic("kavrel-handle value without its text");
}

/*
 *----------------------------------------------------------------------
 *
 * remembered --
 *
 *	The record a handle value remembers, when it is of the kind asked
 *	for, that record lives in this thread, and its channel is
 *	registered in interp.
 *
 * Results:
 *	The record (with *slotPtr), or NULL.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

PgConnectionId *
remembered(Tcl_Interp *interp, Tcl_Obj *obj, bool result, int *slotPtr)
{
    Registry *reg = registry;
    if (obj->typePtr != &handleType || reg == nullptr) {
	return nullptr;
    }
    intptr_t slot =
	reinterpret_cast<intptr_t>(obj->internalRep.twoPtrValue.ptr2);
    if ((slot == kConnectionSlot) == result) {
	return nullptr;
    }
    auto it = reg->records.find(
	reinterpret_cast<uintptr_t>(obj->internalRep.twoPtrValue.ptr1));
    if (it == reg->records.end()) {
	return nullptr;
    }
    PgConnectionId *connid = it->second;
    if (connid->channel == nullptr ||
	!registered_in(reg, interp, connid->channel, connid->id)) {
	return nullptr;
    }
    *slotPtr = static_cast<int>(slot);
    return connid;
}

void
remember(Tcl_Obj *obj, const PgConnectionId *connid, intptr_t slot)
{
    if (connid->serial == 0) {
	return;
    }
    (void)Tcl_GetString(obj);
    const Tcl_ObjType *old = obj->typePtr;
    if (old != &handleType && old != nullptr &&
	old->freeIntRepProc != nullptr) {
	old->freeIntRepProc(obj);
    }
    obj->internalRep.twoPtrValue.ptr1 =
	reinterpret_cast<void *>(connid->serial);
    obj->internalRep.twoPtrValue.ptr2 = reinterpret_cast<void *>(slot);
    obj->typePtr = &handleType;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgHandleJoinThread, PgHandleLeaveThread --
 *
 *	A record's channel is now held by this thread (a new connection, or
 *	one that moved here), or no longer (closed, or moving away).
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The first call gives the record its serial number.
 *
 *----------------------------------------------------------------------
 */

void
PgHandleJoinThread(PgConnectionId *connid) noexcept
{
    if (connid->serial == 0) {
	connid->serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
    }
    try {
	if (registry == nullptr) {
	    registry = new Registry;
	    Tcl_CreateThreadExitHandler(FreeRegistryProc, nullptr);
	}
	registry->records[connid->serial] = connid;
    } catch (...) {
	/* Its handles are then looked up by their text. */
    }
}

void
PgHandleLeaveThread(PgConnectionId *connid) noexcept
{
    if (registry != nullptr) {
	registry->records.erase(connid->serial);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PgHandleConnection, PgHandleResult --
 *
 *	What a handle value remembers, when it still holds: the connection
 *	record, or the record and slot of a result handle whose slot holds
 *	a result.
 *
 * Results:
 *	The record (and *slotPtr), or NULL when the text must be looked up.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

PgConnectionId *
PgHandleConnection(Tcl_Interp *interp, Tcl_Obj *obj) noexcept
{
    int slot;
    return remembered(interp, obj, false, &slot);
}

PgConnectionId *
PgHandleResult(Tcl_Interp *interp, Tcl_Obj *obj, int *slotPtr) noexcept
{
    PgConnectionId *connid = remembered(interp, obj, true, slotPtr);
    if (connid == nullptr || PgSlotResult(connid, *slotPtr) == nullptr) {
	return nullptr;
    }
    return connid;
}

/*
 *----------------------------------------------------------------------
 *
 * PgHandleRememberConnection, PgHandleRememberResult --
 *
 *	After a lookup of obj's text found a connection (or a result's
 *	slot), obj remembers it.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Replaces obj's internal representation (its text stays).
 *
 *----------------------------------------------------------------------
 */

void
PgHandleRememberConnection(Tcl_Obj *obj, const PgConnectionId *connid) noexcept
{
    remember(obj, connid, kConnectionSlot);
}

void
PgHandleRememberResult(Tcl_Obj *obj, const PgConnectionId *connid,
		       int slot) noexcept
{
    remember(obj, connid, slot);
}

/*
 *----------------------------------------------------------------------
 *
 * PgHandleNewResult --
 *
 *	The handle value of a result slot: "connection.slot", remembering
 *	both.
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
PgHandleNewResult(const PgConnectionId *connid, int slot) noexcept
{
    char text[sizeof(connid->id) + 16];
    size_t n = std::strlen(connid->id);
    std::memcpy(text, connid->id, n);
    text[n++] = '.';
    char digits[12];
    int d = 0;
    unsigned value = static_cast<unsigned>(slot);
    do {
	digits[d++] = static_cast<char>('0' + value % 10);
	value /= 10;
    } while (value != 0);
    while (d > 0) {
	text[n++] = digits[--d];
    }
    Tcl_Obj *obj = Tcl_NewStringObj(text, static_cast<KavrelSize>(n));
    remember(obj, connid, slot);
    return obj;
}

namespace {

const char kMsgNotConnection[] = " is not a valid postgresql connection";
const char kMsgMovedBusy[] =
    " was moved to another thread while in use and can only be closed";

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgGetConnectionId --
 *
 *	Looks up a connection handle in the interpreter's channel table.
 *
 * Results:
 *	The libpq connection, or NULL with the lookup message as the
 *	interpreter result.  *connid_p (when given) receives the record or
 *	NULL.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

PGconn *
PgGetConnectionId(Tcl_Interp *interp, const char *id, PgConnectionId **connid_p)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, id, nullptr);
    if (chan != nullptr && Tcl_GetChannelType(chan) == &pgConnType) {
	PgConnectionId *connid =
	    static_cast<PgConnectionId *>(Tcl_GetChannelInstanceData(chan));
	if (connid_p != nullptr) {
	    *connid_p = connid;
	}
	if (connid->movedBusy) {
	    /* Open without a libpq connection: the result is NULL. */
	    Tcl_ResetResult(interp);
	    Tcl_AppendResult(interp, id, kMsgMovedBusy, nullptr);
	}
	return connid->conn;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, id, kMsgNotConnection, nullptr);
    if (connid_p != nullptr) {
	*connid_p = nullptr;
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * PgIsConnectionHandle --
 *
 *	Whether a name is a connection handle of the interpreter, also one
 *	that can only be closed.
 *
 * Results:
 *	true, or false with the lookup message as the interpreter result.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
PgIsConnectionHandle(Tcl_Interp *interp, const char *id)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, id, nullptr);
    if (chan != nullptr && Tcl_GetChannelType(chan) == &pgConnType) {
	return true;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, id, kMsgNotConnection, nullptr);
    return false;
}
