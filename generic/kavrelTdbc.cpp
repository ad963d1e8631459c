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
constexpr char kMsgNotPrepared[] = "statement is not prepared";
constexpr char kMsgNoResult[] = "result set has no result";
constexpr char kMsgNotClass[] = "%s is not a class";

/*
 * The SQL data types paramtype accepts: TDBC's own names, and text and
 * boolean, which PostgreSQL scripts use as often.
 */
const char *const kParamTypes[] = {
    "bigint",	     "binary",	    "bit",	 "boolean", "char",
    "date",	     "decimal",	    "double",	 "float",   "integer",
    "longvarbinary", "longvarchar", "numeric",	 "real",    "smallint",
    "text",	     "time",	    "timestamp", "tinyint", "varbinary",
    "varchar",	     nullptr};
const char *const kDirections[] = {"in", "out", "inout", nullptr};

/* The type name TDBC reports for a server type (params, columns). */
struct TypeName {
    Oid oid;
    const char *name;
};
const TypeName kTypeNames[] = {
    {16, "boolean"},	 {17, "varbinary"}, {18, "char"},
    {20, "bigint"},	 {21, "smallint"},  {23, "integer"},
    {25, "text"},	 {26, "integer"},   {700, "real"},
    {701, "double"},	 {1042, "char"},    {1043, "varchar"},
    {1082, "date"},	 {1083, "time"},    {1114, "timestamp"},
    {1184, "timestamp"}, {1266, "time"},    {1560, "bit"},
    {1562, "bit"},	 {1700, "numeric"},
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
 * The methods' procedures.  Each gets the words after the object and the
 * method's name; Method<> is the one place where an exception (no memory)
 * stops at the method's edge.
 */
typedef int(MethodBody)(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
			int argc, Tcl_Obj *const objv[]);

template <MethodBody Body>
int
Method(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context, int objc,
       Tcl_Obj *const objv[]) noexcept
{
    try {
	int skip = Tcl_ObjectContextSkippedArgs(context);
	return Body(interp, context, skip, objc - skip, objv);
    } catch (...) {
	return PgFailException(interp);
    }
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

const Tcl_ObjectMetadataType kStatementMeta = {TCL_OO_METADATA_VERSION_CURRENT,
					       "tdbc::kavrel statement",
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
StatementPrepare(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
		 int argc, Tcl_Obj *const objv[])
{
    if (argc != 4) {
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
    if (Tcl_ListObjGetElements(interp, objv[skip + 2], &n, &names) != TCL_OK) {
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
    if (!exchange(interp, data->handle.get(), &res, &conn, [&](PGconn *c) {
	    return PQsendPrepare(c, data->name.c_str(), sql.c_str(), 0,
				 nullptr);
	})) {
	return TCL_ERROR;
    }
    if (!check_result(interp, res.get(), conn)) {
	return TCL_ERROR;
    }
    if (!exchange(interp, data->handle.get(), &res, &conn, [&](PGconn *c) {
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
}

StatementPtr
statement_or_fail(Tcl_Interp *interp, Tcl_ObjectContext context)
{
    StatementPtr data = statement_of(Tcl_ObjectContextObject(context));
    if (!data) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(kMsgNotPrepared, -1));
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
    Tcl_SetObjResult(interp,
		     Tcl_ObjPrintf(kMsgUnknownParam, wanted, all.c_str()));
    return -1;
}

/* Statement Closed: called by the destructor. */
int
StatementClosed(Tcl_Interp *interp, Tcl_ObjectContext context, int, int,
		Tcl_Obj *const[])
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
StatementParamtype(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
		   int argc, Tcl_Obj *const objv[])
{
    constexpr char kUsage[] = "name ?direction? type ?precision? ?scale?";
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
}

/*
 * Statement params --
 *	A dictionary: parameter name -> {direction type precision scale},
 *	the declared type, else the one the server inferred.
 */
int
StatementParams(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
		int argc, Tcl_Obj *const objv[])
{
    if (argc != 0) {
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
		       Tcl_NewStringObj(p.declared >= 0
					    ? kParamTypes[p.declared]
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
		const unsigned char *bytes =
		    KavrelGetBytes(interp, value, &len);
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

/*
 * parse_int --
 *	The server's text of an integer column (an optional minus and up to
 *	18 digits, all that int2, int4 and oid ever have) as its value;
 *	false for anything else, which strtoll reads (int8 near its
 *	limits) or which stays text.
 */
bool
parse_int(const char *text, int len, Tcl_WideInt *out) noexcept
{
    const char *p = text;
    const char *end = text + len;
    bool negative = p < end && *p == '-';
    p += negative;
    if (p == end || end - p > 18) {
	char *stop;
	errno = 0;
	long long v = strtoll(text, &stop, 10);
	*out = (Tcl_WideInt)v;
	return errno == 0 && stop == end && stop != text;
    }
    uint64_t v = 0;
    for (; p < end; p++) {
	unsigned digit = (unsigned)(unsigned char)*p - '0';
	if (digit > 9) {
	    return false;
	}
	v = v * 10 + digit;
    }
    *out = negative ? -(Tcl_WideInt)v : (Tcl_WideInt)v;
    return true;
}

/* How a row reaches a script: a list, a dictionary, or the
 * dictionary's pairs as a list (allrows: made sooner, read as soon). */
enum class Shape : char { List, Dict, Pairs };

/*
 * Whether a loop refills the row it gave its variable last, when the
 * script kept it nowhere else, instead of making the next one anew: the
 * values' allocations and frees are most of a loop's own cost.  Whether
 * a list's elements are its own (refill makes sure) and a dictionary's
 * values are is Tcl 8.6's; Tcl 9 shares elements among lists, and gets
 * a new row each time.
 */
constexpr bool kRefillRows = TCL_MAJOR_VERSION < 9;

struct ResultData;

/*
 * LoopVar --
 *	The variable of a foreach loop (or the one a result set's nextdict,
 *	nextlist and nextrow set), and the row it set it to last.  That row
 *	is refilled when the variable holds it and nothing else does but
 *	the loop: the loop reads the variable to know (a read trace on it
 *	fires then), then sets it (its write traces fire as for a new
 *	row).
 */
class LoopVar {
public:
    explicit LoopVar(Tcl_Obj *name) : name_(name) {}

    /* Sets the variable to row of r in the shape given; false with Tcl's
     * message. */
    bool set(Tcl_Interp *interp, const ResultData &r, int row, Shape shape);
    Tcl_Obj *name() const noexcept { return name_.get(); }

private:
    ObjRef name_;
    ObjRef last_;
    std::vector<char> present_; /* The columns last_ has, non-NULL. */
};

struct ResultData {
    StatementPtr statement; /* Tells a loop that its statement closed. */
    PgResultPtr res;
    std::unique_ptr<PgFieldReader> reader;
    std::vector<ObjRef> names; /* Column names, duplicates numbered. */
    std::vector<Kind> kinds;
    ObjRef empty;
    mutable std::vector<Tcl_Obj *> buf; /* A row's values, row_value's. */
    /* The variable nextdict, nextlist or nextrow set last, refilled as a
     * loop's is. */
    std::optional<LoopVar> nextVar;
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
	    names.emplace_back(name == base
				   ? raw[c].get()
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

    /* The value of one non-NULL field of len bytes. */
    Tcl_Obj *field(int row, int col, int len) const noexcept
    {
	switch (kinds[col]) {
	case Kind::Int: {
	    const char *text = PQgetvalue(res.get(), row, col);
	    Tcl_WideInt v;
	    if (parse_int(text, len, &v)) {
		return Tcl_NewWideIntObj(v);
	    }
	    break;
	}
	case Kind::Bytea:
	    return bytea(row, col);
	case Kind::Text:
	    break;
	}
	return reader->get(row, col, len);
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

    /* One row as a value of the shape asked for.  Pairs: name-value
     * pairs without the NULL fields, a dictionary's canonical list form,
     * which the dict commands read directly; Dict: the same as a
     * dictionary already. */
    Tcl_Obj *row_value(int row, Shape shape,
		       std::vector<char> *present = nullptr) const
    {
	int ncols = (int)kinds.size();
	const PGresult *pg = res.get();
	if (present != nullptr) {
	    present->assign(ncols, 0);
	}
	/* A NULL field is empty: its length is read first, the rarer
	 * NULL test only for an empty one. */
	if (shape == Shape::Dict) {
	    Tcl_Obj *d = Tcl_NewDictObj();
	    for (int c = 0; c < ncols; c++) {
		int len = PQgetlength(pg, row, c);
		if (len > 0 || !PQgetisnull(pg, row, c)) {
		    Tcl_DictObjPut(nullptr, d, names[c].get(),
				   field(row, c, len));
		    if (present != nullptr) {
			(*present)[c] = 1;
		    }
		}
	    }
	    return d;
	}
	buf.clear();
	for (int c = 0; c < ncols; c++) {
	    int len = PQgetlength(pg, row, c);
	    if (len > 0 || !PQgetisnull(pg, row, c)) {
		if (shape == Shape::Pairs) {
		    buf.push_back(names[c].get());
		}
		buf.push_back(field(row, c, len));
	    } else if (shape == Shape::List) {
		buf.push_back(empty.get());
	    }
	}
	return Tcl_NewListObj((KavrelSize)buf.size(), buf.data());
    }

    /*
     * refill --
     *	Makes value, a row this result's row_value (or refill) made in
     *	the shape given and that no one else holds, the value of row
     *	instead: each field's value that no one else holds either gets
     *	the new field in place, the others are replaced.  present: the
     *	columns value has (non-NULL), updated.  false, value unchanged,
     *	when it is not of its shape any more (a script read it as
     *	another), or when a dictionary would not keep the columns'
     *	order (a NULL field before one it keeps turned non-NULL).
     */
    bool refill(Tcl_Obj *value, int row, Shape shape,
		std::vector<char> &present) const
    {
	static const Tcl_ObjType *const listType = Tcl_GetObjType("list");
	static const Tcl_ObjType *const dictType = Tcl_GetObjType("dict");
	int ncols = (int)kinds.size();
	const PGresult *pg = res.get();
	if (shape == Shape::List) {
	    KavrelSize n;
	    Tcl_Obj **cells;
	    if (value->typePtr != listType ||
		Tcl_ListObjGetElements(nullptr, value, &n, &cells) != TCL_OK ||
		n != ncols) {
		return false;
	    }
	    /* Another value may share the list's elements (Tcl_DuplicateObj
	     * does): this replace, which changes nothing, gives value
	     * elements of its own first. */
	    Tcl_ListObjReplace(nullptr, value, 0, 0, 0, nullptr);
	    Tcl_ListObjGetElements(nullptr, value, &n, &cells);
	    for (int c = 0; c < ncols; c++) {
		int len = PQgetlength(pg, row, c);
		bool null = len == 0 && PQgetisnull(pg, row, c);
		if (!null && refill_cell(cells[c], row, c, len)) {
		    continue;
		}
		Tcl_Obj *cell = null ? empty.get() : field(row, c, len);
		if (cell != cells[c]) {
		    Tcl_ListObjReplace(nullptr, value, c, 1, 1, &cell);
		    Tcl_ListObjGetElements(nullptr, value, &n, &cells);
		}
	    }
	    Tcl_InvalidateStringRep(value);
	    return true;
	}
	if (value->typePtr != dictType || (int)present.size() != ncols) {
	    return false;
	}
	/* Tcl_DictObjPut adds a key at the end: a column can come back
	 * only after the last one kept. */
	int lastKept = -1;
	for (int c = 0; c < ncols; c++) {
	    if (present[c] && now_present(row, c)) {
		lastKept = c;
	    }
	}
	for (int c = 0; c < lastKept; c++) {
	    if (!present[c] && now_present(row, c)) {
		return false;
	    }
	}
	for (int c = 0; c < ncols; c++) {
	    int len = PQgetlength(pg, row, c);
	    bool now = len > 0 || !PQgetisnull(pg, row, c);
	    Tcl_Obj *key = names[c].get();
	    if (!now) {
		if (present[c]) {
		    Tcl_DictObjRemove(nullptr, value, key);
		    present[c] = 0;
		}
		continue;
	    }
	    Tcl_Obj *cell = nullptr;
	    if (present[c] &&
		Tcl_DictObjGet(nullptr, value, key, &cell) == TCL_OK &&
		cell != nullptr && refill_cell(cell, row, c, len)) {
		continue;
	    }
	    Tcl_DictObjPut(nullptr, value, key, field(row, c, len));
	    present[c] = 1;
	}
	Tcl_InvalidateStringRep(value);
	return true;
    }

    bool now_present(int row, int col) const noexcept
    {
	return PQgetlength(res.get(), row, col) > 0 ||
	       !PQgetisnull(res.get(), row, col);
    }

    /* Writes the field into cell, a value that no one but its row holds,
     * when it is text or an integer (not NULL, not empty). */
    bool refill_cell(Tcl_Obj *cell, int row, int col, int len) const noexcept
    {
	if (cell->refCount != 1 || len == 0 || kinds[col] == Kind::Bytea) {
	    return false;
	}
	const char *text = PQgetvalue(res.get(), row, col);
	if (kinds[col] == Kind::Int) {
	    Tcl_WideInt v;
	    if (!parse_int(text, len, &v)) {
		return false;
	    }
	    Tcl_SetWideIntObj(cell, v);
	    return true;
	}
	if constexpr (kTextPairs) {
	    if (PgMayHoldFourByte(text, (size_t)len)) {
		return false; /* PgNewText's conversion. */
	    }
	}
	Tcl_SetStringObj(cell, text, len);
	return true;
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

/*
 * LoopVar::set --
 *	See LoopVar; the row the variable had is refilled where it can be,
 *	else the variable gets a new one.
 */
bool
LoopVar::set(Tcl_Interp *interp, const ResultData &r, int row, Shape shape)
{
    Tcl_Obj *last = last_.get();
    bool alone = last != nullptr && last->refCount == 1;
    /* The read may run a trace that keeps the value too: its count is
     * looked at after the read. */
    if (kRefillRows && last != nullptr &&
	(alone || (Tcl_ObjGetVar2(interp, name_.get(), nullptr, 0) == last &&
		   last->refCount == 2))) {
	/* The variable's reference alone while it is refilled: Tcl
	 * changes only a value that is not shared. */
	if (!alone) {
	    last->refCount--;
	}
	bool refilled = r.refill(last, row, shape, present_);
	if (!alone) {
	    last->refCount++;
	}
	if (refilled) {
	    return Tcl_ObjSetVar2(interp, name_.get(), nullptr, last,
				  TCL_LEAVE_ERR_MSG) != nullptr;
	}
    }
    last_.reset(r.row_value(row, shape, &present_));
    return Tcl_ObjSetVar2(interp, name_.get(), nullptr, last_.get(),
			  TCL_LEAVE_ERR_MSG) != nullptr;
}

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
	Tcl_SetObjResult(interp, Tcl_NewStringObj(kMsgNoResult, -1));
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
ResultSetConstructor(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
		     int argc, Tcl_Obj *const objv[])
{
    if (argc < 1 || argc > 2) {
	Tcl_WrongNumArgs(interp, skip, objv, "statement ?dictionary?");
	return TCL_ERROR;
    }
    Tcl_Object stmtObj = Tcl_GetObjectFromObj(interp, objv[skip]);
    if (stmtObj == nullptr) {
	Tcl_SetObjResult(
	    interp, Tcl_ObjPrintf(kMsgNotObject, Tcl_GetString(objv[skip])));
	return TCL_ERROR;
    }
    StatementPtr stmt = statement_of(stmtObj);
    if (!stmt) {
	Tcl_SetObjResult(
	    interp, Tcl_ObjPrintf(kMsgNotStatement, Tcl_GetString(objv[skip])));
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
}

/*
 * Statement execute ?dictionary? --
 *	Makes the result set object ResultSet::n in the statement's
 *	namespace (where the statement's resultsets method looks), without
 *	a Tcl frame between the caller and the constructor.
 */
int
StatementExecute(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
		 int argc, Tcl_Obj *const objv[])
{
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
	Tcl_SetObjResult(
	    interp, Tcl_ObjPrintf(kMsgClassGone,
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

/* The shape of a loop's row: dicts, unless -as lists. */
Shape
loop_shape(const RowOptions &opts) noexcept
{
    return opts.lists ? Shape::List : Shape::Dict;
}

/*
 * ResultLoop --
 *	foreach over the rows left in a loaded result, the body evaluated
 *	in the caller's frame by the row walker.  The body may close the
 *	result set, or the statement or the connection it belongs to: the
 *	result stays readable (the loop holds it), and the loop ends once
 *	one of them is being deleted (TclOO frees an object only when the
 *	methods running on it have returned, a suspended one included).
 */
class ResultLoop final : public PgRowLoop {
public:
    ResultLoop(ResultPtr r, Tcl_Object owner, Shape shape, Tcl_Obj *varName,
	       Tcl_Obj *body)
	: PgRowLoop(body, "foreach"), r_(std::move(r)), owner_(owner),
	  shape_(shape), var_(varName)
    {}

    int next(Tcl_Interp *interp) override
    {
	ResultData &r = *r_;
	if (r.next >= r.ntuples || r.closed || r.statement->closed ||
	    Tcl_ObjectDeleted(owner_)) {
	    Tcl_ResetResult(interp);
	    return TCL_OK;
	}
	if (!var_.set(interp, r, r.next++, shape_)) {
	    return TCL_ERROR;
	}
	return kRow;
    }

    int stop(Tcl_Interp *interp, int code) override
    {
	if (code == TCL_BREAK) {
	    Tcl_ResetResult(interp);
	    return TCL_OK;
	}
	return code;
    }

private:
    ResultPtr r_;
    Tcl_Object owner_;
    Shape shape_;
    LoopVar var_;
};

/* The rows left in r, all at once; columnsVar set first. */
int
all_rows(Tcl_Interp *interp, ResultData &r, const RowOptions &opts)
{
    if (opts.columnsVar != nullptr &&
	!set_var(interp, opts.columnsVar, r.columns())) {
	return TCL_ERROR;
    }
    Shape shape = opts.lists ? Shape::List : Shape::Pairs;
    /* Room for every row first, so that each goes in while it is still
     * in the cache (a list made of them afterwards would read each
     * again). */
    ObjRef rows(Tcl_NewListObj(r.ntuples - r.next, nullptr));
    while (r.next < r.ntuples) {
	Tcl_ListObjAppendElement(nullptr, rows.get(),
				 r.row_value(r.next++, shape));
    }
    Tcl_SetObjResult(interp, rows.get());
    return TCL_OK;
}

/* Starts foreach over a loaded result: the columns variable, then the
 * walker. */
int
foreach_rows(Tcl_Interp *interp, const ResultPtr &r, Tcl_Object owner,
	     const RowOptions &opts, Tcl_Obj *varName, Tcl_Obj *script)
{
    if (opts.columnsVar != nullptr &&
	!set_var(interp, opts.columnsVar, r->columns())) {
	return TCL_ERROR;
    }
    return PgWalkRows(interp, std::make_unique<ResultLoop>(
				  r, owner, loop_shape(opts), varName, script));
}

/* Resultset nextlist varName / nextdict varName /
 * nextrow ?-as lists|dicts? ?--? varName: the next row, 0 at the end. */
int
next_row(Tcl_Interp *interp, Tcl_ObjectContext context, Shape shape,
	 Tcl_Obj *varName)
{
    ResultPtr r = result_of(interp, context);
    if (!r) {
	return TCL_ERROR;
    }
    if (r->next >= r->ntuples) {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
	return TCL_OK;
    }
    if (!r->nextVar || strcmp(Tcl_GetString(r->nextVar->name()),
			      Tcl_GetString(varName)) != 0) {
	r->nextVar.emplace(varName);
    }
    if (!r->nextVar->set(interp, *r, r->next++, shape)) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return TCL_OK;
}

template <Shape S>
int
ResultSetNext(Tcl_Interp *interp, Tcl_ObjectContext context, int skip, int argc,
	      Tcl_Obj *const objv[])
{
    if (argc != 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "varName");
	return TCL_ERROR;
    }
    return next_row(interp, context, S, objv[skip]);
}

int
ResultSetNextrow(Tcl_Interp *interp, Tcl_ObjectContext context, int skip,
		 int argc, Tcl_Obj *const objv[])
{
    RowOptions opts;
    int i = parse_row_options(interp, argc, objv + skip, &opts, false);
    if (i < 0) {
	return TCL_ERROR;
    }
    if (argc - i != 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "?-as lists|dicts? ?--? varName");
	return TCL_ERROR;
    }
    return next_row(interp, context, loop_shape(opts), objv[skip + i]);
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
    (void)exchange(interp, stmt->handle.get(), &res, &conn,
		   [&](PGconn *c) { return PQsendQuery(c, sql.c_str()); });
    (void)Tcl_RestoreInterpState(interp, state);
}

/* Results taken from libpq in one guarded call at the most (those it has
 * read already; only the first may wait), and rows between notification
 * transfers. */
constexpr size_t kBatch = 64;
constexpr long kTransferEvery = 1024;

/*
 * StreamRows --
 *	A statement run in libpq's single-row mode: each row becomes a Tcl
 *	value as it arrives, its PGresult freed before the value is used,
 *	so that a loop holds one row at a time however many the statement
 *	returns, and allrows holds the Tcl values only.  The connection is
 *	claimed while it lives: its commands are refused in a foreach body,
 *	as in kavrel::stream.  An early end (break, an error, return, the
 *	statement or the loop's owner gone) drops the rest, cancelling the
 *	statement outside a transaction block, so that the connection is
 *	idle again afterwards.  As foreach's loop, the walker runs it;
 *	allrows takes its rows with take().
 */
class StreamRows final : public PgRowLoop {
public:
    StreamRows(Tcl_Interp *interp, const StatementPtr &stmt, Tcl_Object owner,
	       PgConnectionId *connid, bool inBlock, const RowOptions &opts,
	       Shape shape, Tcl_Obj *varName, Tcl_Obj *body)
	: PgRowLoop(body, "foreach"), interp_(interp), stmt_(stmt),
	  owner_(owner), connid_(connid), keep_(connid), inBlock_(inBlock),
	  columnsVar_(opts.columnsVar), shape_(shape), var_(varName)
    {
	claim_.emplace(connid, interp);
	r_.statement = stmt;
	batch_.reserve(kBatch);
    }

    /* The next row (kRow), row 0 of rows() until drop_row(), or the
     * statement's end: TCL_OK with the result untouched, or the
     * failure. */
    int take();
    const ResultData &rows() const noexcept { return r_; }
    /* The row is Tcl's now. */
    void drop_row() noexcept { r_.res.reset(); }
    /* Whether a row came (the columns are known). */
    bool described() const noexcept { return described_; }

    int next(Tcl_Interp *interp) override
    {
	if (stmt_->closed || Tcl_ObjectDeleted(owner_)) {
	    return stop(interp, TCL_BREAK);
	}
	int code = take();
	if (code != kRow) {
	    if (code == TCL_OK) {
		Tcl_ResetResult(interp);
	    }
	    return code;
	}
	bool stored = var_.set(interp, r_, 0, shape_);
	drop_row();
	return stored ? kRow : stop(interp, TCL_ERROR);
    }

    int stop(Tcl_Interp *interp, int code) override;

private:
    bool fetch();
    int closed() noexcept
    {
	return fail_general(interp_, Tcl_NewStringObj(kMsgStreamClosed, -1));
    }

    Tcl_Interp *interp_;
    StatementPtr stmt_;
    Tcl_Object owner_;
    PgConnectionId *connid_;
    Preserved keep_; /* Outlives the claim, which reads the record. */
    std::optional<PgStreamClaim> claim_;
    bool inBlock_;
    Tcl_Obj *columnsVar_;
    Shape shape_;
    LoopVar var_;
    ResultData r_;
    PgResultPtr failure_;
    std::vector<PgResultPtr> batch_;
    size_t current_ = 0;
    long count_ = 0;
    bool described_ = false;
    bool stopped_ = false; /* The interpreter ended a wait. */
};

/*
 * StreamRows::fetch --
 *	Takes the next result from libpq, waiting for it, and then, in the
 *	same guarded call, those libpq can hand over without waiting, up to
 *	kBatch; an empty batch is the statement's end.  false when a notice
 *	command closed the connection, or when the interpreter's time limit
 *	or a cancellation stopped the wait (stopped_).
 */
bool
StreamRows::fetch()
{
    batch_.clear();
    current_ = 0;
    PGconn *conn = connid_->conn;
    PgLibpqCall call(connid_);
    PgServerWait wait(interp_, connid_);
    if (!wait.ready()) {
	stopped_ = wait.stopped();
	return false;
    }
    for (;;) {
	PgResultPtr res(PQgetResult(conn));
	if (!call.alive()) {
	    batch_.clear();
	    return false;
	}
	if (!res) {
	    break;
	}
	bool row = PQresultStatus(res.get()) == PGRES_SINGLE_TUPLE;
	batch_.push_back(std::move(res));
	if (row && ++count_ % kTransferEvery == 0) {
	    PgNotifyTransferEvents(connid_);
	}
	if (!row || batch_.size() >= kBatch || PQisBusy(conn)) {
	    break;
	}
    }
    return call.alive();
}

int
StreamRows::take()
{
    for (;;) {
	if (connid_->conn == nullptr) {
	    return closed();
	}
	if (current_ == batch_.size()) {
	    if (!fetch()) {
		/* Tcl's error when stopped: a limit, a cancel. */
		return stopped_ ? TCL_ERROR : closed();
	    }
	    if (batch_.empty()) {
		break;
	    }
	}
	PgResultPtr res = std::move(batch_[current_++]);
	ExecStatusType st = PQresultStatus(res.get());
	if (PgIsCopy(st)) {
	    batch_.clear();
	    PgAbandonCopy(connid_);
	    set_tdbc_error(interp_, "0A000", Tcl_NewStringObj(kMsgCopy, -1),
			   nullptr);
	    return TCL_ERROR;
	}
	if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
	    if (!failure_ && st != PGRES_COMMAND_OK) {
		failure_ = std::move(res);
	    }
	    continue;
	}
	if (failure_) {
	    continue;
	}
	if (!described_) {
	    described_ = true;
	    r_.init(std::move(res));
	    if (columnsVar_ != nullptr &&
		!set_var(interp_, columnsVar_, r_.columns())) {
		return stop(interp_, TCL_ERROR);
	    }
	} else {
	    r_.attach(std::move(res));
	}
	if (st != PGRES_SINGLE_TUPLE || r_.ntuples == 0) {
	    continue;
	}
	return kRow;
    }
    {
	PgLibpqCall call(connid_);
	PgNotifyTransferEvents(connid_);
	if (!call.alive()) {
	    return closed();
	}
    }
    if (failure_) {
	return fail_result(interp_, failure_.get(), connid_->conn);
    }
    return TCL_OK;
}

/*
 * StreamRows::stop --
 *	The loop ends before the statement does: the rest is dropped, and
 *	what the body (or the failed write) left stays the outcome: break
 *	ends it quietly, other codes pass through; Tcl's error when the
 *	interpreter's time limit or a cancellation ended the wait.
 */
int
StreamRows::stop(Tcl_Interp *interp, int code)
{
    batch_.clear();
    r_.res.reset();
    ObjRef result(Tcl_GetObjResult(interp));
    ObjRef options(code == TCL_BREAK ? nullptr
				     : Tcl_GetReturnOptions(interp, code));
    if (connid_->conn != nullptr &&
	!PgDropResults(connid_, PgAtCopy::End, !inBlock_, interp)) {
	return TCL_ERROR; /* The interpreter's limit wins. */
    }
    if (connid_->conn != nullptr) {
	PgLibpqCall call(connid_);
	PgNotifyTransferEvents(connid_);
    }
    if (stmt_->closed && connid_->conn != nullptr &&
	PQtransactionStatus(connid_->conn) != PQTRANS_INERROR) {
	/* Its destructor ran in the body, while the connection was
	 * claimed, and could not deallocate it. */
	claim_.reset();
	deallocate(interp, stmt_);
    }
    if (code == TCL_BREAK) {
	Tcl_ResetResult(interp);
	return TCL_OK;
    }
    Tcl_SetObjResult(interp, result.get());
    return Tcl_SetReturnOptions(interp, options.get());
}

/*
 * stream_rows --
 *	allrows and foreach of a statement in single-row mode (StreamRows):
 *	sends the statement; script NULL: allrows, the rows the result.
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
    Shape shape = opts.lists ? Shape::List
		  : script   ? Shape::Dict
			     : Shape::Pairs;
    auto loop = std::make_unique<StreamRows>(
	interp, stmt, owner, cmd.connid, inBlock, opts, shape, varName, script);
    if (script != nullptr) {
	return PgWalkRows(interp, std::move(loop));
    }
    std::vector<ObjRef> rows;
    int code;
    while ((code = loop->take()) == PgRowLoop::kRow) {
	rows.emplace_back(loop->rows().row_value(0, shape));
	loop->drop_row();
    }
    if (code != TCL_OK) {
	return code;
    }
    if (opts.columnsVar != nullptr && !loop->described() &&
	!set_var(interp, opts.columnsVar, Tcl_NewListObj(0, nullptr))) {
	return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj((KavrelSize)rows.size(), nullptr);
    for (ObjRef &row : rows) {
	Tcl_ListObjAppendElement(nullptr, list, row.get());
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/*
 * Statement allrows ?-option value?... ?--? ?dictionary?
 * Statement foreach ?-option value?... ?--? varName ?dictionary? script
 * Resultset allrows ?-option value?... ?--?
 * Resultset foreach ?-option value?... ?--? varName script
 *	A statement's methods do what TDBC's base classes do through a
 *	result set object, without one: the statement runs and its rows
 *	are read in one call (with -stream, as they arrive).  A result
 *	set's read the rows it has left.  The options: -as,
 *	-columnsvariable, and for a statement -stream.
 */
template <bool Statement, bool Loop>
int
RowsMethod(Tcl_Interp *interp, Tcl_ObjectContext context, int skip, int argc,
	   Tcl_Obj *const objv[])
{
    static const char *const kUsage[2][2] = {
	{"?-option value?... ?--?", "?-option value?... ?--? varName script"},
	{"?-option value?... ?--? ?dictionary?",
	 "?-option value?... ?--? varName ?dictionary? script"}};
    RowOptions opts;
    int i =
	parse_row_options(interp, argc, objv + skip, &opts, true, Statement);
    if (i < 0) {
	return TCL_ERROR;
    }
    int rest = argc - i;
    int fixed = Loop ? 2 : 0; /* varName script */
    if (rest != fixed && !(Statement && rest == fixed + 1)) {
	Tcl_WrongNumArgs(interp, skip, objv, kUsage[Statement][Loop]);
	return TCL_ERROR;
    }
    Tcl_Obj *const *words = objv + skip + i;
    Tcl_Obj *varName = Loop ? words[0] : nullptr;
    Tcl_Obj *script = Loop ? words[rest - 1] : nullptr;
    Tcl_Obj *dict = rest > fixed ? words[Loop ? 1 : 0] : nullptr;
    Tcl_Object self = Tcl_ObjectContextObject(context);
    ResultPtr r;
    if (Statement) {
	StatementPtr stmt = statement_or_fail(interp, context);
	if (!stmt) {
	    return TCL_ERROR;
	}
	if (opts.stream) {
	    return stream_rows(interp, stmt, self, dict, opts, varName, script);
	}
	r = run_statement(interp, stmt, dict);
    } else {
	r = result_of(interp, context);
    }
    if (!r) {
	return TCL_ERROR;
    }
    if (Loop) {
	return foreach_rows(interp, r, self, opts, varName, script);
    }
    return all_rows(interp, *r, opts);
}

/* A result set's method without arguments: Body answers from its result. */
template <int (*Body)(Tcl_Interp *, const ResultData &)>
int
ResultQuery(Tcl_Interp *interp, Tcl_ObjectContext context, int skip, int argc,
	    Tcl_Obj *const objv[])
{
    if (argc != 0) {
	Tcl_WrongNumArgs(interp, skip, objv, "");
	return TCL_ERROR;
    }
    ResultPtr r = result_of(interp, context);
    if (!r) {
	return TCL_ERROR;
    }
    return Body(interp, *r);
}

/* Resultset columns: the column names, duplicates numbered. */
int
result_columns(Tcl_Interp *interp, const ResultData &r)
{
    Tcl_SetObjResult(interp, r.columns());
    return TCL_OK;
}

/* Resultset rowcount: rows the statement changed (or returned), -1 when
 * the server does not say (a CREATE). */
int
result_rowcount(Tcl_Interp *interp, const ResultData &r)
{
    const char *tuples = PQcmdTuples(r.res.get());
    Tcl_SetObjResult(
	interp, Tcl_NewWideIntObj(
		    *tuples ? (Tcl_WideInt)strtoll(tuples, nullptr, 10) : -1));
    return TCL_OK;
}

#define METHOD(name, proc)                                                     \
    {                                                                          \
	TCL_OO_METHOD_VERSION_CURRENT, name, proc, nullptr, nullptr            \
    }

const Tcl_MethodType kStatementMethods[] = {
    METHOD("Prepare", Method<StatementPrepare>),
    METHOD("Closed", Method<StatementClosed>),
    METHOD("execute", Method<StatementExecute>),
    METHOD("paramtype", Method<StatementParamtype>),
    METHOD("params", Method<StatementParams>),
    METHOD("allrows", (Method<RowsMethod<true, false>>)),
    METHOD("foreach", (Method<RowsMethod<true, true>>)),
};
const Tcl_MethodType kResultSetMethods[] = {
    METHOD("nextlist", Method<ResultSetNext<Shape::List>>),
    METHOD("nextdict", Method<ResultSetNext<Shape::Dict>>),
    METHOD("nextrow", Method<ResultSetNextrow>),
    METHOD("allrows", (Method<RowsMethod<false, false>>)),
    METHOD("foreach", (Method<RowsMethod<false, true>>)),
    METHOD("columns", Method<ResultQuery<result_columns>>),
    METHOD("rowcount", Method<ResultQuery<result_rowcount>>),
};
const Tcl_MethodType kResultSetConstructor =
    METHOD("constructor", Method<ResultSetConstructor>);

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
	Tcl_SetObjResult(interp,
			 Tcl_ObjPrintf(kMsgNotClass, Tcl_GetString(name)));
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
