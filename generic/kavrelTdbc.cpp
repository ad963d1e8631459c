/*
 * kavrelTdbc.cpp --
 *
 *	The C++ half of the TDBC driver tdbc::kavrel: the methods that run
 *	per statement execution and per row.  The classes themselves are
 *	written in Tcl (library/tdbckavrel.tcl), deriving from TDBC's base
 *	classes; ::kavrel::tdbc::attach adds these methods to them.
 *
 *	A statement object carries a StatementData (the connection handle's
 *	name, the server-side statement, its parameters), a result set
 *	object a ResultData (the PGresult and the row cursor).  Both hang off
 *	their objects as TclOO metadata, so the object's end releases them.
 *	A result set owns its PGresult outright: it stays readable after the
 *	connection closes.  A statement holds the handle's name, never the
 *	connection record, and looks the handle up at each execution.
 *
 *	Methods implemented in C push no call frame, so variables they read
 *	or set (bound parameters, the row variable of foreach) and scripts
 *	they evaluate live in the caller's frame, as TDBC wants.
 */

#include "kavrelInt.h"

#include <tclOO.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/* Messages. */
constexpr char kMsgNotObject[] = "%s does not refer to an object";
constexpr char kMsgNotStatement[] = "%s does not refer to a Postgres statement";
constexpr char kMsgEmptyQuery[] = "empty query";
constexpr char kMsgCopy[] =
    "COPY is not available through a TDBC statement: use kavrel::copyin or "
    "kavrel::copyout on the connection's handle";
constexpr char kMsgUnknownParam[] = "unknown parameter \"%s\": must be %s";
constexpr char kMsgNoParams[] = "unknown parameter \"%s\": the statement has "
				"no parameters";
constexpr char kMsgBadVarType[] =
    "bad variable type \"%s\": must be lists or dicts";
constexpr char kMsgBadOption[] =
    "bad option \"%s\": must be -as or -columnsvariable";
constexpr char kMsgStreamClosed[] =
    "the connection was closed while its rows were read";
constexpr char kMsgClassGone[] = "result set class %s does not exist";

/*
 * The SQL data types paramtype accepts: TDBC's own names, and text and
 * boolean, which PostgreSQL scripts use as often.
 */
const char *const kParamTypes[] = {
    "bigint",	     "binary",	"bit",	   "boolean",	"char",
    "date",	     "decimal", "double",  "float",	"integer",
    "longvarbinary", "longvarchar", "numeric", "real",	"smallint",
    "text",	     "time",	"timestamp", "tinyint", "varbinary",
    "varchar",	     nullptr};
const char *const kDirections[] = {"in", "out", "inout", nullptr};

/* The type name TDBC reports for a server type (params, columns). */
struct TypeName {
    Oid oid;
    const char *name;
};
const TypeName kTypeNames[] = {
    {16, "boolean"},	 {17, "varbinary"}, {18, "char"},	   {20, "bigint"},
    {21, "smallint"},	 {23, "integer"},   {25, "text"},	   {26, "integer"},
    {700, "real"},	 {701, "double"},   {1042, "char"},	   {1043, "varchar"},
    {1082, "date"},	 {1083, "time"},    {1114, "timestamp"}, {1184, "timestamp"},
    {1266, "time"},	 {1560, "bit"},	    {1562, "bit"},	   {1700, "numeric"},
};

const char *
type_name(Oid oid) noexcept
{
    for (const TypeName &row : kTypeNames) {
	if (row.oid == oid) {
	    return row.name;
	}
    }
    return "text";
}

constexpr Oid kByteaOid = 17;

/*
 * How a result column becomes a Tcl value: integers as Tcl integers (no
 * string is made until a script asks for one, and the server's text of
 * an integer is the one Tcl writes), bytea as the bytes it holds,
 * everything else as the server's text.  Floating-point numbers stay
 * text: Tcl writes some of them differently ("1.0" for the server's
 * "1", "1000000000000000.0" for "1e+15").
 */
enum class Kind : char { Text, Int, Bytea };

Kind
column_kind(Oid oid) noexcept
{
    switch (oid) {
    case 20:
    case 21:
    case 23:
    case 26:
	return Kind::Int;
    case kByteaOid:
	return Kind::Bytea;
    default:
	return Kind::Text;
    }
}

/*
 * set_tdbc_error --
 *	Leaves message as the result and {TDBC class sqlstate POSTGRES
 *	detail} as the error code, the class being TDBC's name of the
 *	SQLSTATE (tdbc::mapSqlState).
 */
void
set_tdbc_error(Tcl_Interp *interp, const char *sqlstate, Tcl_Obj *message,
	       Tcl_Obj *detail) noexcept
{
    ObjRef msg(message);
    ObjRef det(detail ? detail : message);
    ObjRef state(Tcl_NewStringObj(sqlstate, -1));
    ObjRef cls;
    Tcl_Obj *words[2] = {Tcl_NewStringObj("::tdbc::mapSqlState", -1),
			 state.get()};
    Tcl_IncrRefCount(words[0]);
    if (Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL) == TCL_OK) {
	cls.reset(Tcl_GetObjResult(interp));
    } else {
	cls.reset(Tcl_NewStringObj("GENERAL_ERROR", -1));
    }
    Tcl_DecrRefCount(words[0]);
    Tcl_Obj *code[5] = {Tcl_NewStringObj("TDBC", -1), cls.get(), state.get(),
			Tcl_NewStringObj("POSTGRES", -1), det.get()};
    Tcl_SetObjResult(interp, msg.get());
    Tcl_SetObjErrorCode(interp, Tcl_NewListObj(5, code));
}

int
fail_general(Tcl_Interp *interp, Tcl_Obj *message) noexcept
{
    set_tdbc_error(interp, "HY000", message, nullptr);
    return TCL_ERROR;
}

/* A failure the server reported in res (or libpq's message of conn). */
int
fail_result(Tcl_Interp *interp, const PGresult *res, PGconn *conn) noexcept
{
    const char *state =
	res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary =
	res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char *full = res ? PQresultErrorMessage(res) : "";
    if (full == nullptr || *full == '\0') {
	full = conn ? PQerrorMessage(conn) : "";
    }
    std::string whole(full);
    while (!whole.empty() && (whole.back() == '\n' || whole.back() == ' ')) {
	whole.pop_back();
    }
    Tcl_Obj *detail = PgNewText(whole.data(), (KavrelSize)whole.size());
    Tcl_Obj *message = primary ? PgNewText(primary) : detail;
    set_tdbc_error(interp, state ? state : "HY000", message, detail);
    return TCL_ERROR;
}

/* A Kavrel failure (a closed handle, a busy connection) in TDBC's form,
 * keeping its message; Tcl's own errors (a time limit, a cancel) stay. */
int
retag_kavrel_error(Tcl_Interp *interp) noexcept
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    Tcl_Obj *first = nullptr;
    if (code != nullptr) {
	Tcl_ListObjIndex(nullptr, code, 0, &first);
    }
    bool ours = first != nullptr && strcmp(Tcl_GetString(first), "KAVREL") == 0;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    if (ours) {
	fail_general(interp, Tcl_GetObjResult(interp));
    }
    return TCL_ERROR;
}

/*
 * ---------------------------------------------------------------------
 * Statements
 * ---------------------------------------------------------------------
 */

struct ParamInfo {
    ObjRef name;
    Oid serverType = 0;
    int declared = -1; /* Index in kParamTypes, -1: the server's type. */
    int direction = 0;
    int precision = 0;
    int scale = 0;
};

struct StatementData {
    ObjRef handle;
    std::string name; /* The server-side prepared statement. */
    std::vector<ParamInfo> params;
    ObjRef resultSetClass;
    unsigned long resultSeq = 0;
    bool closed = false; /* The destructor ran (its object may live on
			  * while one of its methods runs). */
};
typedef std::shared_ptr<StatementData> StatementPtr;

void
delete_statement_data(ClientData data) noexcept
{
    delete static_cast<StatementPtr *>(data);
}

const Tcl_ObjectMetadataType kStatementMeta = {
    TCL_OO_METADATA_VERSION_CURRENT, "tdbc::kavrel statement",
    delete_statement_data, nullptr};

StatementPtr
statement_of(Tcl_Object object) noexcept
{
    void *data = Tcl_ObjectGetMetadata(object, &kStatementMeta);
    return data ? *static_cast<StatementPtr *>(data) : StatementPtr();
}

/* Process-wide: names of server-side statements never repeat on one
 * connection, whichever interpreter or thread prepares them. */
std::atomic<unsigned long> statementCounter{0};

/*
 * Runs one libpq exchange on the statement's connection with the
 * synchronous commands' wait.  On failure the interpreter holds the
 * error; *res is the result (NULL where PQexec would answer NULL).
 */
template <typename Send>
bool
exchange(Tcl_Interp *interp, Tcl_Obj *handle, PgResultPtr *res,
	 PGconn **connOut, Send &&send)
{
    Tcl_Obj *words[2] = {handle, handle};
    PgCmd cmd(interp, 2, words);
    if (!cmd.connection(1, PgGuard::Query)) {
	retag_kavrel_error(interp);
	return false;
    }
    PgServerWait wait(interp, cmd.connid);
    if (!cmd.call([&] {
	    res->reset(wait.exec(send));
	    if (*res) {
		ExecStatusType st = PQresultStatus(res->get());
		/* A COPY statement: end it here, so that the connection
		 * is left idle. */
		if (st == PGRES_COPY_OUT) {
		    char *buf = nullptr;
		    while (PQgetCopyData(cmd.conn, &buf, 0) > 0) {
			PQfreemem(buf);
		    }
		    PgResultPtr rest(wait.collect());
		} else if (st == PGRES_COPY_IN) {
		    PQputCopyEnd(cmd.conn, kMsgCopy);
		    PgResultPtr rest(wait.collect());
		}
	    }
	})) {
	retag_kavrel_error(interp);
	return false;
    }
    if (wait.stopped()) {
	return false;
    }
    *connOut = cmd.conn;
    return true;
}

/* The result status as TDBC sees it: false with the error set. */
bool
check_result(Tcl_Interp *interp, const PGresult *res, PGconn *conn) noexcept
{
    if (res == nullptr) {
	fail_result(interp, nullptr, conn);
	return false;
    }
    switch (PQresultStatus(res)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
	return true;
    case PGRES_EMPTY_QUERY:
	set_tdbc_error(interp, "42000", Tcl_NewStringObj(kMsgEmptyQuery, -1),
		       nullptr);
	return false;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
	set_tdbc_error(interp, "0A000", Tcl_NewStringObj(kMsgCopy, -1),
		       nullptr);
	return false;
    default:
	fail_result(interp, res, conn);
	return false;
    }
}

/*
 * Statement Prepare handle sql paramNames resultSetClass --
 *	Prepares sql (parameters as $1...$n, in the order of paramNames) on
 *	the server and asks it for the parameter types.  Returns the
 *	server-side name.
 */
int
StatementPrepare(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	if (objc - skip != 4) {
	    Tcl_WrongNumArgs(interp, skip, objv,
			     "handle sql paramNames resultSetClass");
	    return TCL_ERROR;
	}
	Tcl_Object self = Tcl_ObjectContextObject(context);
	auto data = std::make_shared<StatementData>();
	data->handle.reset(objv[skip]);
	data->resultSetClass.reset(objv[skip + 3]);
	KavrelSize n;
	Tcl_Obj **names;
	if (Tcl_ListObjGetElements(interp, objv[skip + 2], &n, &names) !=
	    TCL_OK) {
	    return TCL_ERROR;
	}
	data->params.resize(n);
	for (KavrelSize i = 0; i < n; i++) {
	    data->params[i].name.reset(names[i]);
	}
	data->name = "kavrel_tdbc_" + std::to_string(++statementCounter);
	PgText sql(objv[skip + 1]);
	PgResultPtr res;
	PGconn *conn = nullptr;
	if (!exchange(interp, data->handle.get(), &res, &conn,
		      [&](PGconn *c) {
			  return PQsendPrepare(c, data->name.c_str(),
					       sql.c_str(), 0, nullptr);
		      })) {
	    return TCL_ERROR;
	}
	if (!check_result(interp, res.get(), conn)) {
	    return TCL_ERROR;
	}
	if (!exchange(interp, data->handle.get(), &res, &conn,
		      [&](PGconn *c) {
			  return PQsendDescribePrepared(c, data->name.c_str());
		      })) {
	    return TCL_ERROR;
	}
	if (!check_result(interp, res.get(), conn)) {
	    return TCL_ERROR;
	}
	int described = PQnparams(res.get());
	for (int i = 0; i < described && i < (int)n; i++) {
	    data->params[i].serverType = PQparamtype(res.get(), i);
	}
	Tcl_ObjectSetMetadata(self, &kStatementMeta, new StatementPtr(data));
	Tcl_SetObjResult(interp, Tcl_NewStringObj(data->name.c_str(), -1));
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

StatementPtr
statement_or_fail(Tcl_Interp *interp, Tcl_ObjectContext context)
{
    StatementPtr data = statement_of(Tcl_ObjectContextObject(context));
    if (!data) {
	Tcl_SetObjResult(interp,
			 Tcl_NewStringObj("statement is not prepared", -1));
    }
    return data;
}

int
find_param(Tcl_Interp *interp, const StatementData &data, Tcl_Obj *name)
{
    const char *wanted = Tcl_GetString(name);
    for (size_t i = 0; i < data.params.size(); i++) {
	if (strcmp(Tcl_GetString(data.params[i].name.get()), wanted) == 0) {
	    return (int)i;
	}
    }
    if (data.params.empty()) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf(kMsgNoParams, wanted));
	return -1;
    }
    std::string all;
    for (size_t i = 0; i < data.params.size(); i++) {
	if (i > 0) {
	    all += i + 1 == data.params.size() ? ", or " : ", ";
	}
	all += Tcl_GetString(data.params[i].name.get());
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(kMsgUnknownParam, wanted, all.c_str()));
    return -1;
}

/* Statement Closed: called by the destructor. */
int
StatementClosed(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		int, Tcl_Obj *const[]) noexcept
{
    StatementPtr data = statement_of(Tcl_ObjectContextObject(context));
    if (data) {
	data->closed = true;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * Statement paramtype name ?direction? type ?precision? ?scale?
 */
int
StatementParamtype(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		   int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	constexpr char kUsage[] = "name ?direction? type ?precision? ?scale?";
	int skip = Tcl_ObjectContextSkippedArgs(context);
	int argc = objc - skip;
	Tcl_Obj *const *argv = objv + skip;
	if (argc < 2) {
	    Tcl_WrongNumArgs(interp, skip, objv, kUsage);
	    return TCL_ERROR;
	}
	StatementPtr data = statement_or_fail(interp, context);
	if (!data) {
	    return TCL_ERROR;
	}
	int i = 1;
	int direction = 0;
	if (Tcl_GetIndexFromObj(nullptr, argv[i], kDirections, "direction", 0,
				&direction) == TCL_OK) {
	    i++;
	} else {
	    direction = 0;
	}
	if (i >= argc || argc - i > 3) {
	    Tcl_WrongNumArgs(interp, skip, objv, kUsage);
	    return TCL_ERROR;
	}
	int type;
	if (Tcl_GetIndexFromObj(interp, argv[i], kParamTypes, "SQL data type",
				TCL_EXACT, &type) != TCL_OK) {
	    return TCL_ERROR;
	}
	int precision = 0, scale = 0;
	if (i + 1 < argc &&
	    Tcl_GetIntFromObj(interp, argv[i + 1], &precision) != TCL_OK) {
	    return TCL_ERROR;
	}
	if (i + 2 < argc &&
	    Tcl_GetIntFromObj(interp, argv[i + 2], &scale) != TCL_OK) {
	    return TCL_ERROR;
	}
	int index = find_param(interp, *data, argv[0]);
	if (index < 0) {
	    return TCL_ERROR;
	}
	ParamInfo &p = data->params[index];
	p.declared = type;
	p.direction = direction;
	p.precision = precision;
	p.scale = scale;
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/*
 * Statement params --
 *	A dictionary: parameter name -> {direction type precision scale},
 *	the declared type, else the one the server inferred.
 */
int
StatementParams(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		int objc, Tcl_Obj *const objv[]) noexcept
{
    int skip = Tcl_ObjectContextSkippedArgs(context);
    if (objc != skip) {
	Tcl_WrongNumArgs(interp, skip, objv, "");
	return TCL_ERROR;
    }
    StatementPtr data = statement_or_fail(interp, context);
    if (!data) {
	return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_NewDictObj();
    for (const ParamInfo &p : data->params) {
	Tcl_Obj *d = Tcl_NewDictObj();
	Tcl_DictObjPut(nullptr, d, Tcl_NewStringObj("direction", -1),
		       Tcl_NewStringObj(kDirections[p.direction], -1));
	Tcl_DictObjPut(nullptr, d, Tcl_NewStringObj("type", -1),
		       Tcl_NewStringObj(p.declared >= 0 ? kParamTypes[p.declared]
							: type_name(p.serverType),
					-1));
	Tcl_DictObjPut(nullptr, d, Tcl_NewStringObj("precision", -1),
		       Tcl_NewIntObj(p.precision));
	Tcl_DictObjPut(nullptr, d, Tcl_NewStringObj("scale", -1),
		       Tcl_NewIntObj(p.scale));
	Tcl_DictObjPut(nullptr, result, p.name.get(), d);
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * ---------------------------------------------------------------------
 * Parameter binding
 * ---------------------------------------------------------------------
 */

/* Whether text is an optional sign and decimal digits only (or a
 * decimal fraction when fraction is set): the server reads it as is. */
bool
plain_decimal(const char *text, bool fraction) noexcept
{
    const char *p = text;
    if (*p == '-' || *p == '+') {
	p++;
    }
    bool digits = false, point = false;
    for (; *p; p++) {
	if (*p >= '0' && *p <= '9') {
	    digits = true;
	} else if (fraction && *p == '.' && !point) {
	    point = true;
	} else if (fraction && (*p == 'e' || *p == 'E') && digits) {
	    return true;
	} else {
	    return false;
	}
    }
    return digits;
}

/*
 * Binding --
 *	The parameter values of one execution as libpq takes them.  Values
 *	missing from the dictionary, or whose variable does not exist (or
 *	is an array), are NULL.  A bytea parameter goes in binary, as the
 *	bytes of the value; an integer or numeric parameter that Tcl reads
 *	as an integer in another notation (0x3039) goes as its decimal
 *	form; the rest as text.
 */
struct Binding {
    std::vector<ObjRef> held;
    std::deque<PgText> texts;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    bool bind(Tcl_Interp *interp, const StatementData &data, Tcl_Obj *dict)
    {
	size_t n = data.params.size();
	values.assign(n, nullptr);
	lengths.assign(n, 0);
	formats.assign(n, 0);
	for (size_t i = 0; i < n; i++) {
	    const ParamInfo &p = data.params[i];
	    Tcl_Obj *value = nullptr;
	    if (dict != nullptr) {
		if (Tcl_DictObjGet(interp, dict, p.name.get(), &value) !=
		    TCL_OK) {
		    return false;
		}
	    } else {
		value = Tcl_ObjGetVar2(interp, p.name.get(), nullptr, 0);
	    }
	    if (value == nullptr) {
		continue;
	    }
	    held.emplace_back(value);
	    if (p.serverType == kByteaOid) {
		KavrelSize len;
		const unsigned char *bytes = KavrelGetBytes(interp, value, &len);
		if (bytes == nullptr) {
		    return false;
		}
		values[i] = reinterpret_cast<const char *>(bytes);
		lengths[i] = (int)len;
		formats[i] = 1;
		continue;
	    }
	    switch (p.serverType) {
	    case 20:
	    case 21:
	    case 23:
	    case 26:
	    case 1700: {
		const char *text = Tcl_GetString(value);
		Tcl_WideInt wide;
		if (!plain_decimal(text, p.serverType == 1700) &&
		    Tcl_GetWideIntFromObj(nullptr, value, &wide) == TCL_OK) {
		    Tcl_Obj *decimal = Tcl_NewWideIntObj(wide);
		    held.emplace_back(decimal);
		    value = decimal;
		}
		break;
	    }
	    default:
		break;
	    }
	    values[i] = texts.emplace_back(value).c_str();
	}
	return true;
    }
};

/*
 * ---------------------------------------------------------------------
 * Result sets
 * ---------------------------------------------------------------------
 */

struct ResultData {
    StatementPtr statement; /* Tells a loop that its statement closed. */
    PgResultPtr res;
    std::unique_ptr<PgFieldReader> reader;
    std::vector<ObjRef> names; /* Column names, duplicates numbered. */
    std::vector<Kind> kinds;
    ObjRef empty;
    int ntuples = 0;
    int next = 0;
    bool closed = false; /* The object is gone (a loop body closed it). */

    void init(PgResultPtr result)
    {
	res = std::move(result);
	reader = std::make_unique<PgFieldReader>(res.get());
	empty.reset(Tcl_NewObj());
	ntuples = PQntuples(res.get());
	int ncols = PQnfields(res.get());
	std::vector<ObjRef> raw = reader->names();
	for (int c = 0; c < ncols; c++) {
	    kinds.push_back(column_kind(PQftype(res.get(), c)));
	    std::string base = Tcl_GetString(raw[c].get());
	    std::string name = base;
	    for (int k = 2;; k++) {
		bool clash = false;
		for (const ObjRef &seen : names) {
		    if (name == Tcl_GetString(seen.get())) {
			clash = true;
			break;
		    }
		}
		if (!clash) {
		    break;
		}
		name = base + "#" + std::to_string(k);
	    }
	    names.emplace_back(name == base ? raw[c].get()
					    : Tcl_NewStringObj(name.c_str(), -1));
	}
    }

    /* The next single-row result of a streamed statement, read with
     * the names and kinds of the first. */
    void attach(PgResultPtr result) noexcept
    {
	res = std::move(result);
	reader->attach(res.get());
	ntuples = PQntuples(res.get());
	next = 0;
    }

    /* The value of one non-NULL field. */
    Tcl_Obj *field(int row, int col) const noexcept
    {
	switch (kinds[col]) {
	case Kind::Int: {
	    const char *text = PQgetvalue(res.get(), row, col);
	    char *end;
	    errno = 0;
	    long long v = strtoll(text, &end, 10);
	    if (errno == 0 && *end == '\0' && end != text) {
		return Tcl_NewWideIntObj((Tcl_WideInt)v);
	    }
	    break;
	}
	case Kind::Bytea:
	    return bytea(row, col);
	case Kind::Text:
	    break;
	}
	return reader->get(row, col);
    }

    /* The bytes of a bytea field in hex (or escape) output form. */
    Tcl_Obj *bytea(int row, int col) const noexcept
    {
	const char *text = PQgetvalue(res.get(), row, col);
	int len = PQgetlength(res.get(), row, col);
	if (len >= 2 && text[0] == '\\' && text[1] == 'x') {
	    int n = (len - 2) / 2;
	    Tcl_Obj *obj = Tcl_NewByteArrayObj(nullptr, 0);
	    unsigned char *out = Tcl_SetByteArrayLength(obj, n);
	    auto hex = [](char ch) -> int {
		return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
	    };
	    for (int i = 0; i < n; i++) {
		out[i] = (unsigned char)(hex(text[2 + 2 * i]) << 4 |
					 hex(text[3 + 2 * i]));
	    }
	    return obj;
	}
	size_t n = 0;
	PgMemPtr<unsigned char> bytes(
	    PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &n));
	if (!bytes) {
	    return reader->get(row, col);
	}
	return Tcl_NewByteArrayObj(bytes.get(), (KavrelSize)n);
    }

    Tcl_Obj *list_row(int row, std::vector<Tcl_Obj *> &buf) const
    {
	int ncols = (int)kinds.size();
	buf.resize(ncols);
	for (int c = 0; c < ncols; c++) {
	    buf[c] = PQgetisnull(res.get(), row, c) ? empty.get()
						    : field(row, c);
	}
	return Tcl_NewListObj(ncols, buf.data());
    }

    /* A row as name-value pairs without the NULL fields: a dictionary's
     * canonical list form, which the dict commands read directly. */
    Tcl_Obj *pairs_row(int row, std::vector<Tcl_Obj *> &buf) const
    {
	int ncols = (int)kinds.size();
	buf.clear();
	for (int c = 0; c < ncols; c++) {
	    if (!PQgetisnull(res.get(), row, c)) {
		buf.push_back(names[c].get());
		buf.push_back(field(row, c));
	    }
	}
	return Tcl_NewListObj((KavrelSize)buf.size(), buf.data());
    }

    Tcl_Obj *dict_row(int row) const
    {
	Tcl_Obj *d = Tcl_NewDictObj();
	int ncols = (int)kinds.size();
	for (int c = 0; c < ncols; c++) {
	    if (!PQgetisnull(res.get(), row, c)) {
		Tcl_DictObjPut(nullptr, d, names[c].get(), field(row, c));
	    }
	}
	return d;
    }

    Tcl_Obj *columns() const
    {
	Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
	for (const ObjRef &name : names) {
	    Tcl_ListObjAppendElement(nullptr, list, name.get());
	}
	return list;
    }
};
typedef std::shared_ptr<ResultData> ResultPtr;

void
delete_result_data(ClientData data) noexcept
{
    ResultPtr *holder = static_cast<ResultPtr *>(data);
    (*holder)->closed = true;
    delete holder;
}

const Tcl_ObjectMetadataType kResultMeta = {TCL_OO_METADATA_VERSION_CURRENT,
					    "tdbc::kavrel resultset",
					    delete_result_data, nullptr};

ResultPtr
result_of(Tcl_Interp *interp, Tcl_ObjectContext context) noexcept
{
    void *data =
	Tcl_ObjectGetMetadata(Tcl_ObjectContextObject(context), &kResultMeta);
    if (data == nullptr) {
	Tcl_SetObjResult(interp,
			 Tcl_NewStringObj("result set has no result", -1));
	return ResultPtr();
    }
    return *static_cast<ResultPtr *>(data);
}

/*
 * run_statement --
 *	Executes the statement with the dictionary's values, or with the
 *	caller's variables: the result, or NULL with the error set.
 */
ResultPtr
run_statement(Tcl_Interp *interp, const StatementPtr &stmt, Tcl_Obj *dict)
{
    if (dict != nullptr) {
	KavrelSize size;
	if (Tcl_DictObjSize(interp, dict, &size) != TCL_OK) {
	    return ResultPtr();
	}
    }
    Binding binding;
    if (!binding.bind(interp, *stmt, dict)) {
	return ResultPtr();
    }
    PgResultPtr res;
    PGconn *conn = nullptr;
    int n = (int)stmt->params.size();
    if (!exchange(interp, stmt->handle.get(), &res, &conn, [&](PGconn *c) {
	    return PQsendQueryPrepared(c, stmt->name.c_str(), n,
				       n ? binding.values.data() : nullptr,
				       n ? binding.lengths.data() : nullptr,
				       n ? binding.formats.data() : nullptr, 0);
	})) {
	return ResultPtr();
    }
    if (!check_result(interp, res.get(), conn)) {
	return ResultPtr();
    }
    auto data = std::make_shared<ResultData>();
    data->statement = stmt;
    data->init(std::move(res));
    return data;
}

/*
 * Resultset constructor: statement ?dictionary? --
 *	Executes the statement and keeps the result.
 */
int
ResultSetConstructor(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		     int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	int argc = objc - skip;
	if (argc < 1 || argc > 2) {
	    Tcl_WrongNumArgs(interp, skip, objv, "statement ?dictionary?");
	    return TCL_ERROR;
	}
	Tcl_Object stmtObj = Tcl_GetObjectFromObj(interp, objv[skip]);
	if (stmtObj == nullptr) {
	    Tcl_SetObjResult(interp, Tcl_ObjPrintf(kMsgNotObject,
						   Tcl_GetString(objv[skip])));
	    return TCL_ERROR;
	}
	StatementPtr stmt = statement_of(stmtObj);
	if (!stmt) {
	    Tcl_SetObjResult(interp, Tcl_ObjPrintf(kMsgNotStatement,
						   Tcl_GetString(objv[skip])));
	    return TCL_ERROR;
	}
	ResultPtr data =
	    run_statement(interp, stmt, argc == 2 ? objv[skip + 1] : nullptr);
	if (!data) {
	    return TCL_ERROR;
	}
	Tcl_ObjectSetMetadata(Tcl_ObjectContextObject(context), &kResultMeta,
			      new ResultPtr(data));
	Tcl_ResetResult(interp);
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/*
 * Statement execute ?dictionary? --
 *	Makes the result set object ResultSet::n in the statement's
 *	namespace (where the statement's resultsets method looks), without
 *	a Tcl frame between the caller and the constructor.
 */
int
StatementExecute(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	int argc = objc - skip;
	if (argc > 1) {
	    Tcl_WrongNumArgs(interp, skip, objv, "?dictionary?");
	    return TCL_ERROR;
	}
	Tcl_Object self = Tcl_ObjectContextObject(context);
	StatementPtr stmt = statement_or_fail(interp, context);
	if (!stmt) {
	    return TCL_ERROR;
	}
	Tcl_Object clsObj =
	    Tcl_GetObjectFromObj(interp, stmt->resultSetClass.get());
	Tcl_Class cls = clsObj ? Tcl_GetObjectAsClass(clsObj) : nullptr;
	if (cls == nullptr) {
	    Tcl_SetObjResult(interp,
			     Tcl_ObjPrintf(kMsgClassGone,
					   Tcl_GetString(stmt->resultSetClass.get())));
	    return TCL_ERROR;
	}
	std::string name = Tcl_GetObjectNamespace(self)->fullName;
	name += "::ResultSet::" + std::to_string(++stmt->resultSeq);
	Tcl_Obj *args[2] = {Tcl_GetObjectName(interp, self),
			    argc == 1 ? objv[skip] : nullptr};
	ObjRef selfName(args[0]);
	Tcl_Object rs = Tcl_NewObjectInstance(interp, cls, name.c_str(), nullptr,
					      1 + argc, args, 0);
	if (rs == nullptr) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, Tcl_GetObjectName(interp, rs));
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/*
 * The options of allrows, foreach and nextrow: -as lists|dicts,
 * -columnsvariable name (any prefix down to -c), then --.  Returns the
 * index of the first word after them, or -1 with the error set.
 */
struct RowOptions {
    bool lists = false;
    bool stream = false;
    Tcl_Obj *columnsVar = nullptr;
};

int
parse_row_options(Tcl_Interp *interp, int argc, Tcl_Obj *const argv[],
		  RowOptions *opts, bool columnsAllowed,
		  bool streamAllowed = false)
{
    static const char kColumnsVariable[] = "-columnsvariable";
    int i = 0;
    while (i < argc) {
	const char *word = Tcl_GetString(argv[i]);
	if (word[0] != '-') {
	    break;
	}
	if (strcmp(word, "--") == 0) {
	    return i + 1;
	}
	size_t len = strlen(word);
	bool isAs = strcmp(word, "-a") == 0 || strcmp(word, "-as") == 0;
	bool isColumns = columnsAllowed && len >= 2 &&
			 len <= sizeof(kColumnsVariable) - 1 &&
			 strncmp(word, kColumnsVariable, len) == 0;
	bool isStream = streamAllowed && strcmp(word, "-stream") == 0;
	if (!isAs && !isColumns && !isStream) {
	    /* TDBC's own message: -stream is this driver's addition. */
	    Tcl_SetObjResult(interp, Tcl_ObjPrintf(kMsgBadOption, word));
	    Tcl_SetErrorCode(interp, "TDBC", "GENERAL_ERROR", "HY000", "",
			     "badOption", word, nullptr);
	    return -1;
	}
	if (i + 1 >= argc) {
	    /* An option without a value is taken as the variable name. */
	    break;
	}
	if (isAs) {
	    const char *value = Tcl_GetString(argv[i + 1]);
	    if (strcmp(value, "lists") == 0) {
		opts->lists = true;
	    } else if (strcmp(value, "dicts") == 0) {
		opts->lists = false;
	    } else {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf(kMsgBadVarType, value));
		Tcl_SetErrorCode(interp, "TDBC", "GENERAL_ERROR", "HY000", "",
				 "badVarType", value, nullptr);
		return -1;
	    }
	} else if (isStream) {
	    int on;
	    if (Tcl_GetBooleanFromObj(interp, argv[i + 1], &on) != TCL_OK) {
		return -1;
	    }
	    opts->stream = on != 0;
	} else {
	    opts->columnsVar = argv[i + 1];
	}
	i += 2;
    }
    return i;
}

bool
set_var(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value) noexcept
{
    Tcl_IncrRefCount(value);
    bool ok = Tcl_ObjSetVar2(interp, name, nullptr, value, TCL_LEAVE_ERR_MSG) !=
	      nullptr;
    Tcl_DecrRefCount(value);
    return ok;
}

/* Resultset nextlist varName / nextdict varName. */
template <bool Lists>
int
ResultSetNext(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
	      int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	if (objc - skip != 1) {
	    Tcl_WrongNumArgs(interp, skip, objv, "varName");
	    return TCL_ERROR;
	}
	ResultPtr r = result_of(interp, context);
	if (!r) {
	    return TCL_ERROR;
	}
	if (r->next >= r->ntuples) {
	    Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
	    return TCL_OK;
	}
	std::vector<Tcl_Obj *> buf;
	int row = r->next++;
	Tcl_Obj *value = Lists ? r->list_row(row, buf) : r->dict_row(row);
	if (!set_var(interp, objv[skip], value)) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/* Resultset nextrow ?-as lists|dicts? ?--? varName */
int
ResultSetNextrow(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	RowOptions opts;
	int i = parse_row_options(interp, objc - skip, objv + skip, &opts,
				  false);
	if (i < 0) {
	    return TCL_ERROR;
	}
	if (objc - skip - i != 1) {
	    Tcl_WrongNumArgs(interp, skip, objv, "?-as lists|dicts? ?--? varName");
	    return TCL_ERROR;
	}
	ResultPtr r = result_of(interp, context);
	if (!r) {
	    return TCL_ERROR;
	}
	if (r->next >= r->ntuples) {
	    Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
	    return TCL_OK;
	}
	std::vector<Tcl_Obj *> buf;
	int row = r->next++;
	Tcl_Obj *value = opts.lists ? r->list_row(row, buf) : r->dict_row(row);
	if (!set_var(interp, objv[skip + i], value)) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/* The rows left in r, all at once; columnsVar set first. */
int
all_rows(Tcl_Interp *interp, ResultData &r, const RowOptions &opts)
{
    if (opts.columnsVar != nullptr &&
	!set_var(interp, opts.columnsVar, r.columns())) {
	return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> rows;
    rows.reserve(r.ntuples - r.next);
    std::vector<Tcl_Obj *> buf;
    while (r.next < r.ntuples) {
	int row = r.next++;
	rows.push_back(opts.lists ? r.list_row(row, buf)
				  : r.pairs_row(row, buf));
    }
    Tcl_SetObjResult(interp,
		     Tcl_NewListObj((KavrelSize)rows.size(), rows.data()));
    return TCL_OK;
}

/*
 * The loop of foreach over the rows left in r, the body evaluated in the
 * caller's frame.  The body may close the result set (owner), or the
 * statement or the connection it belongs to: r stays readable, and the
 * loop ends once one of them is being deleted (TclOO frees an object only
 * when the methods running on it return).
 */
int
foreach_rows(Tcl_Interp *interp, const ResultPtr &r, Tcl_Object owner,
	     const RowOptions &opts, Tcl_Obj *varName, Tcl_Obj *script)
{
    if (opts.columnsVar != nullptr &&
	!set_var(interp, opts.columnsVar, r->columns())) {
	return TCL_ERROR;
    }
    ObjRef body(script);
    ObjRef var(varName);
    std::vector<Tcl_Obj *> buf;
    while (r->next < r->ntuples && !r->closed && !r->statement->closed &&
	   !Tcl_ObjectDeleted(owner)) {
	int row = r->next++;
	Tcl_Obj *value = opts.lists ? r->list_row(row, buf) : r->dict_row(row);
	if (!set_var(interp, var.get(), value)) {
	    return TCL_ERROR;
	}
	int code = Tcl_EvalObjEx(interp, body.get(), 0);
	switch (code) {
	case TCL_OK:
	case TCL_CONTINUE:
	    continue;
	case TCL_BREAK:
	    break;
	case TCL_ERROR:
	    Tcl_AppendObjToErrorInfo(
		interp, Tcl_ObjPrintf("\n    (\"foreach\" body line %d)",
				      Tcl_GetErrorLine(interp)));
	    return TCL_ERROR;
	default:
	    return code;
	}
	break;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* Resultset allrows ?-as lists|dicts? ?-columnsvariable name? ?--? */
int
ResultSetAllrows(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	RowOptions opts;
	int i = parse_row_options(interp, objc - skip, objv + skip, &opts, true);
	if (i < 0) {
	    return TCL_ERROR;
	}
	if (objc - skip - i != 0) {
	    Tcl_WrongNumArgs(interp, skip, objv, "?-option value?... ?--?");
	    return TCL_ERROR;
	}
	ResultPtr r = result_of(interp, context);
	if (!r) {
	    return TCL_ERROR;
	}
	return all_rows(interp, *r, opts);
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/* Resultset foreach ?-as lists|dicts? ?-columnsvariable name? ?--?
 * varName script */
int
ResultSetForeach(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	RowOptions opts;
	int i = parse_row_options(interp, objc - skip, objv + skip, &opts, true);
	if (i < 0) {
	    return TCL_ERROR;
	}
	if (objc - skip - i != 2) {
	    Tcl_WrongNumArgs(interp, skip, objv,
			     "?-option value?... ?--? varName script");
	    return TCL_ERROR;
	}
	ResultPtr r = result_of(interp, context);
	if (!r) {
	    return TCL_ERROR;
	}
	return foreach_rows(interp, r, Tcl_ObjectContextObject(context), opts,
			    objv[skip + i], objv[skip + i + 1]);
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/* Ends the server-side statement; a failure is not reported (the
 * statement ends with the session anyway). */
void
deallocate(Tcl_Interp *interp, const StatementPtr &stmt) noexcept
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    std::string sql = "DEALLOCATE " + stmt->name;
    PgResultPtr res;
    PGconn *conn = nullptr;
    (void)exchange(interp, stmt->handle.get(), &res, &conn, [&](PGconn *c) {
	return PQsendQuery(c, sql.c_str());
    });
    (void)Tcl_RestoreInterpState(interp, state);
}

/*
 * stream_rows --
 *	allrows and foreach with -stream: the statement runs in libpq's
 *	single-row mode, and each row becomes a Tcl value as it arrives, its
 *	PGresult freed before the body runs; so a loop holds one row at a
 *	time however many the statement returns, and allrows holds the Tcl
 *	values only.  The connection is claimed meanwhile: its commands
 *	are refused in the body, as in kavrel::stream.  An early end
 *	(break, an error, return, the statement or the result's owner
 *	gone) drops the rest, cancelling the statement outside a
 *	transaction block, so that the connection is idle again afterwards.
 *	script NULL: allrows, the rows the result.
 */
int
stream_rows(Tcl_Interp *interp, const StatementPtr &stmt, Tcl_Object owner,
	    Tcl_Obj *dict, const RowOptions &opts, Tcl_Obj *varName,
	    Tcl_Obj *script)
{
    if (dict != nullptr) {
	KavrelSize size;
	if (Tcl_DictObjSize(interp, dict, &size) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    Binding binding;
    if (!binding.bind(interp, *stmt, dict)) {
	return TCL_ERROR;
    }
    Tcl_Obj *words[2] = {stmt->handle.get(), stmt->handle.get()};
    PgCmd cmd(interp, 2, words);
    if (!cmd.connection(1, PgGuard::Query)) {
	return retag_kavrel_error(interp);
    }
    PgConnectionId *connid = cmd.connid;
    Preserved keep(connid);
    PGTransactionStatusType ts = PQtransactionStatus(cmd.conn);
    bool inBlock = ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
    int n = (int)stmt->params.size();
    int sent = 0;
    if (!cmd.call([&] {
	    sent = PQsendQueryPrepared(cmd.conn, stmt->name.c_str(), n,
				       n ? binding.values.data() : nullptr,
				       n ? binding.lengths.data() : nullptr,
				       n ? binding.formats.data() : nullptr, 0);
	    if (sent) {
		(void)PQsetSingleRowMode(cmd.conn);
	    }
	})) {
	return retag_kavrel_error(interp);
    }
    if (!sent) {
	return fail_result(interp, nullptr, cmd.conn);
    }
    std::optional<PgStreamClaim> claim;
    claim.emplace(connid, interp);
    ObjRef body(script);
    ObjRef var(varName);
    ObjRef rows(script ? nullptr : Tcl_NewListObj(0, nullptr));
    ResultData r;
    r.statement = stmt;
    PgResultPtr failure;
    std::vector<Tcl_Obj *> buf;
    long count = 0;
    bool described = false;
    int code = TCL_OK;
    bool early = false;
    auto closed = [&]() {
	return fail_general(interp, Tcl_NewStringObj(kMsgStreamClosed, -1));
    };
    for (;;) {
	if (connid->conn == nullptr) {
	    return closed();
	}
	PgResultPtr res;
	{
	    PgLibpqCall call(connid);
	    PgServerWait wait(interp, connid);
	    if (!wait.ready()) {
		if (wait.stopped()) {
		    return TCL_ERROR; /* Tcl's error: a limit, a cancel. */
		}
		return closed();
	    }
	    res.reset(PQgetResult(connid->conn));
	    if (!call.alive()) {
		return closed();
	    }
	    if (++count % 1024 == 0) {
		PgNotifyTransferEvents(connid);
	    }
	}
	if (!res) {
	    break;
	}
	ExecStatusType st = PQresultStatus(res.get());
	if (PgIsCopy(st)) {
	    PgAbandonCopy(connid);
	    set_tdbc_error(interp, "0A000", Tcl_NewStringObj(kMsgCopy, -1),
			   nullptr);
	    return TCL_ERROR;
	}
	if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
	    if (!failure && st != PGRES_COMMAND_OK) {
		failure = std::move(res);
	    }
	    continue;
	}
	if (failure) {
	    continue;
	}
	if (!described) {
	    described = true;
	    r.init(std::move(res));
	    if (opts.columnsVar != nullptr &&
		!set_var(interp, opts.columnsVar, r.columns())) {
		code = TCL_ERROR;
		early = true;
		break;
	    }
	} else {
	    r.attach(std::move(res));
	}
	if (st != PGRES_SINGLE_TUPLE || r.ntuples == 0) {
	    continue;
	}
	Tcl_Obj *value = opts.lists ? r.list_row(0, buf)
			 : script   ? r.dict_row(0)
				    : r.pairs_row(0, buf);
	r.res.reset(); /* The row is Tcl's now. */
	if (!script) {
	    Tcl_ListObjAppendElement(nullptr, rows.get(), value);
	    continue;
	}
	if (!set_var(interp, var.get(), value)) {
	    code = TCL_ERROR;
	    early = true;
	    break;
	}
	int bodyCode = Tcl_EvalObjEx(interp, body.get(), 0);
	if (bodyCode == TCL_ERROR) {
	    Tcl_AppendObjToErrorInfo(
		interp, Tcl_ObjPrintf("\n    (\"foreach\" body line %d)",
				      Tcl_GetErrorLine(interp)));
	}
	if (bodyCode != TCL_OK && bodyCode != TCL_CONTINUE) {
	    code = bodyCode == TCL_BREAK ? TCL_OK : bodyCode;
	    early = true;
	    break;
	}
	if (stmt->closed || Tcl_ObjectDeleted(owner)) {
	    early = true;
	    break;
	}
    }
    if (early) {
	ObjRef result(Tcl_GetObjResult(interp));
	ObjRef options(code == TCL_OK ? nullptr
				      : Tcl_GetReturnOptions(interp, code));
	if (connid->conn != nullptr &&
	    !PgDropResults(connid, PgAtCopy::End, !inBlock, interp)) {
	    return TCL_ERROR; /* The interpreter's limit wins. */
	}
	if (connid->conn != nullptr) {
	    PgLibpqCall call(connid);
	    PgNotifyTransferEvents(connid);
	}
	if (stmt->closed && connid->conn != nullptr &&
	    PQtransactionStatus(connid->conn) != PQTRANS_INERROR) {
	    /* Its destructor ran in the body, while the connection was
	     * claimed, and could not deallocate it. */
	    claim.reset();
	    deallocate(interp, stmt);
	}
	if (code == TCL_OK) {
	    Tcl_ResetResult(interp);
	    return TCL_OK;
	}
	Tcl_SetObjResult(interp, result.get());
	return Tcl_SetReturnOptions(interp, options.get());
    }
    {
	PgLibpqCall call(connid);
	PgNotifyTransferEvents(connid);
	if (!call.alive()) {
	    return closed();
	}
    }
    if (failure) {
	return fail_result(interp, failure.get(), connid->conn);
    }
    if (script) {
	Tcl_ResetResult(interp);
    } else {
	if (opts.columnsVar != nullptr && !described &&
	    !set_var(interp, opts.columnsVar, Tcl_NewListObj(0, nullptr))) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, rows.get());
    }
    return TCL_OK;
}

/*
 * Statement allrows ?-option value?... ?--? ?dictionary?
 * Statement foreach ?-option value?... ?--? varName ?dictionary? script
 *	What TDBC's base classes do through a result set object, without
 *	one: the statement runs and its rows are read in one call.
 */
int
StatementAllrows(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	RowOptions opts;
	int i = parse_row_options(interp, objc - skip, objv + skip, &opts, true,
				  true);
	if (i < 0) {
	    return TCL_ERROR;
	}
	int rest = objc - skip - i;
	if (rest > 1) {
	    Tcl_WrongNumArgs(interp, skip, objv,
			     "?-option value?... ?--? ?dictionary?");
	    return TCL_ERROR;
	}
	StatementPtr stmt = statement_or_fail(interp, context);
	if (!stmt) {
	    return TCL_ERROR;
	}
	if (opts.stream) {
	    return stream_rows(interp, stmt, Tcl_ObjectContextObject(context),
			       rest == 1 ? objv[skip + i] : nullptr, opts,
			       nullptr, nullptr);
	}
	ResultPtr r = run_statement(interp, stmt,
				    rest == 1 ? objv[skip + i] : nullptr);
	if (!r) {
	    return TCL_ERROR;
	}
	return all_rows(interp, *r, opts);
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

int
StatementForeach(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	RowOptions opts;
	int i = parse_row_options(interp, objc - skip, objv + skip, &opts, true,
				  true);
	if (i < 0) {
	    return TCL_ERROR;
	}
	int rest = objc - skip - i;
	if (rest != 2 && rest != 3) {
	    Tcl_WrongNumArgs(interp, skip, objv,
			     "?-option value?... ?--? varName ?dictionary? script");
	    return TCL_ERROR;
	}
	StatementPtr stmt = statement_or_fail(interp, context);
	if (!stmt) {
	    return TCL_ERROR;
	}
	if (opts.stream) {
	    return stream_rows(interp, stmt, Tcl_ObjectContextObject(context),
			       rest == 3 ? objv[skip + i + 1] : nullptr, opts,
			       objv[skip + i], objv[objc - 1]);
	}
	ResultPtr r = run_statement(interp, stmt,
				    rest == 3 ? objv[skip + i + 1] : nullptr);
	if (!r) {
	    return TCL_ERROR;
	}
	return foreach_rows(interp, r, Tcl_ObjectContextObject(context), opts,
			    objv[skip + i], objv[objc - 1]);
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

int
ResultSetColumns(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		 int objc, Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	if (objc != skip) {
	    Tcl_WrongNumArgs(interp, skip, objv, "");
	    return TCL_ERROR;
	}
	ResultPtr r = result_of(interp, context);
	if (!r) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, r->columns());
	return TCL_OK;
    } catch (...) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
	return TCL_ERROR;
    }
}

/* Resultset rowcount: rows the statement changed (or returned), -1 when
 * the server does not say (a CREATE). */
int
ResultSetRowcount(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
		  int objc, Tcl_Obj *const objv[]) noexcept
{
    int skip = Tcl_ObjectContextSkippedArgs(context);
    if (objc != skip) {
	Tcl_WrongNumArgs(interp, skip, objv, "");
	return TCL_ERROR;
    }
    ResultPtr r = result_of(interp, context);
    if (!r) {
	return TCL_ERROR;
    }
    const char *tuples = PQcmdTuples(r->res.get());
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(
				 *tuples ? (Tcl_WideInt)strtoll(tuples, nullptr, 10)
					 : -1));
    return TCL_OK;
}

#define METHOD(name, proc)                                                     \
    {                                                                          \
	TCL_OO_METHOD_VERSION_CURRENT, name, proc, nullptr, nullptr            \
    }

const Tcl_MethodType kStatementMethods[] = {
    METHOD("Prepare", StatementPrepare),
    METHOD("Closed", StatementClosed),
    METHOD("execute", StatementExecute),
    METHOD("paramtype", StatementParamtype),
    METHOD("params", StatementParams),
    METHOD("allrows", StatementAllrows),
    METHOD("foreach", StatementForeach),
};
const Tcl_MethodType kResultSetMethods[] = {
    METHOD("nextlist", ResultSetNext<true>),
    METHOD("nextdict", ResultSetNext<false>),
    METHOD("nextrow", ResultSetNextrow),
    METHOD("allrows", ResultSetAllrows),
    METHOD("foreach", ResultSetForeach),
    METHOD("columns", ResultSetColumns),
    METHOD("rowcount", ResultSetRowcount),
};
const Tcl_MethodType kResultSetConstructor =
    METHOD("constructor", ResultSetConstructor);

#undef METHOD

Tcl_Class
class_of(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_Object obj = Tcl_GetObjectFromObj(interp, name);
    if (obj == nullptr) {
	return nullptr;
    }
    Tcl_Class cls = Tcl_GetObjectAsClass(obj);
    if (cls == nullptr) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s is not a class",
					       Tcl_GetString(name)));
    }
    return cls;
}

void
add_methods(Tcl_Interp *interp, Tcl_Class cls, const Tcl_MethodType *types,
	    size_t count)
{
    for (size_t i = 0; i < count; i++) {
	const char *name = types[i].name;
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	/* A capitalised name is the class's own (called through my). */
	bool isPublic = !(name[0] >= 'A' && name[0] <= 'Z');
	Tcl_NewMethod(interp, cls, nameObj, isPublic, &types[i], nullptr);
	Tcl_DecrRefCount(nameObj);
    }
}

/*
 * ::kavrel::tdbc::attach statementClass resultSetClass --
 *	Gives the driver's classes their C++ methods.
 */
int
Kavrel_tdbc_attach(ClientData, Tcl_Interp *interp, int objc,
		   Tcl_Obj *const objv[]) noexcept
{
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "statementClass resultSetClass");
	return TCL_ERROR;
    }
    if (Tcl_OOInitStubs(interp) == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Class stmt = class_of(interp, objv[1]);
    Tcl_Class rs = stmt ? class_of(interp, objv[2]) : nullptr;
    if (rs == nullptr) {
	return TCL_ERROR;
    }
    add_methods(interp, stmt, kStatementMethods,
		sizeof kStatementMethods / sizeof kStatementMethods[0]);
    add_methods(interp, rs, kResultSetMethods,
		sizeof kResultSetMethods / sizeof kResultSetMethods[0]);
    Tcl_ClassSetConstructor(
	interp, rs,
	Tcl_NewMethod(interp, rs, nullptr, 1, &kResultSetConstructor, nullptr));
    return TCL_OK;
}

/*
 * ::kavrel::tdbc::typename oid --
 *	The SQL data type name TDBC uses for a server type (the columns
 *	method of connections reports it).
 */
int
Kavrel_tdbc_typename(ClientData, Tcl_Interp *interp, int objc,
		     Tcl_Obj *const objv[]) noexcept
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "oid");
	return TCL_ERROR;
    }
    Tcl_WideInt oid;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &oid) != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(type_name((Oid)oid), -1));
    return TCL_OK;
}

} // namespace

/*
 * PgTdbcInit --
 *	Creates the commands of ::kavrel::tdbc (Tcl 8.6 and later, which
 *	have TclOO).
 */
void
PgTdbcInit(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::kavrel::tdbc::attach", Kavrel_tdbc_attach,
			 nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::kavrel::tdbc::typename",
			 Kavrel_tdbc_typename, nullptr, nullptr);
}
