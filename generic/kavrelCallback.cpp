/*
 * kavrelCallback.cpp --
 *
 *	The result callback of a connection: the script that pg_result_callback
 *	registers and the event loop runs once when a result can be collected.
 *	This file is the only one that reads or writes the record's callback
 *	state; the command, the event procedure and the close procedure call
 *	the operations below.
 *
 *	The callback's interpreter is watched, not preserved.  A hold with
 *	Tcl_Preserve would put off the deletion of that interpreter for as long
 *	as the callback is pending: its channels (this connection among them)
 *	would stay open after the interpreter is gone, and releasing the hold
 *	from the close procedure at exit would delete the interpreter from
 *	inside the close of one of its own channels.  Instead, an
 *	interpreter-deletion callback drops the pending callback when its
 *	interpreter goes, exactly as the close does (PgWatchInterp).
 */

#include "kavrelInt.h"

namespace {

void CallbackInterpDeleteProc(ClientData clientData,
			      Tcl_Interp *interp) noexcept;

/*
 *----------------------------------------------------------------------
 *
 * CallbackInterpDeleteProc --
 *
 *	Deletion callback of the callback's interpreter: a callback pending
 *	there is dropped without running.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Releases the callback value; releases the record, which frees it
 *	when the connection has been closed meanwhile.
 *
 *----------------------------------------------------------------------
 */

void
CallbackInterpDeleteProc(ClientData clientData, Tcl_Interp *interp) noexcept
{
    PgConnectionId *connid = static_cast<PgConnectionId *>(clientData);
    PgCallbackState &state = connid->callback;
    if (state.interp == interp) {
	ObjRef command = ObjRef::adopt(state.command);
	state.command = nullptr;
	state.interp = nullptr;
    }
    Tcl_Release(connid);
}

/*
 *----------------------------------------------------------------------
 *
 * take_callback --
 *
 *	Takes the pending callback off the connection so that it can run:
 *	the callback runs at most once, and the script it runs may register
 *	a new one.
 *
 * Results:
 *	true with *interpPtr and *commandPtr set (the reference moves to
 *	*commandPtr), or false when no callback is pending.  The interpreter
 *	is alive (a deleted one would have dropped the callback), but only
 *	the runner's hold keeps it so while the callback runs.
 *
 * Side effects:
 *	Cancels the deletion watch.
 *
 *----------------------------------------------------------------------
 */

bool
take_callback(PgConnectionId *connid, Tcl_Interp **interpPtr,
	      ObjRef *commandPtr)
{
    PgCallbackState &state = connid->callback;
    if (state.command == nullptr) {
	return false;
    }
    Tcl_Interp *interp = state.interp;
    *commandPtr = ObjRef::adopt(state.command);
    *interpPtr = interp;
    state.command = nullptr;
    state.interp = nullptr;
    PgUnwatchInterp(connid, interp, CallbackInterpDeleteProc);
    return true;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgSetResultCallback --
 *
 *	Makes command the pending callback of the connection, to run in
 *	interp.  A callback pending before is dropped.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Takes a reference to command; watches interp for deletion.
 *
 *----------------------------------------------------------------------
 */

void
PgSetResultCallback(PgConnectionId *connid, Tcl_Interp *interp,
		    Tcl_Obj *command)
{
    PgClearResultCallback(connid);
    Tcl_IncrRefCount(command);
    connid->callback.command = command;
    connid->callback.interp = interp;
    PgWatchInterp(connid, interp, CallbackInterpDeleteProc);
}

/*
 *----------------------------------------------------------------------
 *
 * PgRunResultCallback --
 *
 *	Runs the pending callback, if any, once: the result-ready event.
 *	The callback value runs unchanged, with nothing appended; its
 *	failure is a background error of its interpreter.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The callback is taken off the record before it runs, so it may set
 *	a new one or run queries.  The caller holds the record.
 *
 *----------------------------------------------------------------------
 */

void
PgRunResultCallback(PgConnectionId *connid)
{
    Tcl_Interp *interp;
    ObjRef command;
    if (take_callback(connid, &interp, &command)) {
	(void)PgRunScript(interp, PgScriptKind::ResultCallback, command.get());
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PgClearResultCallback --
 *
 *	Drops the pending callback, if any (pg_result_callback, pg_getresult,
 *	pg_cancelrequest and the close procedure).  A second call does
 *	nothing.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The state is cleared before anything is released, so a release that
 *	runs scripts finds nothing left to drop.
 *
 *----------------------------------------------------------------------
 */

void
PgClearResultCallback(PgConnectionId *connid)
{
    Tcl_Interp *interp;
    ObjRef command;
    (void)take_callback(connid, &interp, &command);
}
