/*
 * kavrelConnCmds.cpp --
 *
 *	Opening and closing connections: pg_connect, pg_disconnect and
 *	pg_conndefaults.
 */

#include "kavrelInt.h"

#include <cstring>
#include <string>

static const char kUsageConnect[] =
    "-conninfo conninfoString | -connlist conninfoList | dbName ?options?";
static const char kUsagePositional[] =
    "databaseName ?-host hostName? ?-port portNumber? ?-tty pgtty? "
    "?-options pgoptions?";

/* Settings of the positional style, in the order Tcl's message lists them. */
enum PositionalOption { OPT_HOST, OPT_PORT, OPT_TTY, OPT_OPTIONS };
struct PositionalOptionRow {
    const char *name;
};
static const PositionalOptionRow positionalOptions[] = {
    {"-host"}, {"-port"}, {"-tty"}, {"-options"}, {nullptr}};

struct PgConnDeleter {
    void operator()(PGconn *conn) const noexcept { PQfinish(conn); }
};
/* A connection not yet handed to its record. */
typedef std::unique_ptr<PGconn, PgConnDeleter> PgConnPtr;

/*
 * ConnectPositional --
 *
 *	The "dbName ?options?" style of pg_connect.
 *
 * Results:
 *	TCL_OK with *connPtr set, or TCL_ERROR with a message.
 */
static int
ConnectPositional(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
		  PgConnPtr *connPtr)
{
    const char *settings[4] = {nullptr, nullptr, nullptr, nullptr};
    const char *dbName = Tcl_GetString(objv[1]);
    int i = 2;
    for (; i + 1 < objc; i += 2) {
	int index;
	if (Tcl_GetIndexFromObjStruct(interp, objv[i], positionalOptions,
				      sizeof(PositionalOptionRow), "switch",
				      TCL_EXACT, &index) != TCL_OK) {
	    return TCL_ERROR;
	}
	settings[index] = Tcl_GetString(objv[i + 1]);
    }
    if (i < objc) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsagePositional);
	return TCL_ERROR;
    }
    connPtr->reset(PQsetdbLogin(settings[OPT_HOST], settings[OPT_PORT],
				settings[OPT_OPTIONS], settings[OPT_TTY],
				dbName, nullptr, nullptr));
    return TCL_OK;
}

/*
 * ConnectList --
 *
 *	The "-connlist conninfoList" style: keyword/value pairs.
 */
static int
ConnectList(Tcl_Interp *interp, Tcl_Obj *list, PgConnPtr *connPtr)
{
    KavrelSize length;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, list, &length, &elems) != TCL_OK) {
	return TCL_ERROR;
    }
    if (length % 2 != 0) {
	Tcl_SetResult(interp,
		      (char *)"conninfoList must have an even number of elements",
		      TCL_STATIC);
	return TCL_ERROR;
    }
    KavrelSize n = length / 2;
    std::vector<const char *> keywords(n + 1, nullptr);
    std::vector<const char *> values(n + 1, nullptr);
    for (KavrelSize i = 0; i < n; i++) {
	keywords[i] = Tcl_GetString(elems[2 * i]);
	values[i] = Tcl_GetString(elems[2 * i + 1]);
    }
    /* 0: a dbname value is a database name, never a connection string. */
    connPtr->reset(PQconnectdbParams(keywords.data(), values.data(), 0));
    return TCL_OK;
}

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
	conn.reset(PQconnectdb(Tcl_GetString(objv[2])));
    } else if (std::strcmp(style, "-connlist") == 0) {
	if (objc != 3) {
	    Tcl_WrongNumArgs(interp, 2, objv, "conninfoList");
	    return TCL_ERROR;
	}
	if (ConnectList(interp, objv[2], &conn) != TCL_OK) {
	    return TCL_ERROR;
	}
    } else if (style[0] == '-') {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageConnect);
	return TCL_ERROR;
    } else if (ConnectPositional(interp, objc, objv, &conn) != TCL_OK) {
	return TCL_ERROR;
    }

    if (PQstatus(conn.get()) != CONNECTION_OK) {
	Tcl_AppendResult(interp, "Connection to database failed\n",
			 PQerrorMessage(conn.get()), nullptr);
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
	Tcl_AppendResult(interp, "Unable to set client encoding\n",
			 message.c_str(), nullptr);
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
	return TCL_ERROR;
    }
    if (PgGetConnectionId(interp, name, nullptr) == nullptr) {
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
	    Tcl_NewStringObj(value, -1),
	};
	Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(5, fields));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
