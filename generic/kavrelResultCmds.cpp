/*
 * kavrelResultCmds.cpp --
 *
 *	pg_result: reading a stored result in place (status, error fields,
 *	counts, field descriptions, rows as lists), exporting it to array
 *	variables or a dictionary, and freeing it.  Fields become Tcl values
 *	through the row walker's converter (PgFieldReader), as in the loops.
 */

#include "kavrelInt.h"

namespace {

/*
 * The options of pg_result, in the order that Tcl's bad-switch message
 * lists them.  The enum is parallel to the table.
 */
// clang-format off
struct ResultOption {
    const char *name;
    int minExtra;		/* Arguments after the option. */
    int maxExtra;
    const char *usage;		/* For a wrong count; NULL: none. */
};
// clang-format on

const ResultOption resultOptions[] = {
    {"-status", 0, 0, nullptr},
    {"-error", 0, 1, "?fieldName?"},
    {"-errorField", 0, 1, "?fieldName?"},
    {"-conn", 0, 0, nullptr},
    {"-oid", 0, 0, nullptr},
    {"-numTuples", 0, 0, nullptr},
    {"-cmdTuples", 0, 0, nullptr},
    {"-numAttrs", 0, 0, nullptr},
    {"-assign", 1, 1, "arrayName"},
    {"-assignbyidx", 1, 2, "arrayName ?append_string?"},
    {"-getTuple", 1, 1, "tuple_number"},
    {"-tupleArray", 2, 2, "tuple_number array_name"},
    {"-attributes", 0, 0, nullptr},
    {"-lAttributes", 0, 0, nullptr},
    {"-lxAttributes", 0, 0, nullptr},
    {"-clear", 0, 0, nullptr},
    {"-list", 0, 0, nullptr},
    {"-llist", 0, 0, nullptr},
    {"-getNull", 1, 1, "tuple_number"},
    {"-cmdStatus", 0, 0, nullptr},
    {"-dict", 0, 0, nullptr},
    {"-numParams", 0, 0, nullptr},
    {"-paramTypes", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr}};

/* What Tcl's bad-switch message calls an option. */
const char kOptionKind[] = "switch";
const char kMsgNotResult[] = " is not a valid query result";
const char kMsgGetTupleRange[] =
    "argument to getTuple cannot exceed number of tuples - 1";
const char kMsgTupleArrayRange[] =
    "argument to tupleArray cannot exceed number of tuples - 1";
const char kMsgGetNullRange[] =
    "argument to getNull cannot exceed number of tuples - 1";
/* Unreachable: Tcl_GetIndexFromObjStruct takes only the table's options. */
const char kMsgInvalidOption[] = "pg_result: invalid option\n";

// clang-format off
enum ResultOptionIndex {
    OPT_STATUS, OPT_ERROR, OPT_ERRORFIELD, OPT_CONN, OPT_OID, OPT_NUMTUPLES,
    OPT_CMDTUPLES, OPT_NUMATTRS, OPT_ASSIGN, OPT_ASSIGNBYIDX, OPT_GETTUPLE,
    OPT_TUPLEARRAY, OPT_ATTRIBUTES, OPT_LATTRIBUTES, OPT_LXATTRIBUTES,
    OPT_CLEAR, OPT_LIST, OPT_LLIST, OPT_GETNULL, OPT_CMDSTATUS, OPT_DICT,
    OPT_NUMPARAMS, OPT_PARAMTYPES
};
// clang-format on

/*
 * Error-field names and their protocol codes, searched in order (the
 * short names are aliases of the long ones).
 */
struct ErrorFieldName {
    const char *name;
    char code;
};

const ErrorFieldName errorFieldNames[] = {
    {"SEVERITY", PG_DIAG_SEVERITY},
    {"SQLSTATE", PG_DIAG_SQLSTATE},
    {"MESSAGE_PRIMARY", PG_DIAG_MESSAGE_PRIMARY},
    {"MESSAGE_DETAIL", PG_DIAG_MESSAGE_DETAIL},
    {"MESSAGE_HINT", PG_DIAG_MESSAGE_HINT},
    {"STATEMENT_POSITION", PG_DIAG_STATEMENT_POSITION},
    {"CONTEXT", PG_DIAG_CONTEXT},
    {"SOURCE_FILE", PG_DIAG_SOURCE_FILE},
    {"SOURCE_LINE", PG_DIAG_SOURCE_LINE},
    {"SOURCE_FUNCTION", PG_DIAG_SOURCE_FUNCTION},
    {"PRIMARY", PG_DIAG_MESSAGE_PRIMARY},
    {"DETAIL", PG_DIAG_MESSAGE_DETAIL},
    {"HINT", PG_DIAG_MESSAGE_HINT},
    {"POSITION", PG_DIAG_STATEMENT_POSITION},
    {"FILE", PG_DIAG_SOURCE_FILE},
    {"LINE", PG_DIAG_SOURCE_LINE},
    {"FUNCTION", PG_DIAG_SOURCE_FUNCTION},
    {"SCHEMA_NAME", PG_DIAG_SCHEMA_NAME},
    {"TABLE_NAME", PG_DIAG_TABLE_NAME},
    {"COLUMN_NAME", PG_DIAG_COLUMN_NAME},
    {"DATATYPE_NAME", PG_DIAG_DATATYPE_NAME},
    {"CONSTRAINT_NAME", PG_DIAG_CONSTRAINT_NAME},
};

const char kUsageResult[] = "resultHandle switch ?arg ...?";
const char kMsgDictUnsupported[] =
    "pg_result -dict requires Tcl dictionary support\n";

/*
 *----------------------------------------------------------------------
 *
 * error_field_code --
 *
 *	Maps a field name (or a one-letter protocol code) to its code.
 *
 * Results:
 *	The code, or 0 when the name is unknown.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

char
error_field_code(const char *name)
{
    if (name[0] != '\0' && name[1] == '\0') {
	for (const ErrorFieldName &f : errorFieldNames) {
	    if (f.code == name[0]) {
		return f.code;
	    }
	}
	return 0;
    }
    for (const ErrorFieldName &f : errorFieldNames) {
	if (Tcl_StringCaseMatch(name, f.name, 1)) {
	    return f.code;
	}
    }
    return 0;
}

/* Reads a row-number argument into *tupno and checks it against the result;
 * fails with Tcl's integer message or the option's out-of-range message. */
int
get_tuple_number(Tcl_Interp *interp, PGresult *res, Tcl_Obj *arg,
		 const char *rangeMessage, int *tupno)
{
    if (Tcl_GetIntFromObj(interp, arg, tupno) != TCL_OK) {
	return TCL_ERROR;
    }
    if (*tupno < 0 || *tupno >= PQntuples(res)) {
	Tcl_AppendResult(interp, rangeMessage, nullptr);
	PgSetErrorCode(interp, PgErr::Usage, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }
    return TCL_OK;
}

/* The names of the result statuses as values, for status_value.  Scripts
 * ask for one after nearly every statement: each thread keeps one value per
 * name (values never cross threads), released when the thread ends. */
constexpr int kStatusValues = 16;
thread_local Tcl_Obj *statusValues[kStatusValues];
thread_local bool statusValuesWatched = false;

/* Thread exit handler: releases the thread's status values. */
void
ReleaseStatusValuesProc(ClientData) noexcept
{
    for (Tcl_Obj *&value : statusValues) {
	if (value != nullptr) {
	    Tcl_DecrRefCount(value);
	    value = nullptr;
	}
    }
    statusValuesWatched = false;
}

/* The name of status as the thread's shared value; a status libpq added
 * later than the table gets a value of its own. */
Tcl_Obj *
status_value(ExecStatusType status)
{
    int i = static_cast<int>(status);
    if (i < 0 || i >= kStatusValues) {
	return Tcl_NewStringObj(PQresStatus(status), -1);
    }
    Tcl_Obj *&value = statusValues[i];
    if (value == nullptr) {
	if (!statusValuesWatched) {
	    Tcl_CreateThreadExitHandler(ReleaseStatusValuesProc, nullptr);
	    statusValuesWatched = true;
	}
	/* libpq's status names are ASCII. */
	value = Tcl_NewStringObj(PQresStatus(status), -1);
	Tcl_IncrRefCount(value);
    }
    return value;
}

/* The set_*_result helpers write into the interpreter's own (freshly reset)
 * result value rather than make a new one. */
void
set_int_result(Tcl_Interp *interp, int value)
{
    Tcl_ResetResult(interp);
    Tcl_SetIntObj(Tcl_GetObjResult(interp), value);
}

void
set_long_result(Tcl_Interp *interp, long value)
{
    Tcl_ResetResult(interp);
    Tcl_SetLongObj(Tcl_GetObjResult(interp), value);
}

void
set_string_result(Tcl_Interp *interp, const char *value)
{
    Tcl_ResetResult(interp);
    PgAppendText(Tcl_GetObjResult(interp), value);
}

/* -error and -errorField: the whole message, or one field of it. */
int
result_error(Tcl_Interp *interp, PGresult *res, int objc, Tcl_Obj *const objv[])
{
    if (objc == 3) {
	set_string_result(interp, PQresultErrorMessage(res));
	return TCL_OK;
    }
    char code = error_field_code(Tcl_GetString(objv[3]));
    const char *value = code ? PQresultErrorField(res, code) : nullptr;
    set_string_result(interp, value ? value : "");
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * result_attributes --
 *
 *	-attributes, -lAttributes and -lxAttributes: the field descriptions.
 *
 * Results:
 *	TCL_OK.
 *
 * Side effects:
 *	Sets the interpreter result to the list.
 *
 *----------------------------------------------------------------------
 */

int
result_attributes(Tcl_Interp *interp, PGresult *res, int which)
{
    int nf = PQnfields(res);
    Tcl_Obj *list = Tcl_NewListObj(nf, nullptr);
    for (int c = 0; c < nf; c++) {
	Tcl_Obj *name = PgNewText(PQfname(res, c));
	if (which == OPT_ATTRIBUTES) {
	    Tcl_ListObjAppendElement(nullptr, list, name);
	    continue;
	}
	Tcl_Obj *desc[7] = {name,
			    Tcl_NewLongObj((long)PQftype(res, c)),
			    Tcl_NewIntObj(PQfsize(res, c)),
			    nullptr,
			    nullptr,
			    nullptr,
			    nullptr};
	int n = 3;
	if (which == OPT_LXATTRIBUTES) {
	    desc[3] = Tcl_NewIntObj(PQfmod(res, c));
	    desc[4] = Tcl_NewIntObj(PQfformat(res, c));
	    desc[5] = Tcl_NewLongObj((long)PQftable(res, c));
	    desc[6] = Tcl_NewLongObj((long)PQftablecol(res, c));
	    n = 7;
	}
	Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(n, desc));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * result_rows --
 *
 *	-list (all values in one flat list) and -llist (one list per row).
 *	The lists are made at their final size, each row in one step.
 *
 * Results:
 *	TCL_OK.
 *
 * Side effects:
 *	Sets the interpreter result to the list.
 *
 *----------------------------------------------------------------------
 */

int
result_rows(Tcl_Interp *interp, PGresult *res, bool nested)
{
    PgFieldReader reader(res);
    int nt = PQntuples(res);
    int nf = reader.columns();
    if (nt == 0 || (nf == 0 && !nested)) {
	Tcl_ResetResult(interp);
	return TCL_OK;
    }
    std::vector<Tcl_Obj *> row(nf);
    if (!nested) {
	Tcl_Obj *list = Tcl_NewListObj(nt * nf, nullptr);
	int len = 0;
	for (int r = 0; r < nt; r++, len += nf) {
	    for (int c = 0; c < nf; c++) {
		row[c] = reader.get(r, c);
	    }
	    Tcl_ListObjReplace(nullptr, list, len, 0, nf, row.data());
	}
	Tcl_SetObjResult(interp, list);
	return TCL_OK;
    }
    Tcl_Obj *list = Tcl_NewListObj(nt, nullptr);
    for (int r = 0; r < nt; r++) {
	for (int c = 0; c < nf; c++) {
	    row[c] = reader.get(r, c);
	}
	Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(nf, row.data()));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* -getNull: 1 or 0 per field of a row, two values shared by all. */
int
result_get_null(Tcl_Interp *interp, PGresult *res, int tupno)
{
    int nf = PQnfields(res);
    ObjRef one(Tcl_NewIntObj(1));
    ObjRef zero(Tcl_NewIntObj(0));
    Tcl_Obj *list = Tcl_NewListObj(nf, nullptr);
    for (int c = 0; c < nf; c++) {
	Tcl_ListObjAppendElement(
	    nullptr, list, PQgetisnull(res, tupno, c) ? one.get() : zero.get());
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * result_assign --
 *
 *	-assign and -assignbyidx.  -assign writes arrayName(row,field) for
 *	every field of every row.  -assignbyidx (byIndex) keys each row on
 *	its field 0 and writes arrayName(key,field?append?) for fields 1 and
 *	up; field 0 itself is never stored.
 *
 * Results:
 *	A Tcl completion code; the first failed write stops the export (the
 *	elements already set stay set).
 *
 * Side effects:
 *	Sets array elements in the caller's scope.
 *
 *----------------------------------------------------------------------
 */

int
result_assign(Tcl_Interp *interp, PGresult *res, Tcl_Obj *arrayName,
	      bool byIndex, Tcl_Obj *append)
{
    PgFieldReader reader(res);
    int nt = PQntuples(res);
    int nf = reader.columns();
    int first = byIndex ? 1 : 0;
    const char *suffix = append ? Tcl_GetString(append) : "";
    for (int r = 0; r < nt && first < nf; r++) {
	ObjRef key(byIndex ? reader.get(r, 0) : Tcl_NewIntObj(r));
	for (int c = first; c < nf; c++) {
	    ObjRef element(Tcl_NewStringObj(Tcl_GetString(key.get()), -1));
	    Tcl_AppendToObj(element.get(), ",", 1);
	    PgAppendText(element.get(), PQfname(res, c));
	    Tcl_AppendToObj(element.get(), suffix, -1);
	    if (!Tcl_ObjSetVar2(interp, arrayName, element.get(),
				reader.get(r, c), TCL_LEAVE_ERR_MSG)) {
		return TCL_ERROR;
	    }
	}
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* -tupleArray: array_name(field) in the caller's scope for every field of one
 * row. */
int
result_tuple_array(Tcl_Interp *interp, PGresult *res, int tupno,
		   Tcl_Obj *arrayName)
{
    PgFieldReader reader(res);
    int nf = reader.columns();
    const char *name = Tcl_GetString(arrayName);
    std::vector<ObjRef> names = reader.names();
    for (int c = 0; c < nf; c++) {
	if (!Tcl_SetVar2Ex(interp, name, Tcl_GetString(names[c].get()),
			   reader.get(tupno, c), TCL_LEAVE_ERR_MSG)) {
	    return TCL_ERROR;
	}
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * result_dict --
 *
 *	-dict: {row {field value ...} ...}; empty for a result with no rows
 *	or no fields.
 *
 * Results:
 *	A Tcl completion code.
 *
 * Side effects:
 *	Sets the interpreter result to the dictionary.
 *
 *----------------------------------------------------------------------
 */

int
result_dict(Tcl_Interp *interp, PGresult *res)
{
    if (kavrel_tcl_version < 8.5) {
	Tcl_SetResult(interp, (char *)kMsgDictUnsupported, TCL_STATIC);
	return TCL_ERROR;
    }
    PgFieldReader reader(res);
    std::vector<ObjRef> names = reader.names();
    int nf = reader.columns();
    /* A result without fields has nothing to say about its rows. */
    int nt = nf > 0 ? PQntuples(res) : 0;
    ObjRef dict(Tcl_NewDictObj());
    for (int r = 0; r < nt; r++) {
	ObjRef row(Tcl_NewDictObj());
	for (int c = 0; c < nf; c++) {
	    if (Tcl_DictObjPut(interp, row.get(), names[c].get(),
			       reader.get(r, c)) != TCL_OK) {
		return TCL_ERROR;
	    }
	}
	if (Tcl_DictObjPut(interp, dict.get(), Tcl_NewIntObj(r), row.get()) !=
	    TCL_OK) {
	    return TCL_ERROR;
	}
    }
    Tcl_SetObjResult(interp, dict.get());
    return TCL_OK;
}

/* -paramTypes: the parameter type OIDs of a described statement. */
int
result_param_types(Tcl_Interp *interp, PGresult *res)
{
    int n = PQnparams(res);
    Tcl_Obj *list = Tcl_NewListObj(n, nullptr);
    for (int i = 0; i < n; i++) {
	Tcl_ListObjAppendElement(nullptr, list,
				 Tcl_NewIntObj((int)PQparamtype(res, i)));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* The values of one row as a list, in field order (a new value with no
 * reference). */
Tcl_Obj *
row_list(const PGresult *result, int tupno)
{
    PgFieldReader reader(result);
    int nf = reader.columns();
    PgSmallArray<Tcl_Obj *, 16> row;
    row.resize(nf);
    for (int c = 0; c < nf; c++) {
	row[c] = reader.get(tupno, c);
    }
    return Tcl_NewListObj(nf, row.data());
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_result --
 *
 *	pg_result resultHandle switch ?arg ...?
 *	Reads, exports or frees a stored result.
 *
 * Results:
 *	A Tcl completion code.
 *
 * Side effects:
 *	-assign, -assignbyidx and -tupleArray set array elements; -clear
 *	frees the result and its handle.
 *
 *----------------------------------------------------------------------
 */

int
Pg_result(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(2, -1, kUsageResult)) {
	return TCL_ERROR;
    }
    PgConnectionId *connid = nullptr;
    int slot = -1;
    PGresult *res = PgLookupResult(interp, objv[1], &connid, &slot);
    const char *handle = Tcl_GetString(objv[1]);
    if (res == nullptr) {
	Tcl_AppendResult(interp, "\n", handle, kMsgNotResult, nullptr);
	PgSetErrorCode(interp, PgErr::HandleResult, objv[1]);
	return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[2], resultOptions,
				  sizeof(ResultOption), kOptionKind, TCL_EXACT,
				  &index) != TCL_OK) {
	return TCL_ERROR;
    }
    const ResultOption &opt = resultOptions[index];
    int extra = objc - 3;
    if (extra < opt.minExtra || extra > opt.maxExtra) {
	Tcl_WrongNumArgs(interp, 3, objv, opt.usage);
	return TCL_ERROR;
    }

    int tupno;
    switch (index) {
    case OPT_STATUS:
	Tcl_SetObjResult(interp, status_value(PQresultStatus(res)));
	return TCL_OK;
    case OPT_ERROR:
    case OPT_ERRORFIELD:
	return result_error(interp, res, objc, objv);
    case OPT_CONN:
	return PgGetConnByResultId(interp, handle);
    case OPT_OID:
	set_long_result(interp, (long)PQoidValue(res));
	return TCL_OK;
    case OPT_NUMTUPLES:
	set_int_result(interp, PQntuples(res));
	return TCL_OK;
    case OPT_CMDTUPLES:
	set_string_result(interp, PQcmdTuples(res));
	return TCL_OK;
    case OPT_NUMATTRS:
	set_int_result(interp, PQnfields(res));
	return TCL_OK;
    case OPT_ASSIGN:
	return result_assign(interp, res, objv[3], false, nullptr);
    case OPT_ASSIGNBYIDX:
	return result_assign(interp, res, objv[3], true,
			     extra == 2 ? objv[4] : nullptr);
    case OPT_GETTUPLE:
	if (get_tuple_number(interp, res, objv[3], kMsgGetTupleRange, &tupno) !=
	    TCL_OK) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, row_list(res, tupno));
	return TCL_OK;
    case OPT_TUPLEARRAY:
	if (get_tuple_number(interp, res, objv[3], kMsgTupleArrayRange,
			     &tupno) != TCL_OK) {
	    return TCL_ERROR;
	}
	return result_tuple_array(interp, res, tupno, objv[4]);
    case OPT_ATTRIBUTES:
    case OPT_LATTRIBUTES:
    case OPT_LXATTRIBUTES:
	return result_attributes(interp, res, index);
    case OPT_CLEAR: {
	bool copyResult = PgCopyOwnsSlot(connid, slot);
	/* Ending the COPY talks to the server. */
	if (copyResult && PgInLibpqCall(connid)) {
	    return cmd.fail(PgErr::BusyCall, PG_MSG_CALL_IN_PROGRESS);
	}
	PgSetSlotResult(connid, slot, nullptr);
	PQclear(res);
	if (copyResult) {
	    /* The COPY lost its handle: end it, or the connection would
	     * stay in COPY state for good. */
	    PgAbandonCopy(connid);
	}
	return cmd.ok();
    }
    case OPT_LIST:
	return result_rows(interp, res, false);
    case OPT_LLIST:
	return result_rows(interp, res, true);
    case OPT_GETNULL:
	if (get_tuple_number(interp, res, objv[3], kMsgGetNullRange, &tupno) !=
	    TCL_OK) {
	    return TCL_ERROR;
	}
	return result_get_null(interp, res, tupno);
    case OPT_CMDSTATUS:
	set_string_result(interp, PQcmdStatus(res));
	return TCL_OK;
    case OPT_DICT:
	return result_dict(interp, res);
    case OPT_NUMPARAMS:
	set_int_result(interp, PQnparams(res));
	return TCL_OK;
    case OPT_PARAMTYPES:
	return result_param_types(interp, res);
    default:
	Tcl_SetResult(interp, (char *)kMsgInvalidOption, TCL_STATIC);
	return TCL_ERROR;
    }
}
