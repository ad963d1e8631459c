/*
 * kavrelConnCmds.cpp --
 *
 *	Opening and closing connections: pg_connect, pg_disconnect and
 *	pg_conndefaults.
 */

#include "kavrelInt.h"

#include <cstring>
#include <string>

namespace {

const char kUsageConnect[] =
    "-conninfo conninfoString | -connlist conninfoList | dbName ?options?";
const char kUsagePositional[] =
    "databaseName ?-host hostName? ?-port portNumber? ?-tty pgtty? "
    "?-options pgoptions?";

/* Settings of the positional style, in the order Tcl's message lists them. */
enum PositionalOption { OPT_HOST, OPT_PORT, OPT_TTY, OPT_OPTIONS };
struct PositionalOptionRow {
    const char *name;
};
const PositionalOptionRow positionalOptions[] = {
    {"-host"}, {"-port"}, {"-tty"}, {"-options"}, {nullptr}};

/*
 * Connection options that make libpq open a file or directory named in
 * the option (a password file, certificates and keys, revocation lists, a
 * service in the service file).  A safe interpreter may not name any of
 * them, nor a socket directory as host: libpq would read files on the
 * script's behalf, and whether a connection fails differently for an
 * existing and a missing file would tell the script which files exist.
 * What libpq takes from the process's own environment and defaults is not
 * affected.
 */
const char *const fileOptions[] = {
    "passfile", "sslcert",   "sslkey",	"sslrootcert",
    "sslcrl",	"sslcrldir", "service",
};
const char kMsgSafeOptionPrefix[] = "connection option \"";
const char kMsgSafeOptionSuffix[] = "\" is not allowed in a safe interpreter";
const char kMsgSafeHost[] =
    "connection option \"host\" may not name a socket directory in a safe "
    "interpreter";

/*
 * check_safe_option --
 *
 *	In a safe interpreter, refuses a connection option that names a file
 *	or directory.  An empty value leaves libpq to its defaults and passes.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message naming the keyword.
 */
int
check_safe_option(Tcl_Interp *interp, const char *keyword, const char *value)
{
    if (value == nullptr || value[0] == '\0') {
	return TCL_OK;
    }
    for (const char *name : fileOptions) {
	if (std::strcmp(keyword, name) == 0) {
	    Tcl_ResetResult(interp);
	    Tcl_AppendResult(interp, kMsgSafeOptionPrefix, keyword,
			     kMsgSafeOptionSuffix, nullptr);
	    PgSetErrorCode(interp, PgErr::Safe, Tcl_GetObjResult(interp));
	    return TCL_ERROR;
	}
    }
    if (std::strcmp(keyword, "host") == 0) {
	/* A host list: every element that starts with a slash is a socket
	 * directory. */
	for (const char *p = value; p != nullptr;) {
	    while (*p == ' ') {
		p++;
	    }
	    if (*p == '/') {
		Tcl_SetResult(interp, (char *)kMsgSafeHost, TCL_STATIC);
		PgSetErrorCode(interp, PgErr::Safe, Tcl_GetObjResult(interp));
		return TCL_ERROR;
	    }
	    p = std::strchr(p, ',');
	    if (p != nullptr) {
		p++;
	    }
	}
    }
    return TCL_OK;
}

/*
 * check_safe_conninfo --
 *
 *	check_safe_option for every option of a connection string (keywords
 *	and values, or a URI), parsed by libpq without touching any file.  A
 *	string libpq cannot parse passes: the connection attempt then fails
 *	on the same parse, before any file is read.
 */
int
check_safe_conninfo(Tcl_Interp *interp, const char *conninfo)
{
    char *error = nullptr;
    PgConninfoPtr options(PQconninfoParse(conninfo, &error));
    PgMemPtr<char> errorOwner(error);
    if (!options) {
	return TCL_OK;
    }
    for (PQconninfoOption *o = options.get(); o->keyword != nullptr; o++) {
	if (check_safe_option(interp, o->keyword, o->val) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * is_conninfo_text --
 *	Whether libpq takes a database name as a whole connection string (it
 *	holds an equals sign or starts like a URI).
 */
bool
is_conninfo_text(const char *dbName)
{
    return std::strchr(dbName, '=') != nullptr ||
	   std::strncmp(dbName, "postgresql://", 13) == 0 ||
	   std::strncmp(dbName, "postgres://", 11) == 0;
}

struct PgConnDeleter {
    void operator()(PGconn *conn) const noexcept { PQfinish(conn); }
};
/* A connection not yet handed to its record. */
typedef std::unique_ptr<PGconn, PgConnDeleter> PgConnPtr;

const char kMsgConnectFailed[] = "Connection to database failed\n";
const char kMsgConnectTimeout[] = "timeout expired\n";

/*
 * open_connection --
 *
 *	Opens the connection: with libpq's own wait (block), or, when the
 *	interpreter has a time limit, started without waiting (start) and
 *	completed by a wait that the limit or a cancellation ends, so that a
 *	server that accepts and never answers cannot hold the interpreter
 *	past its limit.
 *
 * Results:
 *	TCL_OK with *connPtr set (PQstatus tells whether it connected), or
 *	TCL_ERROR with Tcl's limit or cancel error, or with libpq's failure
 *	when connect_timeout passed during such a wait.
 */
template <typename Start, typename Block>
int
open_connection(Tcl_Interp *interp, PgConnPtr *connPtr, Start &&start,
		Block &&block)
{
    if (!PgConnectWatched(interp)) {
	connPtr->reset(block());
	return TCL_OK;
    }
    connPtr->reset(start());
    bool timedOut = false;
    if (!PgConnectWait(interp, connPtr->get(), &timedOut)) {
	connPtr->reset();
	return TCL_ERROR;
    }
    if (timedOut) {
	Tcl_SetResult(interp, (char *)kMsgConnectFailed, TCL_STATIC);
	PgAppendText(Tcl_GetObjResult(interp), PQerrorMessage(connPtr->get()));
	Tcl_AppendResult(interp, kMsgConnectTimeout, nullptr);
	PgSetErrorCode(interp, PgErr::Connect, Tcl_GetObjResult(interp));
	connPtr->reset();
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * connect_positional --
 *
 *	The "dbName ?options?" style of pg_connect.
 *
 * Results:
 *	TCL_OK with *connPtr set, or TCL_ERROR with a message.
 */
int
connect_positional(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
		   PgConnPtr *connPtr)
{
    const char *settings[4] = {nullptr, nullptr, nullptr, nullptr};
    std::deque<PgText> texts;
    const char *dbName = texts.emplace_back(objv[1]).c_str();
    int i = 2;
    for (; i + 1 < objc; i += 2) {
	int index;
	if (Tcl_GetIndexFromObjStruct(interp, objv[i], positionalOptions,
				      sizeof(PositionalOptionRow), "switch",
				      TCL_EXACT, &index) != TCL_OK) {
	    return TCL_ERROR;
	}
	settings[index] = texts.emplace_back(objv[i + 1]).c_str();
    }
    if (i < objc) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsagePositional);
	return TCL_ERROR;
    }
    if (Tcl_IsSafe(interp) &&
	((is_conninfo_text(dbName) &&
	  check_safe_conninfo(interp, dbName) != TCL_OK) ||
	 check_safe_option(interp, "host", settings[OPT_HOST]) != TCL_OK)) {
	return TCL_ERROR;
    }
    /* The same connection as keyword/value pairs: the database name
     * first, so that the settings given override what it holds when it
     * is a connection string, as with PQsetdbLogin. */
    const char *keywords[] = {"dbname", "host", "port", "options", nullptr};
    const char *values[] = {dbName, settings[OPT_HOST], settings[OPT_PORT],
			    settings[OPT_OPTIONS], nullptr};
    return open_connection(
	interp, connPtr,
	[&] { return PQconnectStartParams(keywords, values, 1); },
	[&] {
	    return PQsetdbLogin(settings[OPT_HOST], settings[OPT_PORT],
				settings[OPT_OPTIONS], settings[OPT_TTY],
				dbName, nullptr, nullptr);
	});
}

/*
 * connect_list --
 *
 *	The "-connlist conninfoList" style: keyword/value pairs.
 */
int
connect_list(Tcl_Interp *interp, Tcl_Obj *list, PgConnPtr *connPtr)
{
    KavrelSize length;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, list, &length, &elems) != TCL_OK) {
	return TCL_ERROR;
    }
    if (length % 2 != 0) {
	Tcl_SetResult(
	    interp, (char *)"conninfoList must have an even number of elements",
	    TCL_STATIC);
	PgSetErrorCode(interp, PgErr::Usage, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }
    KavrelSize n = length / 2;
    std::vector<const char *> keywords(n + 1, nullptr);
    std::vector<const char *> values(n + 1, nullptr);
    std::deque<PgText> texts;
    bool safe = Tcl_IsSafe(interp);
    for (KavrelSize i = 0; i < n; i++) {
	keywords[i] = texts.emplace_back(elems[2 * i]).c_str();
	values[i] = texts.emplace_back(elems[2 * i + 1]).c_str();
	if (safe &&
	    check_safe_option(interp, keywords[i], values[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    /* 0: a dbname value is a database name, never a connection string. */
    return open_connection(
	interp, connPtr,
	[&] { return PQconnectStartParams(keywords.data(), values.data(), 0); },
	[&] { return PQconnectdbParams(keywords.data(), values.data(), 0); });
}

} // namespace

/*
 * Pg_connect --
 *
 *	pg_connect -conninfo conninfoString | -connlist conninfoList |
 *		   dbName ?options?
 *
 * Results:
 *	The new connection handle.
 *
 * Side effects:
 *	Opens a connection and registers its channel in the interpreter.
 */
KAVREL_CMD(Pg_connect)
{
    (void)clientData;
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageConnect);
	return TCL_ERROR;
    }

    PgConnPtr conn;
    const char *style = Tcl_GetString(objv[1]);
    if (std::strcmp(style, "-conninfo") == 0) {
	if (objc != 3) {
	    Tcl_WrongNumArgs(interp, 2, objv, "conninfoString");
	    return TCL_ERROR;
	}
	PgText conninfo(objv[2]);
	if (Tcl_IsSafe(interp) &&
	    check_safe_conninfo(interp, conninfo.c_str()) != TCL_OK) {
	    return TCL_ERROR;
	}
	if (open_connection(
		interp, &conn, [&] { return PQconnectStart(conninfo.c_str()); },
		[&] { return PQconnectdb(conninfo.c_str()); }) != TCL_OK) {
	    return TCL_ERROR;
	}
    } else if (std::strcmp(style, "-connlist") == 0) {
	if (objc != 3) {
	    Tcl_WrongNumArgs(interp, 2, objv, "conninfoList");
	    return TCL_ERROR;
	}
	if (connect_list(interp, objv[2], &conn) != TCL_OK) {
	    return TCL_ERROR;
	}
    } else if (style[0] == '-') {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageConnect);
	return TCL_ERROR;
    } else if (connect_positional(interp, objc, objv, &conn) != TCL_OK) {
	return TCL_ERROR;
    }

    if (PQstatus(conn.get()) != CONNECTION_OK) {
	Tcl_AppendResult(interp, kMsgConnectFailed, nullptr);
	PgAppendText(Tcl_GetObjResult(interp), PQerrorMessage(conn.get()));
	PgSetErrorCode(interp, PgErr::Connect, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }

    PGconn *established = conn.release();
    PgSetConnectionId(interp, established);

    if (PQsetClientEncoding(established, "UTF8") != 0) {
	std::string message = PQerrorMessage(established);
	Tcl_Channel chan =
	    Tcl_GetChannel(interp, Tcl_GetStringResult(interp), nullptr);
	if (chan != nullptr) {
	    Tcl_UnregisterChannel(interp, chan);
	}
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "Unable to set client encoding\n", nullptr);
	PgAppendText(Tcl_GetObjResult(interp), message.c_str());
	PgSetErrorCode(interp, PgErr::Connect, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * Pg_disconnect --
 *
 *	pg_disconnect connection
 *
 * Results:
 *	Empty, or Tcl's message when closing the channel reports an error.
 *
 * Side effects:
 *	Withdraws the handle from the interpreter; its last registration
 *	closes the connection.
 */
KAVREL_CMD(Pg_disconnect)
{
    (void)clientData;
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "connection");
	return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[1]);
    Tcl_Channel chan = Tcl_GetChannel(interp, name, nullptr);
    if (chan == nullptr) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, name, " is not a valid connection", nullptr);
	PgSetErrorCode(interp, PgErr::HandleConnection, objv[1]);
	return TCL_ERROR;
    }
    if (PgGetConnectionId(interp, name, nullptr) == nullptr) {
	PgSetErrorCode(interp, PgErr::HandleConnection, objv[1]);
	return TCL_ERROR;
    }
    return Tcl_UnregisterChannel(interp, chan);
}

/*
 * Pg_conndefaults --
 *
 *	pg_conndefaults
 *
 * Results:
 *	One list {keyword label dispchar dispsize default} per libpq option.
 *	The default of a secret option (display character "*", the password)
 *	is reported empty, so a password from the environment is never shown.
 */
KAVREL_CMD(Pg_conndefaults)
{
    (void)clientData;
    PgConninfoPtr options(PQconndefaults());
    if (objc != 1) {
	Tcl_WrongNumArgs(interp, 1, objv, "");
	return TCL_ERROR;
    }
    if (!options) {
	return TCL_OK;
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (PQconninfoOption *option = options.get(); option->keyword != nullptr;
	 option++) {
	bool secret = option->dispchar != nullptr && option->dispchar[0] == '*';
	const char *value =
	    (option->val == nullptr || secret) ? "" : option->val;
	Tcl_Obj *fields[5] = {
	    Tcl_NewStringObj(option->keyword, -1),
	    Tcl_NewStringObj(option->label ? option->label : "", -1),
	    Tcl_NewStringObj(option->dispchar ? option->dispchar : "", -1),
	    Tcl_NewIntObj(option->dispsize),
	    PgNewText(value),
	};
	Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(5, fields));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
