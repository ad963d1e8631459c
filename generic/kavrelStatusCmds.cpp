/*
 * kavrelStatusCmds.cpp --
 *
 *	Connection status commands: pg_transaction_status,
 *	pg_parameter_status, pg_backend_pid, pg_server_version, and
 *	pg_encrypt_password, which needs no connection.  All of them answer
 *	from libpq's state at once; none sends anything to the server.
 */

#include "kavrelInt.h"

namespace {

const char kUsageParameterStatus[] = "connection parameterName";
const char kUsageEncryptPassword[] = "password username";

const char kMsgEncryptFailed[] = "PQencryptPassword failed";

/* Words for PQTRANS_IDLE .. PQTRANS_INERROR, indexed by the status. */
const char *const transactionWords[] = {"IDLE", "ACTIVE", "INTRANS", "INERROR"};
const char transactionUnknown[] = "UNKNOWN";

/* The start of the commands whose only argument is a connection handle: the
 * libpq connection, or NULL with the error message set. */
PGconn *
lookup_only_connection(PgCmd &cmd)
{
    if (!cmd.args(1, 1, PG_USAGE_CONNECTION) ||
	!cmd.connection(1, PgGuard::None)) {
	return nullptr;
    }
    return cmd.conn;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_transaction_status --
 *
 *	pg_transaction_status connection: IDLE, ACTIVE, INTRANS, INERROR
 *	or UNKNOWN.
 *
 * Results:
 *	A standard Tcl result.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
Pg_transaction_status(ClientData, Tcl_Interp *interp, int objc,
		      Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    PGconn *conn = lookup_only_connection(cmd);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int status = PQtransactionStatus(conn);
    const int known = sizeof(transactionWords) / sizeof(transactionWords[0]);
    const char *word = (status >= 0 && status < known)
			   ? transactionWords[status]
			   : transactionUnknown;
    Tcl_SetResult(interp, const_cast<char *>(word), TCL_STATIC);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_parameter_status --
 *
 *	pg_parameter_status connection parameterName: the value the server
 *	reported for the parameter, or an empty result when it reported
 *	none.
 *
 * Results:
 *	A standard Tcl result.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
Pg_parameter_status(ClientData, Tcl_Interp *interp, int objc,
		    Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(2, 2, kUsageParameterStatus) ||
	!cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    PgText name(objv[2]);
    const char *value = PQparameterStatus(conn, name.c_str());
    if (value != nullptr) {
	Tcl_SetObjResult(interp, PgNewText(value));
    }
    return TCL_OK;
}

namespace {

/* Shared body of the "connection" commands whose answer is one integer that
 * libpq knows. */
int
integer_status(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
	       int (*status)(const PGconn *))
{
    PgCmd cmd(interp, objc, objv);
    PGconn *conn = lookup_only_connection(cmd);
    if (conn == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(status(conn)));
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_backend_pid, Pg_server_version --
 *
 *	pg_backend_pid connection: the process id of the server process.
 *	pg_server_version connection: libpq's integer form of the server
 *	version.
 *
 * Results:
 *	A standard Tcl result.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
Pg_backend_pid(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return integer_status(interp, objc, objv, PQbackendPID);
}

int
Pg_server_version(ClientData, Tcl_Interp *interp, int objc,
		  Tcl_Obj *const objv[])
{
    return integer_status(interp, objc, objv, PQserverVersion);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_encrypt_password --
 *
 *	pg_encrypt_password password username: the password encrypted by
 *	PQencryptPassword, which needs no connection.
 *
 * Results:
 *	A standard Tcl result.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
Pg_encrypt_password(ClientData, Tcl_Interp *interp, int objc,
		    Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(2, 2, kUsageEncryptPassword)) {
	return TCL_ERROR;
    }

    PgText password(objv[1]);
    PgText user(objv[2]);
    PgMemPtr<char> encrypted(PQencryptPassword(password.c_str(), user.c_str()));
    if (!encrypted) {
	return cmd.fail(PgErr::Libpq, kMsgEncryptFailed);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(encrypted.get(), -1));
    return TCL_OK;
}
