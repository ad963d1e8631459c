/*
 * kavrelQueryCmds.cpp --
 *
 *	Synchronous execution: pg_exec, pg_exec_prepared, pg_exec_params,
 *	pg_describe_cursor and pg_describe_prepared; and the one path of
 *	every query command, synchronous or asynchronous (PgQueryCommand):
 *	the parameter pipeline (PgQueryArgs: the parsing of resultFormat,
 *	argFormatList, argTypeList and the parameter values, and the libpq
 *	call they make), then the send, and for pg_exec and its kin the
 *	wait and the result slot.
 */

#include "kavrelInt.h"

#include <cstring>

namespace {

/*
 * FormWords --
 *	The words of a query command of each form (PgQueryForm's order),
 *	the same for the synchronous command and its asynchronous twin:
 *	how many come before the parameters, and the usage.
 */
struct FormWords {
    int fixed;
    const char *usage;
};
const FormWords kFormWords[] = {
    {2, "connection queryString ?param...?"},
    {4, "connection statementName resultFormat argFormatList ?param...?"},
    {5, "connection queryString resultFormat argFormatList argTypeList "
	"?param...?"},
};
const char kUsageDescribeCursor[] = "connection cursorName";
const char kUsageDescribePrepared[] = "connection statementName";

const char kMsgBadResultFormat[] = "Invalid resultFormatList parameter";
const char kMsgMixedResultFormat[] =
    "Mixed resultFormat values are not supported";
const char kMsgBadFormatList[] = "Invalid argFormatList parameter";
const char kMsgFormatCount[] = "Mismatched argFormatList and parameter count";
const char kMsgBadTypeList[] = "Invalid argTypeList parameter";
const char kMsgTypeCount[] = "Mismatched argTypeList and parameter count";
/* libpq counts the bytes of a parameter in an int. */
const char kMsgParamTooLong[] = "Parameter %d is longer than libpq can send "
				"(%d bytes)";

/* A format word means binary when it begins with an upper-case B; every other
 * word (b, binary, 1, T, the empty word) means text. */
int
is_binary_word(Tcl_Obj *word)
{
    return Tcl_GetString(word)[0] == 'B';
}

/*
 *----------------------------------------------------------------------
 *
 * get_result_format --
 *
 *	Parses a resultFormatList: empty means text, otherwise every element
 *	must name the same format.
 *
 * Results:
 *	true with *resultFormat set to 0 (text) or 1 (binary), or false with
 *	a message.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
get_result_format(PgCmd &cmd, Tcl_Obj *list, int *resultFormat)
{
    KavrelSize n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) != TCL_OK) {
	return cmd.refuse(PgErr::Usage, kMsgBadResultFormat);
    }
    *resultFormat = 0;
    if (n == 0) {
	return true;
    }
    int format = is_binary_word(elems[0]);
    for (KavrelSize i = 1; i < n; i++) {
	if (is_binary_word(elems[i]) != format) {
	    return cmd.refuse(PgErr::Usage, kMsgMixedResultFormat);
	}
    }
    *resultFormat = format;
    return true;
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
 *	true with *formats either empty (all text) or holding one 0/1 entry
 *	per parameter; false with a message.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
get_param_formats(PgCmd &cmd, Tcl_Obj *list, int nParams,
		  std::vector<int> *formats)
{
    KavrelSize n;
    Tcl_Obj **elems;
    formats->clear();
    if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) != TCL_OK) {
	return cmd.refuse(PgErr::Usage, kMsgBadFormatList);
    }
    if (n == 0) {
	return true;
    }
    if (n == 1) {
	if (is_binary_word(elems[0])) {
	    formats->assign(nParams, 1);
	}
	return true;
    }
    if (n != nParams) {
	return cmd.refuse(PgErr::Usage, kMsgFormatCount);
    }
    bool allText = true;
    formats->resize(n);
    for (KavrelSize i = 0; i < n; i++) {
	(*formats)[i] = is_binary_word(elems[i]);
	allText = allText && (*formats)[i] == 0;
    }
    if (allText) {
	formats->clear();
    }
    return true;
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
 *	true with *types empty or holding nParams OIDs; false with a message
 *	(Tcl's own for an element that is not an integer).
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

bool
get_param_types(PgCmd &cmd, Tcl_Obj *list, int nParams, std::vector<Oid> *types)
{
    KavrelSize n;
    Tcl_Obj **elems;
    types->clear();
    if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) != TCL_OK) {
	return cmd.refuse(PgErr::Usage, kMsgBadTypeList);
    }
    if (n == 0) {
	return true;
    }
    if (n != nParams) {
	return cmd.refuse(PgErr::Usage, kMsgTypeCount);
    }
    types->resize(n);
    for (KavrelSize i = 0; i < n; i++) {
	int oid;
	if (Tcl_GetIntFromObj(cmd.interp, elems[i], &oid) != TCL_OK) {
	    types->clear();
	    return false;
	}
	(*types)[i] = (Oid)oid;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * exec_and_store --
 *
 *	The synchronous end of pg_exec and its kin and of the describe
 *	commands: send(conn) sends the statement, PQexec's cycle waits for
 *	its last result, which goes into a result slot.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server; takes a result slot; with
 *	PgCopyEntry::FromExec a COPY statement puts the connection into
 *	COPY state.
 *
 *----------------------------------------------------------------------
 */

int
exec_and_store(PgCmd &cmd, PgFnRef<int(PGconn *)> send, PgCopyEntry copy)
{
    PgServerWait wait(cmd.interp, cmd.connid);
    PgResultPtr res = PgExecStatement(cmd, wait, send);
    if (!res) {
	return TCL_ERROR;
    }
    return PgStoreResult(cmd, std::move(res), copy);
}

/*
 *----------------------------------------------------------------------
 *
 * describe_cmd --
 *
 *	Common body of pg_describe_cursor and pg_describe_prepared.  These
 *	commands do not run the busy guard.
 *
 * Results:
 *	A Tcl completion code; the result handle on success.
 *
 * Side effects:
 *	Talks to the server; takes a result slot.
 *
 *----------------------------------------------------------------------
 */

int
describe_cmd(PgCmd &cmd, const char *usage, bool portal)
{
    if (!cmd.args(2, 2, usage) || !cmd.connection(1, PgGuard::Libpq)) {
	return TCL_ERROR;
    }
    PgText name(cmd.objv[2]);
    return exec_and_store(
	cmd,
	[&](PGconn *conn) {
	    return portal ? PQsendDescribePortal(conn, name.c_str())
			  : PQsendDescribePrepared(conn, name.c_str());
	},
	PgCopyEntry::Never);
}

/* Whether a parameter stands for NULL: its string is the marker's, byte for
 * byte (a value that only begins or ends like the marker is text).  Compared
 * as Tcl strings, before any conversion, so that the marker means the same
 * whatever the parameter's format. */
bool
is_null_marker(Tcl_Obj *param, Tcl_Obj *nullValue)
{
    if (nullValue == nullptr) {
	return false;
    }
    KavrelSize markerLen, len;
    const char *marker = Tcl_GetStringFromObj(nullValue, &markerLen);
    const char *value = Tcl_GetStringFromObj(param, &len);
    return len == markerLen &&
	   std::memcmp(value, marker, static_cast<size_t>(len)) == 0;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgQueryArgs::parse --
 *
 *	Parses the words of a query call: the query text or statement name,
 *	then per form the result format, the argument formats and the
 *	argument types, then the parameter values: the string form of text
 *	parameters, the byte-array form of binary ones.  Nothing is copied
 *	but text that PgText converts; the pointers live as long as the Tcl
 *	values' representations and this record.
 *
 * Results:
 *	true, or false with the message of the first list or value that
 *	failed: a binary value that has no byte-array form (Tcl's message),
 *	a value longer than libpq can count.
 *
 * Side effects:
 *	May generate the string or byte-array form of the values.
 *
 *----------------------------------------------------------------------
 */

bool
PgQueryArgs::parse(PgCmd &cmd, PgQueryForm queryForm, Tcl_Obj *const words[],
		   int count, Tcl_Obj *nullValue)
{
    form = queryForm;
    text = texts.emplace_back(words[0]).c_str();
    int fixed = form == PgQueryForm::Text	? 1
		: form == PgQueryForm::Prepared ? 3
						: 4;
    nParams = count - fixed;
    if (form != PgQueryForm::Text) {
	if (!get_result_format(cmd, words[1], &resultFormat) ||
	    !get_param_formats(cmd, words[2], nParams, &formats)) {
	    return false;
	}
	if (form == PgQueryForm::Params &&
	    !get_param_types(cmd, words[3], nParams, &types)) {
	    return false;
	}
    }
    Tcl_Obj *const *params = words + fixed;
    values.resize(nParams);
    lengths.assign(formats.empty() ? 0 : nParams, 0);
    for (int i = 0; i < nParams; i++) {
	if (is_null_marker(params[i], nullValue)) {
	    values[i] = nullptr;
	    continue;
	}
	size_t len;
	if (!formats.empty() && formats[i] == 1) {
	    KavrelSize n;
	    const unsigned char *bytes =
		KavrelGetBytes(cmd.interp, params[i], &n);
	    if (bytes == nullptr) {
		return false;
	    }
	    values[i] = reinterpret_cast<const char *>(bytes);
	    len = static_cast<size_t>(n);
	} else {
	    const PgText &param = texts.emplace_back(params[i]);
	    values[i] = param.c_str();
	    len = param.size();
	}
	if (len > static_cast<size_t>(INT_MAX)) {
	    cmd.fail(PgErr::Limit,
		     Tcl_ObjPrintf(kMsgParamTooLong, i + 1, INT_MAX));
	    return false;
	}
	/* libpq reads the lengths of binary parameters only. */
	if (!formats.empty() && formats[i] == 1) {
	    lengths[i] = static_cast<int>(len);
	}
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * PgQueryArgs::send --
 *
 *	The libpq call of the parsed arguments: the text form without
 *	parameters is a plain PQsendQuery (which may hold several
 *	statements), with parameters it passes them as text with types
 *	inferred and text results.  The synchronous commands send with it
 *	too and wait through PgServerWait.
 *
 * Results:
 *	libpq's return value.
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */

int
PgQueryArgs::send(PGconn *conn) const
{
    const char *const *v = values.empty() ? nullptr : values.data();
    const int *l = lengths.empty() ? nullptr : lengths.data();
    const int *f = formats.empty() ? nullptr : formats.data();
    switch (form) {
    case PgQueryForm::Text:
	return nParams == 0 ? PQsendQuery(conn, text)
			    : PQsendQueryParams(conn, text, nParams, nullptr, v,
						nullptr, nullptr, 0);
    case PgQueryForm::Prepared:
	return PQsendQueryPrepared(conn, text, nParams, v, l, f, resultFormat);
    case PgQueryForm::Params:
	break;
    }
    return PQsendQueryParams(conn, text, nParams,
			     types.empty() ? nullptr : types.data(), v, l, f,
			     resultFormat);
}

/*
 *----------------------------------------------------------------------
 *
 * PgExecStatement --
 *
 *	A statement sent by send(conn) and waited for as PQexec waits,
 *	inside the command's guarded call (then the notification transfer
 *	when asked for).
 *
 * Results:
 *	The statement's last result, or NULL with the failure set: Tcl's
 *	error when the interpreter stopped the wait, the close's when a
 *	script closed the connection meanwhile, else libpq's message.
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */

PgResultPtr
PgExecStatement(PgCmd &cmd, PgServerWait &wait, PgFnRef<int(PGconn *)> send,
		PgTransfer transfer)
{
    PgResultPtr res;
    if (!cmd.call(
	    [&] {
		res.reset(wait.exec(send));
		return transfer != PgTransfer::WithResult || res != nullptr;
	    },
	    transfer) ||
	wait.stopped()) {
	return nullptr;
    }
    if (!res) {
	cmd.failLibpq();
    }
    return res;
}

/*
 *----------------------------------------------------------------------
 *
 * PgQueryCommand --
 *
 *	The one path of the six query commands: the words of the form,
 *	the busy guard of the mode (a pending result callback refuses
 *	pg_exec and its kin; it stays when a query is sent), the
 *	parameter pipeline, the send; then either the wait and the result
 *	slot, or at once the notification transfer.
 *
 * Results:
 *	A Tcl completion code; the result handle (PgQueryMode::Exec) or
 *	empty (PgQueryMode::Send) on success.
 *
 * Side effects:
 *	Talks to the server; PgQueryMode::Exec takes a result slot, and
 *	pg_exec of a COPY statement puts the connection into COPY state.
 *
 *----------------------------------------------------------------------
 */

int
PgQueryCommand(PgCmd &cmd, PgQueryForm form, PgQueryMode mode)
{
    const FormWords &words = kFormWords[static_cast<int>(form)];
    PgQueryArgs query;
    if (!cmd.args(words.fixed, -1, words.usage) ||
	!cmd.connection(1, mode == PgQueryMode::Exec ? PgGuard::Query
						     : PgGuard::Send) ||
	!query.parse(cmd, form, cmd.objv + 2, cmd.objc - 2)) {
	return TCL_ERROR;
    }
    auto send = [&](PGconn *conn) { return query.send(conn); };
    if (mode == PgQueryMode::Exec) {
	return exec_and_store(cmd, send,
			      form == PgQueryForm::Text ? PgCopyEntry::FromExec
							: PgCopyEntry::Never);
    }
    int sent;
    if (!cmd.call([&] { sent = send(cmd.conn); })) {
	return TCL_ERROR;
    }
    return sent ? cmd.ok() : cmd.failLibpq();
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
    PgCmd cmd(interp, objc, objv);
    return PgQueryCommand(cmd, PgQueryForm::Text, PgQueryMode::Exec);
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
    PgCmd cmd(interp, objc, objv);
    return PgQueryCommand(cmd, PgQueryForm::Prepared, PgQueryMode::Exec);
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
Pg_exec_params(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    return PgQueryCommand(cmd, PgQueryForm::Params, PgQueryMode::Exec);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_describe_cursor, Pg_describe_prepared --
 *
 *	pg_describe_cursor connection cursorName
 *	pg_describe_prepared connection statementName
 *	Describe a portal or a prepared statement and store the description
 *	as a result.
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
    PgCmd cmd(interp, objc, objv);
    return describe_cmd(cmd, kUsageDescribeCursor, true);
}

int
Pg_describe_prepared(ClientData, Tcl_Interp *interp, int objc,
		     Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    return describe_cmd(cmd, kUsageDescribePrepared, false);
}
