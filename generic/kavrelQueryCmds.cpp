/*
 * kavrelQueryCmds.cpp --
 *
 *	Synchronous execution: pg_exec, pg_exec_prepared, pg_exec_params,
 *	pg_describe_cursor and pg_describe_prepared, and the parsers of the
 *	parameter-list arguments that the asynchronous commands share.
 */

#include "kavrelInt.h"

namespace {

const char usageExec[] = "connection queryString ?param...?";
const char usageExecPrepared[] =
    "connection statementName resultFormat argFormatList ?param...?";
const char usageExecParams[] =
    "connection queryString resultFormat argFormatList argTypeList ?param...?";
const char usageDescribeCursor[] = "connection cursorName";
const char usageDescribePrepared[] = "connection statementName";

/*
 * is_binary_word --
 *
 *	A format word means binary when it begins with an upper-case B;
 *	every other word (b, binary, 1, T, the empty word) means text.
 *
 * Results:
 *	1 for binary, 0 for text.
 *
 * Side effects:
 *	None.
 */
int
is_binary_word(Tcl_Obj *word)
{
    return Tcl_GetString(word)[0] == 'B';
}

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
 * ExecRequest --
 *	The libpq call of one command, made by run_and_store.
 */
enum class ExecKind { Simple, Params, Prepared, DescribePortal,
		      DescribePrepared };

struct ExecRequest {
    ExecKind kind;
    const char *text;		/* Query, statement or cursor name. */
    int nParams = 0;
    const Oid *types = nullptr;
    const char *const *values = nullptr;
    const int *lengths = nullptr;
    const int *formats = nullptr;
    int resultFormat = 0;
    int enterCopy = 0;		/* pg_exec: enter COPY state. */
};

/*
 * run_and_store --
 *
 *	Makes the libpq call of a request, queues the notifications that
 *	arrived meanwhile, and stores the result in a result slot.
 *
 * Results:
 *	TCL_OK with the new result handle as the interpreter result, or
 *	TCL_ERROR with a message.
 *
 * Side effects:
 *	Talks to the server; takes a result slot; pg_exec of a COPY
 *	statement puts the connection into COPY state.
 */
int
run_and_store(Tcl_Interp *interp, PGconn *conn, PgConnectionId *connid,
	      const ExecRequest &rq)
{
    PgResultPtr res;
    {
	PgLibpqCall call(connid);
	switch (rq.kind) {
	case ExecKind::Simple:
	    res.reset(PQexec(conn, rq.text));
	    break;
	case ExecKind::Params:
	    res.reset(PQexecParams(conn, rq.text, rq.nParams, rq.types,
				   rq.values, rq.lengths, rq.formats,
				   rq.resultFormat));
	    break;
	case ExecKind::Prepared:
	    res.reset(PQexecPrepared(conn, rq.text, rq.nParams, rq.values,
				     rq.lengths, rq.formats,
				     rq.resultFormat));
	    break;
	case ExecKind::DescribePortal:
	    res.reset(PQdescribePortal(conn, rq.text));
	    break;
	case ExecKind::DescribePrepared:
	    res.reset(PQdescribePrepared(conn, rq.text));
	    break;
	}
	if (!PgTransferAfterCall(connid, call)) {
	    return fail_static(interp, PG_MSG_CLOSED_DURING_CALL);
	}
    }
    if (!res) {
	Tcl_SetResult(interp, PQerrorMessage(conn), TCL_VOLATILE);
	return TCL_ERROR;
    }
    int slot = PgSetResultId(interp, connid->id, res.get());
    if (slot < 0) {
	return TCL_ERROR;	/* The owner frees the result. */
    }
    res.release();		/* The slot owns it now. */
    if (rq.enterCopy) {
	PgEnterCopyIfNeeded(connid, slot, 1);
    }
    return TCL_OK;
}

/*
 * ParamArrays --
 *	The per-call arrays of a parameterised call.
 */
struct ParamArrays {
    bool allText = true;
    std::vector<int> formats;
    std::vector<Oid> types;
    std::vector<const char *> values;
    std::vector<int> lengths;

    void fill(ExecRequest *rq) const {
	rq->nParams = (int)values.size();
	rq->types = types.empty() ? nullptr : types.data();
	rq->values = values.empty() ? nullptr : values.data();
	rq->lengths = lengths.empty() ? nullptr : lengths.data();
	rq->formats = formats.empty() ? nullptr : formats.data();
    }
};

/*
 * lookup_guarded --
 *
 *	Resolves the connection handle and applies the busy guard with both
 *	of its tests.
 *
 * Results:
 *	The libpq connection, or NULL with a message in the interpreter.
 *
 * Side effects:
 *	None.
 */
PGconn *
lookup_guarded(Tcl_Interp *interp, Tcl_Obj *handle, PgConnectionId **connid)
{
    PGconn *conn = PgGetConnectionId(interp, Tcl_GetString(handle), connid);
    if (!PgQueryOK(interp, conn, *connid, 0)) {
	return nullptr;
    }
    return conn;
}

/*
 * describe_cmd --
 *
 *	Common body of pg_describe_cursor and pg_describe_prepared.  These
 *	commands do not run the busy guard.
 *
 * Results:
 *	A Tcl completion code.
 *
 * Side effects:
 *	See run_and_store.
 */
int
describe_cmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
	     const char *usage, ExecKind kind)
{
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return TCL_ERROR;
    }
    PgConnectionId *connid;
    PGconn *conn = PgGetConnectionId(interp, Tcl_GetString(objv[1]), &connid);
    if (!conn || PgRefuseNestedCall(interp, connid)) {
	return TCL_ERROR;
    }
    ExecRequest rq{kind, Tcl_GetString(objv[2])};
    return run_and_store(interp, conn, connid, rq);
}

/*
 * exec_with_lists --
 *
 *	Common body of pg_exec_prepared (kind Prepared: resultFormat and
 *	argFormatList) and pg_exec_params (kind Params: also argTypeList).
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	See run_and_store.
 */
int
exec_with_lists(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
		ExecKind kind)
{
    bool withTypes = kind == ExecKind::Params;
    int fixed = withTypes ? 6 : 5;
    if (objc < fixed) {
	Tcl_WrongNumArgs(interp, 1, objv,
			 withTypes ? usageExecParams : usageExecPrepared);
	return TCL_ERROR;
    }
    PgConnectionId *connid;
    PGconn *conn = lookup_guarded(interp, objv[1], &connid);
    if (!conn) {
	return TCL_ERROR;
    }
    int nParams = objc - fixed;
    ExecRequest rq{kind, Tcl_GetString(objv[2])};
    ParamArrays pa;
    if (get_result_format(interp, objv[3], &rq.resultFormat) != TCL_OK
	|| get_param_formats(interp, objv[4], nParams, &pa.allText,
			     &pa.formats) != TCL_OK
	|| (withTypes
	    && get_param_types(interp, objv[5], nParams, &pa.types)
	    != TCL_OK)) {
	return TCL_ERROR;
    }
    get_param_values(objv + fixed, nParams, pa.allText, pa.formats,
		     &pa.values, &pa.lengths);
    pa.fill(&rq);
    return run_and_store(interp, conn, connid, rq);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * get_result_format --
 *
 *	Parses a resultFormatList: empty means text, otherwise every element
 *	must name the same format.
 *
 * Results:
 *	TCL_OK with *resultFormat set to 0 (text) or 1 (binary), or
 *	TCL_ERROR with a message.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
int
get_result_format(Tcl_Interp *interp, Tcl_Obj *list, int *resultFormat)
{
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, list, &n, &elems) != TCL_OK) {
	return fail_static(interp, "Invalid resultFormatList parameter");
    }
    *resultFormat = 0;
    if (n == 0) {
	return TCL_OK;
    }
    int format = is_binary_word(elems[0]);
    for (int i = 1; i < n; i++) {
	if (is_binary_word(elems[i]) != format) {
	    return fail_static(interp,
			       "Mixed resultFormat values are not supported");
	}
    }
    *resultFormat = format;
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * get_param_formats --
 *
 *	Parses an argFormatList for nParams parameters.  One element applies
 *	to every parameter; two or more must match the parameter count.
 *
 * Results:
 *	TCL_OK with *allText set and *formats either empty (all text) or
 *	holding one 0/1 entry per parameter; TCL_ERROR with a message.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
int
get_param_formats(Tcl_Interp *interp, Tcl_Obj *list, int nParams,
		  bool *allText, std::vector<int> *formats)
{
    int n;
    Tcl_Obj **elems;
    formats->clear();
    *allText = true;
    if (Tcl_ListObjGetElements(interp, list, &n, &elems) != TCL_OK) {
	return fail_static(interp, "Invalid argFormatList parameter");
    }
    if (n == 0) {
	return TCL_OK;
    }
    if (n == 1) {
	if (is_binary_word(elems[0])) {
	    formats->assign(nParams, 1);
	    *allText = false;
	}
	return TCL_OK;
    }
    if (n != nParams) {
	return fail_static(interp,
			   "Mismatched argFormatList and parameter count");
    }
    formats->resize(n);
    for (int i = 0; i < n; i++) {
	(*formats)[i] = is_binary_word(elems[i]);
	if ((*formats)[i]) {
	    *allText = false;
	}
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * get_param_types --
 *
 *	Parses an argTypeList: empty lets the server infer the types,
 *	otherwise one integer type OID per parameter.
 *
 * Results:
 *	TCL_OK with *types empty or holding nParams OIDs; TCL_ERROR with a
 *	message (Tcl's own for an element that is not an integer).
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
int
get_param_types(Tcl_Interp *interp, Tcl_Obj *list, int nParams,
		std::vector<Oid> *types)
{
    int n;
    Tcl_Obj **elems;
    types->clear();
    if (Tcl_ListObjGetElements(interp, list, &n, &elems) != TCL_OK) {
	return fail_static(interp, "Invalid argTypeList parameter");
    }
    if (n == 0) {
	return TCL_OK;
    }
    if (n != nParams) {
	return fail_static(interp,
			   "Mismatched argTypeList and parameter count");
    }
    types->resize(n);
    for (int i = 0; i < n; i++) {
	int oid;
	if (Tcl_GetIntFromObj(interp, elems[i], &oid) != TCL_OK) {
	    types->clear();
	    return TCL_ERROR;
	}
	(*types)[i] = (Oid)oid;
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * get_param_values --
 *
 *	Points at the parameter values for libpq: the string form of text
 *	parameters, the byte-array form of binary ones.  Nothing is copied;
 *	the pointers live as long as the Tcl values' representations.
 *
 * Results:
 *	None.  *values gets nParams entries; *lengths (when given) gets
 *	nParams entries when a parameter is binary, else none.
 *
 * Side effects:
 *	May generate the string or byte-array form of the values.
 *
 *----------------------------------------------------------------------
 */
void
get_param_values(Tcl_Obj *const objv[], int nParams, bool allText,
		 const std::vector<int> &formats,
		 std::vector<const char *> *values, std::vector<int> *lengths)
{
    values->resize(nParams);
    if (lengths) {
	lengths->assign(allText ? 0 : nParams, 0);
    }
    bool haveFormats = !formats.empty();
    for (int i = 0; i < nParams; i++) {
	if (haveFormats && formats[i] == 1) {
	    int len;
	    (*values)[i] =
		(const char *)Tcl_GetByteArrayFromObj(objv[i], &len);
	    if (lengths) {
		(*lengths)[i] = len;
	    }
	} else {
	    (*values)[i] = Tcl_GetString(objv[i]);
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_exec --
 *
 *	pg_exec connection queryString ?param...?
 *	Runs a query (with text parameters when any are given) and stores
 *	its result.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server; a COPY statement puts the connection into COPY
 *	state.
 *
 *----------------------------------------------------------------------
 */
int
Pg_exec(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
	Tcl_WrongNumArgs(interp, 1, objv, usageExec);
	return TCL_ERROR;
    }
    PgConnectionId *connid;
    PGconn *conn = lookup_guarded(interp, objv[1], &connid);
    if (!conn) {
	return TCL_ERROR;
    }
    int nParams = objc - 3;
    ExecRequest rq{nParams ? ExecKind::Params : ExecKind::Simple,
		   Tcl_GetString(objv[2])};
    rq.enterCopy = 1;
    ParamArrays pa;
    get_param_values(objv + 3, nParams, true, pa.formats, &pa.values,
		     nullptr);
    pa.fill(&rq);
    return run_and_store(interp, conn, connid, rq);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_exec_prepared --
 *
 *	pg_exec_prepared connection statementName resultFormat argFormatList
 *	?param...?  Runs a prepared statement and stores its result.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */
int
Pg_exec_prepared(ClientData, Tcl_Interp *interp, int objc,
		 Tcl_Obj *const objv[])
{
    return exec_with_lists(interp, objc, objv, ExecKind::Prepared);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_exec_params --
 *
 *	pg_exec_params connection queryString resultFormat argFormatList
 *	argTypeList ?param...?  Runs a query with typed parameters and
 *	stores its result.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */
int
Pg_exec_params(ClientData, Tcl_Interp *interp, int objc,
	       Tcl_Obj *const objv[])
{
    return exec_with_lists(interp, objc, objv, ExecKind::Params);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_describe_cursor --
 *
 *	pg_describe_cursor connection cursorName
 *	Describes a portal and stores the description as a result.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */
int
Pg_describe_cursor(ClientData, Tcl_Interp *interp, int objc,
		   Tcl_Obj *const objv[])
{
    return describe_cmd(interp, objc, objv, usageDescribeCursor,
			ExecKind::DescribePortal);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_describe_prepared --
 *
 *	pg_describe_prepared connection statementName
 *	Describes a prepared statement and stores the description as a
 *	result.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */
int
Pg_describe_prepared(ClientData, Tcl_Interp *interp, int objc,
		     Tcl_Obj *const objv[])
{
    return describe_cmd(interp, objc, objv, usageDescribePrepared,
			ExecKind::DescribePrepared);
}
