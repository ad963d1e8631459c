/*
 * kavrelRowCmds.cpp --
 *
 *	Row loops: pg_select and pg_execute run one query, hand its rows to
 *	the script one at a time and evaluate a loop body per row.  Each owns
 *	its result for the call and, once the query has returned, never
 *	touches the connection again, so a body may run further queries on
 *	it or close it.
 *
 *	Per row the loops only convert fields and write variables: the name
 *	values are made once per call and passed to Tcl_ObjSetVar2 as the
 *	same objects every time, so Tcl's own variable-name caches apply, and
 *	the body is the same value for every row, so it is compiled once.
 */

#include "kavrelInt.h"

#include <cstdio>

namespace {

const char kUsageSelect[] = "connection queryString var proc";
const char kUsageExecute[] =
    "?-array arrayname? ?-oid varname? connection queryString ?loop_body?";
const char kMsgExecuteCopy[] = "Not allowed to start COPY with pg_execute";

/* Options of pg_execute (exact words only). */
struct ExecuteOption {
    const char *name;
};
const ExecuteOption kExecuteOptions[] = {{"-array"}, {"-oid"}, {nullptr}};
enum { EXEC_OPT_ARRAY, EXEC_OPT_OID };

/*
 *----------------------------------------------------------------------
 *
 * run_query --
 *
 *	Resolves the connection, applies the busy guard and runs the query
 *	as PQexec would (PgServerWait).  The notification transfer follows when libpq returned a
 *	result, or always when transferAlways is set.
 *
 * Results:
 *	The result (never NULL) on success; NULL with a message in the
 *	interpreter otherwise.
 *
 * Side effects:
 *	Talks to the server; queues notification events.
 *
 *----------------------------------------------------------------------
 */

PgResultPtr
run_query(PgCmd &cmd, int handleIndex, bool transferAlways)
{
    if (!cmd.connection(handleIndex, PgGuard::Query)) {
	return nullptr;
    }
    PgText sql(cmd.objv[handleIndex + 1]);
    PgResultPtr res;
    PgServerWait wait(cmd.interp, cmd.connid);
    if (!cmd.call([&] {
	    res.reset(wait.exec(
		[&](PGconn *conn) { return PQsendQuery(conn, sql.c_str()); }));
	    /* pg_select transfers only when libpq returned a result. */
	    return res || transferAlways;
	})) {
	return nullptr;
    }
    if (wait.stopped()) {
	return nullptr;
    }
    if (!res) {
	cmd.failLibpq();
    }
    return res;
}

/*
 * body_outcome --
 *
 *	Interprets the completion code of one evaluation of a loop body.
 *
 * Results:
 *	-1 to go on with the next row; otherwise the code that ends the loop
 *	(TCL_BREAK for a break, which each command turns into success).
 *
 * Side effects:
 *	On an error, adds the body's line to the error information.
 */
int
body_outcome(Tcl_Interp *interp, int code, const char *command)
{
    switch (code) {
    case TCL_OK:
    case TCL_CONTINUE:
	return -1;
    case TCL_ERROR: {
	char line[80];
	std::snprintf(line, sizeof(line), "\n    (\"%s\" body line %d)",
		      command, Tcl_GetErrorLine(interp));
	Tcl_AddErrorInfo(interp, line);
	return TCL_ERROR;
    }
    default:
	return code;
    }
}

/*
 * ArrayUnsetter --
 *	Unsets pg_select's array when the call ends, whatever the path.
 *	Flags 0: a missing variable is no error and the result stays.
 */
class ArrayUnsetter {
public:
    ArrayUnsetter(Tcl_Interp *interp, Tcl_Obj *name) noexcept
	: interp_(interp), name_(name)
    {}
    ArrayUnsetter(const ArrayUnsetter &) = delete;
    ArrayUnsetter &operator=(const ArrayUnsetter &) = delete;
    ~ArrayUnsetter()
    {
	Tcl_UnsetVar2(interp_, Tcl_GetString(name_.get()), nullptr, 0);
    }

private:
    Tcl_Interp *interp_;
    ObjRef name_;
};

/*
 * select_rows --
 *
 *	The walk of pg_select over a row set: the bookkeeping elements,
 *	then per row ".tupno", the columns and the body.
 *
 * Results:
 *	The outcome code of the command.
 *
 * Side effects:
 *	Writes the array; evaluates the body.
 */
int
select_rows(Tcl_Interp *interp, const PGresult *res, Tcl_Obj *var,
	    Tcl_Obj *body)
{
    const int flags = TCL_LEAVE_ERR_MSG;
    PgFieldReader reader(res);
    std::vector<ObjRef> names = reader.names();
    int nt = PQntuples(res);
    int nf = reader.columns();
    std::vector<Tcl_Obj *> headers(nf);
    for (int c = 0; c < nf; c++) {
	headers[c] = names[c].get();
    }
    ObjRef numcolsName(Tcl_NewStringObj(".numcols", -1));
    ObjRef headersName(Tcl_NewStringObj(".headers", -1));
    ObjRef tupnoName(Tcl_NewStringObj(".tupno", -1));
    if (!Tcl_ObjSetVar2(interp, var, numcolsName.get(), Tcl_NewIntObj(nf),
			flags) ||
	!Tcl_ObjSetVar2(interp, var, headersName.get(),
			Tcl_NewListObj(nf, headers.data()), flags)) {
	return TCL_ERROR;
    }
    for (int r = 0; r < nt; r++) {
	if (!Tcl_ObjSetVar2(interp, var, tupnoName.get(), Tcl_NewIntObj(r),
			    flags)) {
	    return TCL_ERROR;
	}
	for (int c = 0; c < nf; c++) {
	    if (!Tcl_ObjSetVar2(interp, var, headers[c], reader.get(r, c),
				flags)) {
		return TCL_ERROR;
	    }
	}
	int code =
	    body_outcome(interp, Tcl_EvalObjEx(interp, body, 0), "pg_select");
	if (code == TCL_BREAK) {
	    return TCL_OK;
	}
	if (code >= 0) {
	    return code;
	}
    }
    return TCL_OK;
}

/*
 * ExecuteTargets --
 *	Where pg_execute stores the columns: array elements, or variables
 *	named by the columns.  The name values serve every row.
 */
// clang-format off
struct ExecuteTargets {
    Tcl_Obj *arrayName;		/* NULL: one variable per column. */
    std::vector<ObjRef> names;
};
// clang-format on

/*
 * execute_put_values --
 *
 *	Stores one row for pg_execute.  Without an array the column name is
 *	the whole variable name, so a(b) names element b of array a.
 *
 * Results:
 *	0 when every column was stored; 1 at the first failed write, with
 *	Tcl's message in the interpreter (earlier columns stay set).
 *
 * Side effects:
 *	Writes variables in the caller's scope.
 */
int
execute_put_values(Tcl_Interp *interp, const ExecuteTargets &targets,
		   const PgFieldReader &reader, int tupno)
{
    int nf = reader.columns();
    for (int c = 0; c < nf; c++) {
	Tcl_Obj *value = reader.get(tupno, c);
	Tcl_Obj *ok = targets.arrayName
			  ? Tcl_ObjSetVar2(interp, targets.arrayName,
					   targets.names[c].get(), value,
					   TCL_LEAVE_ERR_MSG)
			  : Tcl_ObjSetVar2(interp, targets.names[c].get(),
					   nullptr, value, TCL_LEAVE_ERR_MSG);
	if (!ok) {
	    return 1;
	}
    }
    return 0;
}

/*
 * execute_rows --
 *
 *	pg_execute on a row set: row 0 alone without a body, else every row
 *	followed by the body.
 *
 * Results:
 *	A Tcl completion code; on success the number of rows.
 *
 * Side effects:
 *	Writes variables; evaluates the body.
 */
int
execute_rows(Tcl_Interp *interp, const PGresult *res, Tcl_Obj *arrayName,
	     Tcl_Obj *body)
{
    PgFieldReader reader(res);
    ExecuteTargets targets{arrayName, reader.names()};
    int nt = PQntuples(res);
    int rows = body ? nt : (nt > 0 ? 1 : 0);
    for (int r = 0; r < rows; r++) {
	if (execute_put_values(interp, targets, reader, r) != 0) {
	    return TCL_ERROR;
	}
	if (!body) {
	    break;
	}
	int code =
	    body_outcome(interp, Tcl_EvalObjEx(interp, body, 0), "pg_execute");
	if (code == TCL_BREAK) {
	    break;
	}
	if (code >= 0) {
	    return code;
	}
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(nt));
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_select --
 *
 *	pg_select connection queryString var proc
 *	Runs a query and evaluates proc once per row with the row in the
 *	array var, which is unset at the end.
 *
 * Results:
 *	A Tcl completion code: the body's own for return and other codes.
 *
 * Side effects:
 *	Talks to the server; writes and finally unsets var; evaluates proc.
 *
 *----------------------------------------------------------------------
 */
int
Pg_select(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(4, 4, kUsageSelect)) {
	return TCL_ERROR;
    }
    PgResultPtr res = run_query(cmd, 1, false);
    if (!res) {
	return TCL_ERROR;
    }
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
	return cmd.failResult(res.get());
    }
    ObjRef var(objv[3]);
    ObjRef body(objv[4]);
    /* Declared after the result: the array goes before the result does. */
    ArrayUnsetter unset(interp, var.get());
    return select_rows(interp, res.get(), var.get(), body.get());
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_execute --
 *
 *	pg_execute ?-array arrayname? ?-oid varname? connection queryString
 *	?loop_body?  Runs a statement; for a row set, stores the rows in
 *	variables named after the columns and evaluates the body per row.
 *
 * Results:
 *	A Tcl completion code; the affected-row count or the number of rows
 *	on success.
 *
 * Side effects:
 *	Talks to the server; writes variables; evaluates the body.
 *
 *----------------------------------------------------------------------
 */
int
Pg_execute(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Tcl_Obj *arrayName = nullptr;
    Tcl_Obj *oidVar = nullptr;
    int i = 1;
    while (i < objc && Tcl_GetString(objv[i])[0] == '-') {
	int index;
	if (i + 1 >= objc ||
	    Tcl_GetIndexFromObjStruct(nullptr, objv[i], kExecuteOptions,
				      sizeof(ExecuteOption), "option",
				      TCL_EXACT, &index) != TCL_OK) {
	    Tcl_WrongNumArgs(interp, 1, objv, kUsageExecute);
	    return TCL_ERROR;
	}
	(index == EXEC_OPT_ARRAY ? arrayName : oidVar) = objv[i + 1];
	i += 2;
    }
    if (objc - i < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageExecute);
	return TCL_ERROR;
    }
    Tcl_Obj *body = objc - i >= 3 ? objv[i + 2] : nullptr;

    PgResultPtr res = run_query(cmd, i, true);
    if (!res) {
	return TCL_ERROR;
    }
    if (oidVar && !Tcl_ObjSetVar2(interp, oidVar, nullptr,
				  Tcl_NewLongObj((long)PQoidValue(res.get())),
				  TCL_LEAVE_ERR_MSG)) {
	return TCL_ERROR;
    }
    ExecStatusType status = PQresultStatus(res.get());
    switch (status) {
    case PGRES_EMPTY_QUERY:
    case PGRES_COMMAND_OK:
	Tcl_SetResult(interp, PQcmdTuples(res.get()), TCL_VOLATILE);
	return TCL_OK;
    case PGRES_TUPLES_OK: {
	ObjRef array(arrayName);
	ObjRef bodyRef(body);
	return execute_rows(interp, res.get(), array.get(), bodyRef.get());
    }
    case PGRES_COPY_OUT:
    case PGRES_COPY_IN:
	/* End the COPY in libpq too, so the connection stays usable for
	 * every command, not only for the next pg_exec.  (A trace on the
	 * -oid variable may have closed the connection: look it up again.) */
	if (cmd.connection(i, PgGuard::None)) {
	    PgAbandonCopy(cmd.connid);
	}
	return cmd.fail(PgErr::Usage, kMsgExecuteCopy);
    default: {
	Tcl_Obj *pair[2] = {Tcl_NewStringObj(PQresStatus(status), -1),
			    PgNewText(PQresultErrorMessage(res.get()))};
	return cmd.failResult(res.get(), Tcl_NewListObj(2, pair));
    }
    }
}
