/*
 * kavrelAsyncCmds.cpp --
 *
 *	Asynchronous execution: pg_sendquery, pg_sendquery_prepared,
 *	pg_sendquery_params, pg_getresult, pg_isbusy, pg_blocking,
 *	pg_cancelrequest and pg_result_callback.  The send commands take
 *	the one path of the query commands (PgQueryCommand); the callback
 *	itself lives in kavrelCallback.cpp.
 */

#include "kavrelInt.h"

namespace {

const char kUsageBlocking[] = "connection ?bool?";
const char kUsageResultCallback[] = "connection ?callback?";

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_sendquery, Pg_sendquery_prepared, Pg_sendquery_params --
 *
 *	pg_sendquery connection queryString ?param...?
 *	pg_sendquery_prepared connection statementName resultFormat
 *	    argFormatList ?param...?
 *	pg_sendquery_params connection queryString resultFormat
 *	    argFormatList argTypeList ?param...?
 *	Send a query as the matching pg_exec command would run it, and
 *	return at once.
 *
 * Results:
 *	A Tcl completion code; empty on success.
 *
 * Side effects:
 *	Starts a query on the connection.
 *
 *----------------------------------------------------------------------
 */

int
Pg_sendquery(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    return PgQueryCommand(cmd, PgQueryForm::Text, PgQueryMode::Send);
}

int
Pg_sendquery_prepared(ClientData, Tcl_Interp *interp, int objc,
		      Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    return PgQueryCommand(cmd, PgQueryForm::Prepared, PgQueryMode::Send);
}

int
Pg_sendquery_params(ClientData, Tcl_Interp *interp, int objc,
		    Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    return PgQueryCommand(cmd, PgQueryForm::Params, PgQueryMode::Send);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_getresult --
 *
 *	pg_getresult connection
 *	Collects the next result of the query in progress, waiting for it
 *	when it is not complete yet (a wait that the interpreter's time limit
 *	or a cancellation ends: the query is then cancelled).
 *
 * Results:
 *	A Tcl completion code; a result handle, or empty when the query has
 *	no further result.
 *
 * Side effects:
 *	Drops a pending result callback; takes a result slot; a COPY result
 *	puts the connection into COPY state.
 *
 *----------------------------------------------------------------------
 */

int
Pg_getresult(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 1, PG_USAGE_CONNECTION) ||
	!cmd.connection(1, PgGuard::Libpq)) {
	return TCL_ERROR;
    }
    PgClearResultCallback(cmd.connid);
    PgResultPtr res;
    PgServerWait wait(cmd.interp, cmd.connid);
    if (!cmd.call([&] {
	    if (wait.ready()) {
		res.reset(PQgetResult(cmd.conn));
	    }
	})) {
	return TCL_ERROR;
    }
    if (wait.stopped()) {
	return TCL_ERROR;
    }
    if (!res) {
	return cmd.ok();
    }
    return PgStoreResult(cmd, std::move(res), PgCopyEntry::FromGetResult);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_isbusy --
 *
 *	pg_isbusy connection
 *	Reads what the server has sent and tells whether collecting a result
 *	would wait.
 *
 * Results:
 *	A Tcl completion code; 1 or 0.
 *
 * Side effects:
 *	Input is consumed into libpq; notifications stay there until the next
 *	transfer.  When the answer is complete, a pending result callback
 *	gets its result-ready event.
 *
 *----------------------------------------------------------------------
 */

int
Pg_isbusy(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 1, PG_USAGE_CONNECTION) ||
	!cmd.connection(1, PgGuard::Libpq)) {
	return TCL_ERROR;
    }
    int busy;
    if (!cmd.call(
	    [&] {
		(void)PQconsumeInput(cmd.conn);
		busy = PQisBusy(cmd.conn);
	    },
	    PgTransfer::No)) {
	return TCL_ERROR;
    }
    if (!busy) {
	/* The answer is read: a waiting callback would never see the
	 * socket become readable for it. */
	PgQueueResultReadyIfComplete(cmd.connid);
    }
    return cmd.ok(Tcl_NewIntObj(busy));
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_blocking --
 *
 *	pg_blocking connection ?bool?
 *	Reports and optionally changes libpq's blocking mode.
 *
 * Results:
 *	A Tcl completion code; 1 when the connection was blocking before the
 *	call, else 0.
 *
 * Side effects:
 *	With a boolean, true makes the connection blocking and false
 *	non-blocking.
 *
 *----------------------------------------------------------------------
 */

int
Pg_blocking(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 2, kUsageBlocking) || !cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    int wasBlocking = !PQisnonblocking(cmd.conn);
    if (objc == 3) {
	int blocking;
	if (Tcl_GetBooleanFromObj(interp, objv[2], &blocking) != TCL_OK ||
	    !cmd.connection(1, PgGuard::Libpq)) {
	    return TCL_ERROR;
	}
	/* Switching to blocking mode flushes pending output. */
	if (!cmd.call([&] { (void)PQsetnonblocking(cmd.conn, !blocking); },
		      PgTransfer::No)) {
	    return TCL_ERROR;
	}
    }
    return cmd.ok(Tcl_NewIntObj(wasBlocking));
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_cancelrequest --
 *
 *	pg_cancelrequest connection
 *	Asks the server to cancel the query in progress.
 *
 * Results:
 *	A Tcl completion code; empty on success, libpq's message when the
 *	request could not be sent.
 *
 * Side effects:
 *	Drops a pending result callback, whether or not the request is sent.
 *	The query's results are left to pg_getresult.
 *
 *----------------------------------------------------------------------
 */

int
Pg_cancelrequest(ClientData, Tcl_Interp *interp, int objc,
		 Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 1, PG_USAGE_CONNECTION) ||
	!cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    PgClearResultCallback(cmd.connid);
    return PQrequestCancel(cmd.conn) ? cmd.ok() : cmd.failLibpq();
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_result_callback --
 *
 *	pg_result_callback connection ?callback?
 *	Registers a script that the event loop runs once when a result can
 *	be collected without waiting; without a script, cancels a pending
 *	one.
 *
 * Results:
 *	A Tcl completion code; empty.
 *
 * Side effects:
 *	Starts watching the connection's socket.  Deleting the calling
 *	interpreter drops the pending callback.
 *
 *----------------------------------------------------------------------
 */

int
Pg_result_callback(ClientData, Tcl_Interp *interp, int objc,
		   Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 2, kUsageResultCallback) ||
	!cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    PgClearResultCallback(cmd.connid);
    if (objc == 3) {
	PgStartNotifyEventSource(cmd.connid);
	PgSetResultCallback(cmd.connid, interp, objv[2]);
	PgQueueResultReadyIfComplete(cmd.connid);
    }
    return cmd.ok();
}
