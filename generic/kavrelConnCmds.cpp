/*
 * kavrelConnCmds.cpp --
 *
 *	Opening and closing connections: pg_connect, pg_disconnect and
 *	pg_conndefaults.
 */

#include "kavrelInt.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kUsageConnect[] =
    "-conninfo conninfoString | -connlist conninfoList | dbName ?options?";
const char kUsageConninfo[] = "conninfoString";
const char kUsageConnlist[] = "conninfoList";
const char kUsageNone[] = "";
const char kUsagePositional[] =
    "databaseName ?-host hostName? ?-port portNumber? ?-tty pgtty? "
    "?-options pgoptions?";

/* Settings of the positional style, in the order Tcl's message lists them. */
enum PositionalOption {
    OPT_HOST,
    OPT_PORT,
    OPT_TTY,
    OPT_OPTIONS,
    OPT_USER,
    OPT_PASSWORD,
    OPT_COUNT
};
struct PositionalOptionRow {
    const char *name;
};
const PositionalOptionRow positionalOptions[] = {
    {"-host"}, {"-port"},     {"-tty"}, {"-options"},
    {"-user"}, {"-password"}, {nullptr}};

/*
 * The connection keywords a safe interpreter may set: those that name no
 * file or directory of this machine (libpq would read it on the script's
 * behalf, and whether a connection fails differently for an existing and
 * a missing file would tell the script which files exist).  Anything else
 * is refused, so that a keyword a newer libpq adds (a key log file, a
 * service file) stays out until it is known to be harmless.  "host" is
 * checked further: a socket directory is a directory.
 */
const char *const safeKeywords[] = {
    "user",
    "password",
    "channel_binding",
    "connect_timeout",
    "dbname",
    "host",
    "hostaddr",
    "port",
    "client_encoding",
    "options",
    "application_name",
    "fallback_application_name",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "sslmode",
    "sslcompression",
    "sslpassword",
    "sslsni",
    "requirepeer",
    "ssl_min_protocol_version",
    "ssl_max_protocol_version",
    "gssencmode",
    "krbsrvname",
    "gsslib",
    "replication",
    "target_session_attrs",
    /* Keywords of later libpq releases that name no file either. */
    "require_auth",
    "sslcertmode",
    "load_balance_hosts",
    "sslnegotiation",
    "min_protocol_version",
    "max_protocol_version",
};
const char kMsgSafeOptionPrefix[] = "connection option \"";
const char kMsgSafeOptionSuffix[] = "\" is not allowed in a safe interpreter";
const char kMsgSafeHost[] =
    "connection option \"host\" may not name a socket directory in a safe "
    "interpreter";

/*
 * Without these, libpq would fill a password that a safe script did not
 * give from the process's PGPASSWORD, its password file (looked up by
 * whatever host name the script gives, while hostaddr may lead elsewhere)
 * or the service its PGSERVICE names, and send it to whatever server the
 * script names.  An empty password in a connection string counts as
 * given, so libpq takes none from the environment or a service; the
 * script's own password, given later, replaces it.  A password file that
 * cannot exist (a path below a device) leaves libpq nothing to look up,
 * without the warning an unreadable one would print; it comes last, so
 * that nothing the script gives replaces it.
 */
const char kSafeNoPassword[] = "password=''";
const char kSafeNoPasswordFile[] = "/dev/null/no-password-file";

/*
 *----------------------------------------------------------------------
 *
 * check_safe_option --
 *
 *	In a safe interpreter, refuses a connection option that is not known
 *	to name no file, and a host that names a socket directory.  An empty
 *	value leaves libpq to its defaults and passes.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message naming the keyword.
 *
 * Side effects:
 *	Sets the message and the error code on a refusal.
 *
 *----------------------------------------------------------------------
 */

int
check_safe_option(Tcl_Interp *interp, const char *keyword, const char *value)
{
    if (value == nullptr || value[0] == '\0') {
	return TCL_OK;
    }
    bool known = false;
    for (const char *name : safeKeywords) {
	if (std::strcmp(keyword, name) == 0) {
	    known = true;
	    break;
	}
    }
    if (!known) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, kMsgSafeOptionPrefix, keyword,
			 kMsgSafeOptionSuffix, nullptr);
	PgSetErrorCode(interp, PgErr::Safe, Tcl_GetObjResult(interp));
	return TCL_ERROR;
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
 * SafeSettings --
 *
 *	The settings of a connection opened from a safe interpreter, in any
 *	style, each checked by check_safe_option, for one PQconnectdbParams
 *	call: first a connection string (expanded as the first dbname) that
 *	holds the empty password and the options of the script's connection
 *	string, if any, exactly as libpq parsed them, empty values included;
 *	then the settings given one by one (the list style, the options of
 *	the positional style), which replace those and whose empty values
 *	libpq skips, as those styles do; last the password file.
 */
class SafeSettings {
public:
    /* How a connection string fared. */
    enum Outcome { ADDED, REFUSED, UNPARSABLE };

    SafeSettings()
	: conninfo_(kSafeNoPassword), keywords_{"dbname"}, values_{nullptr}
    {}

    int add(Tcl_Interp *interp, const char *keyword, const char *value)
    {
	if (check_safe_option(interp, keyword, value) != TCL_OK) {
	    return TCL_ERROR;
	}
	keywords_.push_back(keyword);
	values_.push_back(value);
	return TCL_OK;
    }

    /*
     * The options of a connection string (keywords and values, or a URI),
     * parsed by libpq without touching any file.  A string libpq cannot
     * parse is left to the caller's own libpq call, which fails on the
     * same parse before it reads anything.
     */
    Outcome addConninfo(Tcl_Interp *interp, const char *conninfo)
    {
	char *error = nullptr;
	PgConninfoPtr options(PQconninfoParse(conninfo, &error));
	PgMemPtr<char> errorOwner(error);
	if (!options) {
	    return UNPARSABLE;
	}
	for (PQconninfoOption *o = options.get(); o->keyword != nullptr; o++) {
	    if (o->val == nullptr) {
		continue;
	    }
	    if (check_safe_option(interp, o->keyword, o->val) != TCL_OK) {
		return REFUSED;
	    }
	    conninfo_ += ' ';
	    conninfo_ += o->keyword;
	    conninfo_ += "='";
	    for (const char *c = o->val; *c != '\0'; c++) {
		if (*c == '\'' || *c == '\\') {
		    conninfo_ += '\\';
		}
		conninfo_ += *c;
	    }
	    conninfo_ += '\'';
	}
	return ADDED;
    }

    /* The settings completed with the empty password file, as the
     * keyword and value arrays of PQconnectdbParams, whose expand_dbname
     * must be 1: the first dbname is the connection string; every later
     * one is a database name. */
    void complete()
    {
	values_[0] = conninfo_.c_str();
	keywords_.push_back("passfile");
	values_.push_back(kSafeNoPasswordFile);
	keywords_.push_back(nullptr);
	values_.push_back(nullptr);
    }
    const char *const *keywords() const { return keywords_.data(); }
    const char *const *values() const { return values_.data(); }

private:
    std::string conninfo_;
    std::vector<const char *> keywords_;
    std::vector<const char *> values_;
};

/* Whether libpq takes a database name as a whole connection string (it holds
 * an equals sign or starts like a URI). */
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
const char kMsgOddConnlist[] =
    "conninfoList must have an even number of elements";
const char kMsgClientEncoding[] = "Unable to set client encoding\n";
const char kMsgNotConnection[] = " is not a valid connection";

/*
 *----------------------------------------------------------------------
 *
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
 *
 * Side effects:
 *	Opens a connection; one whose wait was stopped or ran out of time
 *	is closed again.
 *
 *----------------------------------------------------------------------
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

/* Opens the connection of a safe interpreter from its checked settings. */
int
connect_safe(Tcl_Interp *interp, SafeSettings &safe, PgConnPtr *connPtr)
{
    safe.complete();
    return open_connection(
	interp, connPtr,
	[&] { return PQconnectStartParams(safe.keywords(), safe.values(), 1); },
	[&] { return PQconnectdbParams(safe.keywords(), safe.values(), 1); });
}

/*
 *----------------------------------------------------------------------
 *
 * connect_positional --
 *
 *	The "dbName ?options?" style of pg_connect.
 *
 * Results:
 *	TCL_OK with *connPtr set, or TCL_ERROR with a message.
 *
 * Side effects:
 *	Opens a connection (see open_connection).
 *
 *----------------------------------------------------------------------
 */

int
connect_positional(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
		   PgConnPtr *connPtr)
{
    const char *settings[OPT_COUNT] = {};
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
    if (Tcl_IsSafe(interp)) {
	/* The same settings PQsetdbLogin would apply, in its order: the
	 * database name (or connection string), then the options that are
	 * given.  libpq ignores the tty. */
	SafeSettings safe;
	SafeSettings::Outcome outcome =
	    is_conninfo_text(dbName) ? safe.addConninfo(interp, dbName)
	    : safe.add(interp, "dbname", dbName) == TCL_OK
		? SafeSettings::ADDED
		: SafeSettings::REFUSED;
	if (outcome == SafeSettings::REFUSED) {
	    return TCL_ERROR;
	}
	static const struct {
	    PositionalOption option;
	    const char *keyword;
	} keywordOf[] = {{OPT_HOST, "host"},
			 {OPT_PORT, "port"},
			 {OPT_OPTIONS, "options"},
			 {OPT_USER, "user"},
			 {OPT_PASSWORD, "password"}};
	for (const auto &row : keywordOf) {
	    if (safe.add(interp, row.keyword, settings[row.option]) != TCL_OK) {
		return TCL_ERROR;
	    }
	}
	if (outcome == SafeSettings::ADDED) {
	    return connect_safe(interp, safe, connPtr);
	}
    }
    /* The same connection as keyword/value pairs: the database name
     * first, so that the settings given override what it holds when it
     * is a connection string, as with PQsetdbLogin. */
    const char *keywords[] = {"dbname", "host",	    "port", "options",
			      "user",	"password", nullptr};
    const char *values[] = {dbName,
			    settings[OPT_HOST],
			    settings[OPT_PORT],
			    settings[OPT_OPTIONS],
			    settings[OPT_USER],
			    settings[OPT_PASSWORD],
			    nullptr};
    return open_connection(
	interp, connPtr,
	[&] { return PQconnectStartParams(keywords, values, 1); },
	[&] {
	    return PQsetdbLogin(settings[OPT_HOST], settings[OPT_PORT],
				settings[OPT_OPTIONS], settings[OPT_TTY],
				dbName, settings[OPT_USER],
				settings[OPT_PASSWORD]);
	});
}

/*
 *----------------------------------------------------------------------
 *
 * connect_list --
 *
 *	The "-connlist conninfoList" style: keyword/value pairs.
 *
 * Results:
 *	TCL_OK with *connPtr set (PQstatus tells whether it connected), or
 *	TCL_ERROR with a message.
 *
 * Side effects:
 *	Opens a connection (see open_connection).
 *
 *----------------------------------------------------------------------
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
	Tcl_SetResult(interp, (char *)kMsgOddConnlist, TCL_STATIC);
	PgSetErrorCode(interp, PgErr::Usage, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }
    KavrelSize n = length / 2;
    std::vector<const char *> keywords(n + 1, nullptr);
    std::vector<const char *> values(n + 1, nullptr);
    std::deque<PgText> texts;
    for (KavrelSize i = 0; i < n; i++) {
	keywords[i] = texts.emplace_back(elems[2 * i]).c_str();
	values[i] = texts.emplace_back(elems[2 * i + 1]).c_str();
    }
    if (Tcl_IsSafe(interp)) {
	SafeSettings safe;
	for (KavrelSize i = 0; i < n; i++) {
	    if (safe.add(interp, keywords[i], values[i]) != TCL_OK) {
		return TCL_ERROR;
	    }
	}
	return connect_safe(interp, safe, connPtr);
    }
    /* 0: a dbname value is a database name, never a connection string. */
    return open_connection(
	interp, connPtr,
	[&] { return PQconnectStartParams(keywords.data(), values.data(), 0); },
	[&] { return PQconnectdbParams(keywords.data(), values.data(), 0); });
}

/*
 *----------------------------------------------------------------------
 *
 * connect_conninfo --
 *
 *	The "-conninfo conninfoString" style.
 *
 * Results:
 *	TCL_OK with *connPtr set (PQstatus tells whether it connected), or
 *	TCL_ERROR with a message.
 *
 * Side effects:
 *	Opens a connection (see open_connection).
 *
 *----------------------------------------------------------------------
 */

int
connect_conninfo(Tcl_Interp *interp, Tcl_Obj *conninfoObj, PgConnPtr *connPtr)
{
    PgText conninfo(conninfoObj);
    if (Tcl_IsSafe(interp)) {
	SafeSettings safe;
	switch (safe.addConninfo(interp, conninfo.c_str())) {
	case SafeSettings::REFUSED:
	    return TCL_ERROR;
	case SafeSettings::ADDED:
	    return connect_safe(interp, safe, connPtr);
	case SafeSettings::UNPARSABLE:
	    break;
	}
    }
    return open_connection(
	interp, connPtr, [&] { return PQconnectStart(conninfo.c_str()); },
	[&] { return PQconnectdb(conninfo.c_str()); });
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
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
 *
 *----------------------------------------------------------------------
 */

int
Pg_connect(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageConnect);
	return TCL_ERROR;
    }

    PgConnPtr conn;
    const char *style = Tcl_GetString(objv[1]);
    if (std::strcmp(style, "-conninfo") == 0) {
	if (objc != 3) {
	    Tcl_WrongNumArgs(interp, 2, objv, kUsageConninfo);
	    return TCL_ERROR;
	}
	if (connect_conninfo(interp, objv[2], &conn) != TCL_OK) {
	    return TCL_ERROR;
	}
    } else if (std::strcmp(style, "-connlist") == 0) {
	if (objc != 3) {
	    Tcl_WrongNumArgs(interp, 2, objv, kUsageConnlist);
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
	Tcl_AppendResult(interp, kMsgClientEncoding, nullptr);
	PgAppendText(Tcl_GetObjResult(interp), message.c_str());
	PgSetErrorCode(interp, PgErr::Connect, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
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
 *
 *----------------------------------------------------------------------
 */

int
Pg_disconnect(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, PG_USAGE_CONNECTION);
	return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[1]);
    Tcl_Channel chan = Tcl_GetChannel(interp, name, nullptr);
    if (chan == nullptr) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, name, kMsgNotConnection, nullptr);
	PgSetErrorCode(interp, PgErr::HandleConnection, objv[1]);
	return TCL_ERROR;
    }
    if (!PgIsConnectionHandle(interp, name)) {
	PgSetErrorCode(interp, PgErr::HandleConnection, objv[1]);
	return TCL_ERROR;
    }
    return Tcl_UnregisterChannel(interp, chan);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_conndefaults --
 *
 *	pg_conndefaults
 *
 * Results:
 *	One list {keyword label dispchar dispsize default} per libpq option.
 *	The default of a secret option (display character "*", the password)
 *	is reported empty, so a password from the environment is never shown.
 *	A safe interpreter sees only libpq's compiled-in defaults: what libpq
 *	takes from the process's environment (PG* variables, a service), and
 *	the user name it takes from the process, are the process's own, as
 *	Safe Tcl keeps the environment and the user from safe scripts.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

int
Pg_conndefaults(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConninfoPtr options(PQconndefaults());
    if (objc != 1) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageNone);
	return TCL_ERROR;
    }
    if (!options) {
	return TCL_OK;
    }
    bool safe = Tcl_IsSafe(interp);
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (PQconninfoOption *option = options.get(); option->keyword != nullptr;
	 option++) {
	bool secret = option->dispchar != nullptr && option->dispchar[0] == '*';
	const char *value = safe ? option->compiled : option->val;
	if (value == nullptr || secret) {
	    value = "";
	}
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
