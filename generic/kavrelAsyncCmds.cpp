/*
 * kavrelAsyncCmds.cpp --
 *
 *	Asynchronous execution: pg_sendquery, pg_sendquery_prepared,
 *	pg_sendquery_params, pg_getresult, pg_isbusy, pg_blocking,
 *	pg_cancelrequest and pg_result_callback.
 */

#include "kavrelInt.h"

namespace {

const char usageConnection[] = "connection";
const char usageBlocking[] = "connection ?bool?";
const char usageResultCallback[] = "connection ?callback?";
const char msgNoMemory[] = "not enough memory";

/*
 * SendKind, SendCommand --
 *	The three send commands differ in their fixed arguments and in the
 *	parameter lists they parse; one table row each.
 */
enum class SendKind { Query, Prepared, Params };

struct SendCommand {
    SendKind kind;
    const char *usage;
    int fixedArgs;		/* Arguments after the command name that come
				 * before the parameter values. */
};

const SendCommand sendCommands[] = {
    {SendKind::Query, "connection queryString ?param...?", 2},
    {SendKind::Prepared,
     "connection statementName resultFormat argFormatList ?param...?", 4},
    {SendKind::Params,
     "connection queryString resultFormat argFormatList argTypeList "
     "?param...?", 5},
};

/*
 * fail_static --
 *
 *	Sets a constant message as the interpreter result.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Replaces the interpreter result.
 */
int
fail_static(Tcl_Interp *interp, const char *message)
{
    Tcl_SetResult(interp, (char *)message, TCL_STATIC);
    return TCL_ERROR;
}

/*
 * fail_conn_message --
 *
 *	Sets the connection's libpq error message as the interpreter result,
 *	as a new string value.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Replaces the interpreter result.
 */
int
fail_conn_message(Tcl_Interp *interp, PGconn *conn)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(PQerrorMessage(conn), -1));
    return TCL_ERROR;
}

/*
 * lookup --
 *
 *	Checks that the connection handle, and at most `optional` further
 *	arguments, follow the command name, and resolves the handle.
 *
 * Results:
 *	The libpq connection, or NULL with a message in the interpreter.
 *
 * Side effects:
 *	*connid receives the record.
 */
PGconn *
lookup(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage,
       int optional, PgConnectionId **connid)
{
    if (objc < 2 || objc > 2 + optional) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return nullptr;
    }
    return PgGetConnectionId(interp, Tcl_GetString(objv[1]), connid);
}

/*
 * send_query --
 *
 *	Common body of the three send commands: parses the parameter lists
 *	the way the synchronous commands do, sends the query without waiting
 *	for its answer and queues the notifications that arrived meanwhile.
 *
 * Results:
 *	A Tcl completion code; an empty result on success.
 *
 * Side effects:
 *	Starts a query on the connection.  A pending result callback stays.
 */
int
send_query(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
	   const SendCommand &cmd)
{
    if (objc < cmd.fixedArgs + 1) {
	Tcl_WrongNumArgs(interp, 1, objv, cmd.usage);
	return TCL_ERROR;
    }
    PgConnectionId *connid;
    PGconn *conn = PgGetConnectionId(interp, Tcl_GetString(objv[1]), &connid);
    if (!PgQueryOK(interp, conn, connid, 1)) {
	return TCL_ERROR;
    }
    const char *text = Tcl_GetString(objv[2]);
    int nParams = objc - 1 - cmd.fixedArgs;
    Tcl_Obj *const *params = objv + 1 + cmd.fixedArgs;

    int resultFormat = 0;
    bool allText = true;
    std::vector<int> formats;
    std::vector<Oid> types;
    std::vector<const char *> values;
    std::vector<int> lengths;
    if (cmd.kind != SendKind::Query) {
	if (get_result_format(interp, objv[3], &resultFormat) != TCL_OK ||
	    get_param_formats(interp, objv[4], nParams, &allText,
			      &formats) != TCL_OK) {
	    return TCL_ERROR;
	}
	if (cmd.kind == SendKind::Params &&
	    get_param_types(interp, objv[5], nParams, &types) != TCL_OK) {
	    return TCL_ERROR;
	}
	get_param_values(params, nParams, allText, formats, &values,
			 &lengths);
    } else {
	get_param_values(params, nParams, true, formats, &values, nullptr);
    }
    const Oid *typesP = types.empty() ? nullptr : types.data();
    const char *const *valuesP = values.empty() ? nullptr : values.data();
    const int *lengthsP = lengths.empty() ? nullptr : lengths.data();
    const int *formatsP = formats.empty() ? nullptr : formats.data();

    int sent;
    {
	PgLibpqCall call(connid);
	switch (cmd.kind) {
	case SendKind::Query:
	    sent = nParams == 0
		? PQsendQuery(conn, text)
		: PQsendQueryParams(conn, text, nParams, nullptr, valuesP,
				    nullptr, nullptr, 0);
	    break;
	case SendKind::Prepared:
	    sent = PQsendQueryPrepared(conn, text, nParams, valuesP, lengthsP,
				       formatsP, resultFormat);
	    break;
	default:
	    sent = PQsendQueryParams(conn, text, nParams, typesP, valuesP,
				     lengthsP, formatsP, resultFormat);
	    break;
	}
	if (!PgTransferAfterCall(connid, call)) {
	    return fail_static(interp, PG_MSG_CLOSED_DURING_CALL);
	}
    }
    if (!sent) {
	return fail_conn_message(interp, conn);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * guarded --
 *
 *	Runs a command body so that no C++ exception (an allocation failure
 *	in a per-call array) can unwind into Tcl.
 *
 * Results:
 *	The body's completion code, or TCL_ERROR when it threw.
 *
 * Side effects:
 *	Those of the body.
 */
template <typename Body>
int
guarded(Tcl_Interp *interp, Body body) noexcept
{
    try {
	return body();
    } catch (...) {
	return fail_static(interp, msgNoMemory);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_sendquery --
 *
 *	pg_sendquery connection queryString ?param...?
 *	Sends a query (with text parameters when any are given) and returns
 *	at once.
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
    return guarded(interp, [&] {
	return send_query(interp, objc, objv, sendCommands[0]);
    });
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_sendquery_prepared --
 *
 *	pg_sendquery_prepared connection statementName resultFormat
 *	argFormatList ?param...?  Sends the execution of a prepared
 *	statement and returns at once.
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
Pg_sendquery_prepared(ClientData, Tcl_Interp *interp, int objc,
		      Tcl_Obj *const objv[])
{
    return guarded(interp, [&] {
	return send_query(interp, objc, objv, sendCommands[1]);
    });
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_sendquery_params --
 *
 *	pg_sendquery_params connection queryString resultFormat
 *	argFormatList argTypeList ?param...?  Sends a query with typed
 *	parameters and returns at once.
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
Pg_sendquery_params(ClientData, Tcl_Interp *interp, int objc,
		    Tcl_Obj *const objv[])
{
    return guarded(interp, [&] {
	return send_query(interp, objc, objv, sendCommands[2]);
    });
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_getresult --
 *
 *	pg_getresult connection
 *	Collects the next result of the query in progress, waiting for it
 *	when it is not complete yet.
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
    PgConnectionId *connid;
    PGconn *conn = lookup(interp, objc, objv, usageConnection, 0, &connid);
    if (conn == nullptr || PgRefuseNestedCall(interp, connid)) {
	return TCL_ERROR;
    }
    PgClearResultCallback(connid);
    PgResultPtr res;
    {
	PgLibpqCall call(connid);
	res.reset(PQgetResult(conn));
	if (!PgTransferAfterCall(connid, call)) {
	    return fail_static(interp, PG_MSG_CLOSED_DURING_CALL);
	}
    }
    if (!res) {
	Tcl_ResetResult(interp);
	return TCL_OK;
    }
    int slot = PgSetResultId(interp, connid->id, res.get());
    if (slot < 0) {
	return TCL_ERROR;	/* The owner frees the result. */
    }
    res.release();		/* The slot owns it now. */
    PgEnterCopyIfNeeded(connid, slot, 0);
    return TCL_OK;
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
    PgConnectionId *connid;
    PGconn *conn = lookup(interp, objc, objv, usageConnection, 0, &connid);
    if (conn == nullptr || PgRefuseNestedCall(interp, connid)) {
	return TCL_ERROR;
    }
    int busy;
    {
	PgLibpqCall call(connid);
	(void)PQconsumeInput(conn);
	busy = PQisBusy(conn);
	if (!call.alive()) {
	    return fail_static(interp, PG_MSG_CLOSED_DURING_CALL);
	}
    }
    if (!busy) {
	/* The answer is read: a waiting callback would never see the
	 * socket become readable for it. */
	PgQueueResultReadyIfComplete(connid);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(busy));
    return TCL_OK;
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
    PgConnectionId *connid;
    PGconn *conn = lookup(interp, objc, objv, usageBlocking, 1, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }
    int wasBlocking = !PQisnonblocking(conn);
    if (objc == 3) {
	int blocking;
	if (Tcl_GetBooleanFromObj(interp, objv[2], &blocking) != TCL_OK ||
	    PgRefuseNestedCall(interp, connid)) {
	    return TCL_ERROR;
	}
	/* Switching to blocking mode flushes pending output. */
	PgLibpqCall call(connid);
	(void)PQsetnonblocking(conn, blocking ? 0 : 1);
	if (!call.alive()) {
	    return fail_static(interp, PG_MSG_CLOSED_DURING_CALL);
	}
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(wasBlocking));
    return TCL_OK;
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
    PgConnectionId *connid;
    PGconn *conn = lookup(interp, objc, objv, usageConnection, 0, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }
    PgClearResultCallback(connid);
    if (!PQrequestCancel(conn)) {
	return fail_conn_message(interp, conn);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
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
    PgConnectionId *connid;
    PGconn *conn = lookup(interp, objc, objv, usageResultCallback, 1, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }
    PgClearResultCallback(connid);
    if (objc == 3) {
	PgStartNotifyEventSource(connid);
	PgSetResultCallback(connid, interp, objv[2]);
	PgQueueResultReadyIfComplete(connid);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
