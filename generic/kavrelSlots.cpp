/*
 * kavrelSlots.cpp --
 *
 *	What the parts of the connection record share beneath them: the
 *	numbered slots that hold the results handed to scripts, and the
 *	watch on an interpreter's deletion that a part takes out while it
 *	keeps a script of that interpreter.  Nothing here calls another file
 *	of the extension, so that every part, and the teardown above them
 *	all (kavrelId.cpp), can use it.
 */

#include "kavrelInt.h"

namespace {

const int kInitialSlots = 16;
const int kSlotHardMax = 128;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgInitResultSlots, PgReleaseResultSlots --
 *
 *	Make the slot array of a new record; free every result still held
 *	and the array itself (a close-procedure step; a second call does
 *	nothing).
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Every result handle of the connection becomes invalid.
 *
 *----------------------------------------------------------------------
 */

void
PgInitResultSlots(PgResultSlots *slots)
{
    slots->count = kInitialSlots;
    slots->hardMax = kSlotHardMax;
    slots->last = -1;
    slots->results = static_cast<PGresult **>(
	KavrelAlloc(sizeof(PGresult *) * kInitialSlots));
    for (int i = 0; i < kInitialSlots; i++) {
	slots->results[i] = nullptr;
    }
}

void
PgReleaseResultSlots(PgResultSlots *slots)
{
    if (slots->results == nullptr) {
	return;
    }
    for (int i = 0; i < slots->count; i++) {
	if (slots->results[i] != nullptr) {
	    PQclear(slots->results[i]);
	}
    }
    KavrelFree(slots->results);
    slots->results = nullptr;
    slots->count = 0;
    slots->last = -1;
}

/*
 *----------------------------------------------------------------------
 *
 * PgFindFreeSlot --
 *
 *	Searches for a free slot starting after the last one handed out,
 *	wrapping around, trying that one itself last; grows the table when
 *	it is full.
 *
 * Results:
 *	The slot number, or -1 when the table is at its hard limit.
 *
 * Side effects:
 *	May grow the slot array.
 *
 *----------------------------------------------------------------------
 */

int
PgFindFreeSlot(PgResultSlots *slots)
{
    int i = slots->last;
    for (int tries = 0; tries < slots->count; tries++) {
	if (++i >= slots->count) {
	    i = 0;
	}
	if (slots->results[i] == nullptr) {
	    return i;
	}
    }
    if (slots->count >= slots->hardMax) {
	return -1;
    }
    int oldCount = slots->count;
    int newCount = oldCount * 2;
    if (newCount > slots->hardMax) {
	newCount = slots->hardMax;
    }
    slots->results = static_cast<PGresult **>(
	KavrelRealloc(slots->results, sizeof(PGresult *) * newCount));
    for (int j = oldCount; j < newCount; j++) {
	slots->results[j] = nullptr;
    }
    slots->count = newCount;
    return oldCount;
}

/*
 *----------------------------------------------------------------------
 *
 * PgSlotResult, PgSetSlotResult --
 *
 *	Read and replace the result of a valid slot (the COPY subsystem puts
 *	the statement's final result in its COPY result's slot).
 *
 * Results:
 *	PgSlotResult: the result, or NULL for a free or missing slot.
 *
 * Side effects:
 *	PgSetSlotResult: the slot owns res; the old result is the caller's.
 *
 *----------------------------------------------------------------------
 */

PGresult *
PgSlotResult(const PgConnectionId *connid, int slot)
{
    const PgResultSlots &slots = connid->slots;
    if (slot < 0 || slot >= slots.count || slots.results == nullptr) {
	return nullptr;
    }
    return slots.results[slot];
}

void
PgSetSlotResult(PgConnectionId *connid, int slot, PGresult *res)
{
    connid->slots.results[slot] = res;
}

/*
 *----------------------------------------------------------------------
 *
 * PgWatchInterp, PgUnwatchInterp --
 *
 *	Start and stop watching an interpreter for deletion on behalf of a
 *	part of the record; see kavrelParts.h.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Preserve or release the record.
 *
 *----------------------------------------------------------------------
 */

void
PgWatchInterp(PgConnectionId *connid, Tcl_Interp *interp,
	      Tcl_InterpDeleteProc *proc)
{
    Tcl_Preserve(connid);
    Tcl_CallWhenDeleted(interp, proc, connid);
}

void
PgUnwatchInterp(PgConnectionId *connid, Tcl_Interp *interp,
		Tcl_InterpDeleteProc *proc)
{
    if (Tcl_InterpDeleted(interp)) {
	return;
    }
    Tcl_DontCallWhenDeleted(interp, proc, connid);
    Tcl_Release(connid);
}
