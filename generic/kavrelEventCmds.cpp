/*
 * kavrelEventCmds.cpp --
 *
 *	pg_listen and pg_on_connection_loss: the commands that bind scripts
 *	to a connection's notifications and to its loss.  The scripts live in
 *	the calling interpreter's binding on the connection and run from the
 *	event loop (kavrelNotify.cpp).
 */

#include "kavrelInt.h"

#include <cctype>
#include <cstring>

namespace {

const char kUsageListen[] = "?options? connection relname ?callback?";
const char kUsageConnLoss[] = "connection ?callback?";
/* The one option of pg_listen, recognised only first and spelled so. */
const char kPidOption[] = "-pid";
const char kMsgNotListening[] = "not listening on ";
const char kListen[] = "LISTEN";
const char kUnlisten[] = "UNLISTEN";

/*
 * DString --
 *	A Tcl_DString owned by one scope.
 */
class DString {
public:
    DString() noexcept { Tcl_DStringInit(&ds_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    ~DString() { Tcl_DStringFree(&ds_); }
    Tcl_DString *get() noexcept { return &ds_; }
    const char *value() noexcept { return Tcl_DStringValue(&ds_); }

private:
    Tcl_DString ds_;
};

/* Stores in *key the name in which the server reports notifications for the
 * relname a script gives: a name in double quotes loses its first and its
 * last character, any other name is folded to lower case byte by byte. */
void
listen_key(const char *relname, DString *key)
{
    int len = static_cast<int>(std::strlen(relname));
    if (relname[0] == '"') {
	if (len >= 2) {
	    Tcl_DStringAppend(key->get(), relname + 1, len - 2);
	}
	return;
    }
    Tcl_DStringAppend(key->get(), relname, len);
    char *p = Tcl_DStringValue(key->get());
    for (int i = 0; i < len; i++) {
	p[i] =
	    static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
    }
}

/* Stores in *sql "LISTEN" or "UNLISTEN" followed by the key as a quoted SQL
 * identifier (inner double quotes doubled), so that no name can change what
 * the statement does. */
void
listen_statement(const char *verb, const char *key, DString *sql)
{
    Tcl_DStringAppend(sql->get(), verb, -1);
    Tcl_DStringAppend(sql->get(), " \"", 2);
    for (const char *p = key; *p != '\0'; p++) {
	if (*p == '"') {
	    Tcl_DStringAppend(sql->get(), "\"", 1);
	}
	Tcl_DStringAppend(sql->get(), p, 1);
    }
    Tcl_DStringAppend(sql->get(), "\"", 1);
}

/*
 *----------------------------------------------------------------------
 *
 * send_listen_statement --
 *
 *	Runs LISTEN or UNLISTEN for a key and queues the notifications that
 *	arrived meanwhile.
 *
 * Results:
 *	true when the server accepted the statement; false with the
 *	connection's error message as the result, with Tcl's error when the
 *	interpreter's limit or a cancellation stopped the wait, or with the
 *	closed-during-call failure (cmd.conn is then NULL and the caller must
 *	leave the record alone).
 *
 * Side effects:
 *	Queues the notifications that arrived; a notice command run
 *	meanwhile may close the connection.
 *
 *----------------------------------------------------------------------
 */

bool
send_listen_statement(PgCmd &cmd, const char *verb, const char *key)
{
    DString sql;
    listen_statement(verb, key, &sql);
    PgResultPtr res;
    PgServerWait wait(cmd.interp, cmd.connid);
    if (!cmd.call([&] {
	    res.reset(wait.exec(
		[&](PGconn *conn) { return PQsendQuery(conn, sql.value()); }));
	})) {
	return false;
    }
    if (wait.stopped()) {
	return false;
    }
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK) {
	return true;
    }
    cmd.failResult(res.get(), PgNewText(PQerrorMessage(cmd.conn)));
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * listen_add --
 *
 *	Adds or replaces the caller's listen script for a key and sends
 *	LISTEN when no interpreter listened on it yet.
 *
 * Results:
 *	A standard Tcl result, empty on success.
 *
 * Side effects:
 *	Registers the script; on a failed LISTEN takes the registration
 *	back.
 *
 *----------------------------------------------------------------------
 */

int
listen_add(PgCmd &cmd, const char *key, const char *script, bool usePid)
{
    PgConnectionId *connid = cmd.connid;
    bool listened = PgAnyoneListens(connid, key);
    void *entry = PgAddListener(cmd.interp, connid, key, script, usePid);
    if (listened) {
	return cmd.ok();
    }
    Preserved keep(connid);
    if (send_listen_statement(cmd, kListen, key)) {
	return cmd.ok();
    }
    /* Take back the registration, unless a script run meanwhile (a
     * notice command) has replaced it already or closed the connection. */
    PgTakeBackListener(cmd.interp, connid, key, entry);
    return TCL_ERROR;
}

/* Removes the caller's listen script for a key and sends UNLISTEN when no
 * interpreter listens on it any more. */
int
listen_remove(PgCmd &cmd, const char *key, const char *relname)
{
    PgConnectionId *connid = cmd.connid;
    if (!PgRemoveListener(cmd.interp, connid, key)) {
	Tcl_AppendResult(cmd.interp, kMsgNotListening, relname, nullptr);
	PgSetErrorCode(cmd.interp, PgErr::Usage, Tcl_GetObjResult(cmd.interp));
	return TCL_ERROR;
    }
    if (PgAnyoneListens(connid, key)) {
	return cmd.ok();
    }
    Preserved keep(connid);
    return send_listen_statement(cmd, kUnlisten, key) ? cmd.ok() : TCL_ERROR;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_listen --
 *
 *	pg_listen ?-pid? connection relname ?callback?
 *	Binds a script to a notification name, or removes the binding.
 *
 * Results:
 *	A standard Tcl result, empty on success.
 *
 * Side effects:
 *	The connection's socket is watched; LISTEN is sent when the first
 *	interpreter starts listening on the name and UNLISTEN when the last
 *	one stops.
 *
 *----------------------------------------------------------------------
 */

int
Pg_listen(ClientData clientData, Tcl_Interp *interp, int objc,
	  Tcl_Obj *const objv[])
{
    (void)clientData;
    int first = 1;
    bool usePid = false;
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), kPidOption) == 0) {
	usePid = true;
	first = 2;
    }
    int rest = objc - first;
    if (rest != 2 && rest != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, kUsageListen);
	return TCL_ERROR;
    }

    PgCmd cmd(interp, objc, objv);
    if (!cmd.connection(first, PgGuard::Query)) {
	return TCL_ERROR;
    }

    const char *relname = Tcl_GetString(objv[first + 1]);
    DString name;
    listen_key(relname, &name);
    /* Kept in libpq's form, in which the server reports the name. */
    PgText key(name.value());

    if (rest == 3) {
	return listen_add(cmd, key.c_str(), Tcl_GetString(objv[first + 2]),
			  usePid);
    }
    return listen_remove(cmd, key.c_str(), relname);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_on_connection_loss --
 *
 *	pg_on_connection_loss connection ?callback?
 *	Sets the calling interpreter's connection-loss script, or removes it
 *	when no callback is given.
 *
 * Results:
 *	A standard Tcl result, always empty on success.
 *
 * Side effects:
 *	Setting a script starts watching the connection's socket.
 *
 *----------------------------------------------------------------------
 */

int
Pg_on_connection_loss(ClientData clientData, Tcl_Interp *interp, int objc,
		      Tcl_Obj *const objv[])
{
    (void)clientData;
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 2, kUsageConnLoss) || !cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    PgSetLossScript(interp, cmd.connid,
		    objc == 3 ? Tcl_GetString(objv[2]) : nullptr);
    return cmd.ok();
}
