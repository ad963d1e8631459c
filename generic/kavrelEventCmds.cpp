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

static const char kListenUsage[] = "?options? connection relname ?callback?";
static const char kConnLossUsage[] = "connection ?callback?";
/* The one option of pg_listen, recognised only first and spelled so. */
static const char kPidOption[] = "-pid";
static const char kNotListening[] = "not listening on ";

/*
 * CopyText --
 *	A copy of a C string, from the records' allocator.
 */
static char *
CopyText(const char *text)
{
    size_t len = std::strlen(text);
    char *copy = static_cast<char *>(KavrelAlloc(len + 1));
    std::memcpy(copy, text, len + 1);
    return copy;
}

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

/*
 * ListenKey --
 *
 *	Stores in *key the name in which the server reports notifications
 *	for the relname a script gives: a name in double quotes loses its
 *	first and its last character, any other name is folded to lower case
 *	byte by byte.
 *
 * Results:
 *	None.
 */
static void
ListenKey(const char *relname, DString *key)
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
	p[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
    }
}

/*
 * ListenStatement --
 *
 *	Stores in *sql "LISTEN" or "UNLISTEN" followed by the key as a quoted
 *	SQL identifier (inner double quotes doubled), so that no name can
 *	change what the statement does.
 *
 * Results:
 *	None.
 */
static void
ListenStatement(const char *verb, const char *key, DString *sql)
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
 * AnyoneListens --
 *	Whether a binding with a live interpreter has an entry for the key.
 */
static bool
AnyoneListens(PgConnectionId *connid, const char *key)
{
    for (PgNotifyBinding *b = connid->notifyBindings; b != nullptr;
	 b = b->next) {
	if (b->interp != nullptr &&
	    Tcl_FindHashEntry(&b->listenTable, key) != nullptr) {
	    return true;
	}
    }
    return false;
}

/*
 * SendListenStatement --
 *
 *	Runs LISTEN or UNLISTEN for a key and queues the notifications that
 *	arrived meanwhile.
 *
 * Results:
 *	1 when the server accepted the statement; 0 with the connection's
 *	error message as the result; -1 with PG_MSG_CLOSED_DURING_CALL when
 *	the connection was closed while libpq worked (the caller must then
 *	leave the record alone).
 */
static int
SendListenStatement(Tcl_Interp *interp, PgConnectionId *connid,
		    const char *verb, const char *key)
{
    DString sql;
    ListenStatement(verb, key, &sql);
    PgLibpqCall call(connid);
    PgResultPtr res(PQexec(connid->conn, sql.value()));
    if (!PgTransferAfterCall(connid, call)) {
	Tcl_SetResult(interp, (char *)PG_MSG_CLOSED_DURING_CALL, TCL_STATIC);
	return -1;
    }
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK) {
	return 1;
    }
    Tcl_SetObjResult(interp,
		     Tcl_NewStringObj(PQerrorMessage(connid->conn), -1));
    return 0;
}

/*
 * ListenAdd --
 *	Adds or replaces the caller's listen script for a key and sends
 *	LISTEN when no interpreter listened on it yet.
 */
static int
ListenAdd(Tcl_Interp *interp, PgConnectionId *connid, const char *key,
	  const char *script, bool usePid)
{
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    bool listened = AnyoneListens(connid, key);

    int isNew;
    Tcl_HashEntry *e =
	Tcl_CreateHashEntry(&binding->listenTable, key, &isNew);
    if (!isNew) {
	PgFreeListenEntry(static_cast<PgListenEntry *>(Tcl_GetHashValue(e)));
    }
    PgListenEntry *entry = PgNewListenEntry(script, usePid);
    Tcl_SetHashValue(e, entry);

    PgStartNotifyEventSource(connid);
    if (listened) {
	return TCL_OK;
    }

    Preserved keep(connid);
    int sent = SendListenStatement(interp, connid, "LISTEN", key);
    if (sent > 0) {
	return TCL_OK;
    }
    if (sent == 0) {
	/* Take back the registration, unless a script run meanwhile (a
	 * notice command) has replaced it already. */
	e = Tcl_FindHashEntry(&binding->listenTable, key);
	if (e != nullptr && Tcl_GetHashValue(e) == entry) {
	    PgFreeListenEntry(entry);
	    Tcl_DeleteHashEntry(e);
	}
    }
    return TCL_ERROR;
}

/*
 * ListenRemove --
 *	Removes the caller's listen script for a key and sends UNLISTEN when
 *	no interpreter listens on it any more.
 */
static int
ListenRemove(Tcl_Interp *interp, PgConnectionId *connid,
	     const char *key, const char *relname)
{
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    Tcl_HashEntry *e = Tcl_FindHashEntry(&binding->listenTable, key);
    if (e == nullptr) {
	Tcl_AppendResult(interp, kNotListening, relname, nullptr);
	return TCL_ERROR;
    }
    PgFreeListenEntry(static_cast<PgListenEntry *>(Tcl_GetHashValue(e)));
    Tcl_DeleteHashEntry(e);
    if (AnyoneListens(connid, key)) {
	return TCL_OK;
    }
    Preserved keep(connid);
    return SendListenStatement(interp, connid, "UNLISTEN", key) > 0
	       ? TCL_OK
	       : TCL_ERROR;
}

/*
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
	Tcl_WrongNumArgs(interp, 1, objv, kListenUsage);
	return TCL_ERROR;
    }

    PgConnectionId *connid;
    PGconn *conn =
	PgGetConnectionId(interp, Tcl_GetString(objv[first]), &connid);
    if (!PgQueryOK(interp, conn, connid, 0)) {
	return TCL_ERROR;
    }

    const char *relname = Tcl_GetString(objv[first + 1]);
    DString key;
    ListenKey(relname, &key);

    if (rest == 3) {
	return ListenAdd(interp, connid, key.value(),
			 Tcl_GetString(objv[first + 2]), usePid);
    }
    return ListenRemove(interp, connid, key.value(), relname);
}

/*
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
 */
int
Pg_on_connection_loss(ClientData clientData, Tcl_Interp *interp, int objc,
		      Tcl_Obj *const objv[])
{
    (void)clientData;
    if (objc != 2 && objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, kConnLossUsage);
	return TCL_ERROR;
    }

    PgConnectionId *connid;
    if (PgGetConnectionId(interp, Tcl_GetString(objv[1]), &connid) ==
	nullptr) {
	return TCL_ERROR;
    }

    char *script = objc == 3 ? CopyText(Tcl_GetString(objv[2])) : nullptr;
    PgNotifyBinding *binding = Pg_get_notifies(interp, connid);
    if (binding->connLossScript != nullptr) {
	KavrelFree(binding->connLossScript);
    }
    binding->connLossScript = script;
    if (script != nullptr) {
	PgStartNotifyEventSource(connid);
    }
    return TCL_OK;
}
