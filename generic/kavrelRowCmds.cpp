/*
 * kavrelRowCmds.cpp --
 *
 *	pg_select and pg_execute: one query run whole, then its rows handed
 *	to a loop body one at a time by the row walker.  Each loop owns its
 *	result until it ends and reads no more from the connection once the
 *	rows are there, so a body may run further queries on it, close it,
 *	or yield in a coroutine while other loops use it.
 */

#include "kavrelInt.h"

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
/* pg_select's bookkeeping elements. */
const char kElemTupno[] = ".tupno";
const char kElemNumcols[] = ".numcols";
const char kElemHeaders[] = ".headers";
enum { EXEC_OPT_ARRAY, EXEC_OPT_OID };

/*
 *----------------------------------------------------------------------
 *
 * run_query --
 *
 *	Resolves the connection, applies the busy guard and runs the query
 *	as PQexec would (PgServerWait).  The notification transfer follows
 *	when libpq returned a result, or always when transferAlways is set.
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
    PgServerWait wait(cmd.interp, cmd.connid);
    return PgExecStatement(
	cmd, wait, [&](PGconn *conn) { return PQsendQuery(conn, sql.c_str()); },
	transferAlways ? PgTransfer::Yes : PgTransfer::WithResult);
}

/*
 * SelectLoop --
 *	The loop of pg_select over a row set: the bookkeeping elements
 *	first, then per row ".tupno", the columns and the body.  The array
 *	is unset when the loop goes, whatever the path (a missing variable
 *	is no error then, and the result stays).
 */
class SelectLoop final : public PgRowLoop {
public:
    SelectLoop(Tcl_Interp *interp, PgResultPtr res, Tcl_Obj *var, Tcl_Obj *body)
	: PgRowLoop(body, "pg_select"), interp_(interp), res_(std::move(res)),
	  reader_(res_.get()), var_(var),
	  tupnoName_(Tcl_NewStringObj(kElemTupno, -1)),
	  rows_(PQntuples(res_.get()))
    {
	store_.arrayName = var_.get();
	store_.names = reader_.names();
    }
    ~SelectLoop() override
    {
	Tcl_UnsetVar2(interp_, Tcl_GetString(var_.get()), nullptr, 0);
    }

    int next(Tcl_Interp *interp) override;
    int stop(Tcl_Interp *, int code) override
    {
	return code == TCL_BREAK ? TCL_OK : code;
    }

private:
    Tcl_Interp *interp_;
    PgResultPtr res_;
    PgFieldReader reader_;
    ObjRef var_;
    ObjRef tupnoName_;
    PgRowStore store_;
    int rows_;
    int tupno_ = -1; /* -1: the bookkeeping is not written yet. */
};

int
SelectLoop::next(Tcl_Interp *interp)
{
    const int flags = TCL_LEAVE_ERR_MSG;
    if (tupno_ < 0) {
	int nf = reader_.columns();
	std::vector<Tcl_Obj *> headers(nf);
	for (int c = 0; c < nf; c++) {
	    headers[c] = store_.names[c].get();
	}
	ObjRef numcolsName(Tcl_NewStringObj(kElemNumcols, -1));
	ObjRef headersName(Tcl_NewStringObj(kElemHeaders, -1));
	if (!Tcl_ObjSetVar2(interp, var_.get(), numcolsName.get(),
			    Tcl_NewIntObj(nf), flags) ||
	    !Tcl_ObjSetVar2(interp, var_.get(), headersName.get(),
			    Tcl_NewListObj(nf, headers.data()), flags)) {
	    return TCL_ERROR;
	}
    }
    if (++tupno_ >= rows_) {
	return TCL_OK;
    }
    if (!Tcl_ObjSetVar2(interp, var_.get(), tupnoName_.get(),
			Tcl_NewIntObj(tupno_), flags) ||
	!store_.put(interp, reader_, tupno_)) {
	return TCL_ERROR;
    }
    return kRow;
}

/*
 * ExecuteLoop --
 *	pg_execute on a row set: every row followed by the body; the number
 *	of rows is the result.
 */
class ExecuteLoop final : public PgRowLoop {
public:
    ExecuteLoop(PgResultPtr res, Tcl_Obj *arrayName, Tcl_Obj *body)
	: PgRowLoop(body, "pg_execute"), res_(std::move(res)),
	  reader_(res_.get()), array_(arrayName), rows_(PQntuples(res_.get()))
    {
	store_.arrayName = array_.get();
	store_.names = reader_.names();
    }

    int next(Tcl_Interp *interp) override
    {
	if (++tupno_ >= rows_) {
	    return done(interp);
	}
	return store_.put(interp, reader_, tupno_) ? kRow : TCL_ERROR;
    }
    int stop(Tcl_Interp *interp, int code) override
    {
	return code == TCL_BREAK ? done(interp) : code;
    }

private:
    int done(Tcl_Interp *interp) noexcept
    {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(rows_));
	return TCL_OK;
    }

    PgResultPtr res_;
    PgFieldReader reader_;
    ObjRef array_;
    PgRowStore store_;
    int rows_;
    int tupno_ = -1;
};

/*
 * execute_first_row --
 *	pg_execute on a row set without a body: row 0 alone is stored.
 */
int
execute_first_row(Tcl_Interp *interp, const PGresult *res, Tcl_Obj *arrayName)
{
    PgFieldReader reader(res);
    PgRowStore store;
    store.arrayName = arrayName;
    store.names = reader.names();
    int nt = PQntuples(res);
    if (nt > 0 && !store.put(interp, reader, 0)) {
	return TCL_ERROR;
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
    return PgWalkRows(interp, std::make_unique<SelectLoop>(
				  interp, std::move(res), objv[3], objv[4]));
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
    case PGRES_TUPLES_OK:
	if (body == nullptr) {
	    ObjRef array(arrayName);
	    return execute_first_row(interp, res.get(), array.get());
	}
	return PgWalkRows(interp, std::make_unique<ExecuteLoop>(
				      std::move(res), arrayName, body));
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
