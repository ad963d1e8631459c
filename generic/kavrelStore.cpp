/*
 * kavrelStore.cpp --
 *
 *	How a command hands a result to its script: in a free slot of the
 *	connection (kavrelSlots.cpp), its handle value as the command's
 *	result (kavrelHandle.cpp), and the COPY state that a COPY result
 *	starts (kavrelCopy.cpp).  A file of its own above those three and the
 *	command frame, so that none of them, nor the record's teardown
 *	(kavrelId.cpp), reaches back to the commands that store results.
 */

#include "kavrelInt.h"

namespace {

const char kMsgSlotsFull[] = "hard limit on result handles reached";

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgStoreResult --
 *
 *	Stores a result in a free slot of the command's connection and makes
 *	its handle the command's result.  A COPY result puts the connection
 *	into COPY state, as entry says.
 *
 * Results:
 *	A Tcl completion code; on failure the result is freed.
 *
 * Side effects:
 *	Takes a slot.
 *
 *----------------------------------------------------------------------
 */

int
PgStoreResult(PgCmd &cmd, PgResultPtr res, PgCopyEntry entry)
{
    PgConnectionId *connid = cmd.connid;
    int slot = PgFindFreeSlot(&connid->slots);
    if (slot < 0) {
	return cmd.fail(PgErr::Limit, kMsgSlotsFull);
    }
    connid->slots.last = slot;
    connid->slots.results[slot] = res.release();

    Tcl_SetObjResult(cmd.interp, PgHandleNewResult(connid, slot));
    if (entry != PgCopyEntry::Never) {
	PgCopyEnter(connid, slot, entry);
    }
    return TCL_OK;
}
