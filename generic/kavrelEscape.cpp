/*
 * kavrelEscape.cpp --
 *
 *	Quoting and escaping commands: pg_escape_string, pg_quote,
 *	pg_escape_literal, pg_escape_identifier, pg_escape_bytea and
 *	pg_unescape_bytea.  Each is a thin layer over libpq's escaping
 *	functions; none talks to the server.
 */

#include "kavrelInt.h"

#include <cstddef>
#include <cstdint>

namespace {

/* Usage texts, after the command name. */
const char kUsageOptConnString[] = "?conn? string";
const char kUsageConnString[] = "conn string";
const char kUsageOptConnBytes[] = "?conn? binaryString";
const char kUsageString[] = "string";

const char kMsgEscapeByteaMemory[] = "pg_escape_bytea: failed to get memory\n";
const char kMsgUnescapeByteaMemory[] =
    "pg_unescape_bytea: failed to get memory\n";

/*
 * PostgreSQL text cannot hold a NUL character; Tcl keeps one inside a
 * string as the two bytes 0xC0 0x80, which libpq would copy into the SQL
 * text (or reject as an invalid multibyte character).
 */
const char kMsgTextWithNul[] =
    "string contains a NUL character, which PostgreSQL text cannot hold";

/*
 *----------------------------------------------------------------------
 *
 * text_arg --
 *
 *	The string form of a text argument, refused when it holds a NUL
 *	character.
 *
 * Results:
 *	The bytes (with their length in *lenPtr), or NULL with the message
 *	set.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

const char *
text_arg(PgCmd &cmd, Tcl_Obj *obj, KavrelSize *lenPtr)
{
    const char *text = Tcl_GetStringFromObj(obj, lenPtr);
    for (KavrelSize i = 0; i + 1 < *lenPtr; i++) {
	if ((unsigned char)text[i] == 0xC0 &&
	    (unsigned char)text[i + 1] == 0x80) {
	    cmd.fail(PgErr::Usage, kMsgTextWithNul);
	    return nullptr;
	}
    }
    return text;
}

/* Client data of pg_escape_literal and pg_escape_identifier. */
enum EscapeKind { ESCAPE_LITERAL = 1, ESCAPE_IDENTIFIER = 2 };

/*
 *----------------------------------------------------------------------
 *
 * escape_into --
 *
 *	Escapes len bytes of from into to, with the connection-aware libpq
 *	function when a connection is given.  to must hold 2 * len + 1
 *	bytes.  Encoding errors of the connection form are not reported:
 *	the output is whatever libpq wrote.
 *
 * Results:
 *	The length of the escaped text, without its terminating zero byte.
 *
 * Side effects:
 *	Writes to the buffer.
 *
 *----------------------------------------------------------------------
 */

size_t
escape_into(PGconn *conn, char *to, const char *from, size_t len)
{
    if (conn != nullptr) {
	return PQescapeStringConn(conn, to, from, len, nullptr);
    }
    return PQescapeString(to, from, len);
}

/*
 *----------------------------------------------------------------------
 *
 * optional_connection --
 *
 *	Argument handling of the "?conn? value" commands: one or two words
 *	after the command name, the first of two a connection handle.
 *
 * Results:
 *	A standard Tcl result.  *conn_p receives the connection, or NULL
 *	when none was given.
 *
 * Side effects:
 *	Sets the error message on failure.
 *
 *----------------------------------------------------------------------
 */

bool
optional_connection(PgCmd &cmd, const char *usage)
{
    if (!cmd.args(1, 2, usage)) {
	return false;
    }
    return cmd.objc == 2 || cmd.connection(1, PgGuard::None);
}

/*
 *----------------------------------------------------------------------
 *
 * escape_string_common --
 *
 *	Body of pg_escape_string and pg_quote: "?conn? string", escaped
 *	into a buffer of Tcl's allocator sized for the longest output, and
 *	enclosed in single quotes when quoted is true.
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
escape_string_common(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
		     bool quoted)
{
    PgCmd cmd(interp, objc, objv);
    if (!optional_connection(cmd, kUsageOptConnString)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    KavrelSize len;
    const char *from = text_arg(cmd, objv[objc - 1], &len);
    if (from == nullptr) {
	return TCL_ERROR;
    }

    /* Room for every byte doubled, the two quotes and the zero byte. */
    size_t room = 2 * static_cast<size_t>(len) + (quoted ? 2 : 1);
    TclMemPtr<char> buffer(static_cast<char *>(ckalloc(room)));
    char *to = buffer.get();

    if (!quoted) {
	size_t escaped = escape_into(conn, to, from, len);
	Tcl_SetObjResult(interp, Tcl_NewStringObj(to, (KavrelSize)escaped));
	return TCL_OK;
    }

    to[0] = '\'';
    size_t escaped = escape_into(conn, to + 1, from, len);
    /* The closing quote goes over the zero byte that libpq wrote. */
    to[escaped + 1] = '\'';
    Tcl_SetObjResult(interp, Tcl_NewStringObj(to, (KavrelSize)(escaped + 2)));
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_escape_string --
 *
 *	pg_escape_string ?conn? string: the string escaped for use inside
 *	a single-quoted SQL literal.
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
Pg_escape_string(ClientData, Tcl_Interp *interp, int objc,
		 Tcl_Obj *const objv[])
{
    return escape_string_common(interp, objc, objv, false);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_quote --
 *
 *	pg_quote ?conn? string: the string escaped as by pg_escape_string
 *	and enclosed in single quotes.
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
Pg_quote(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return escape_string_common(interp, objc, objv, true);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_escape_l_i --
 *
 *	pg_escape_literal conn string (client data 1) and
 *	pg_escape_identifier conn string (client data 2): libpq's quoted
 *	literal or identifier for the connection.
 *
 * Results:
 *	A standard Tcl result; on failure the connection's error message.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
Pg_escape_l_i(ClientData clientData, Tcl_Interp *interp, int objc,
	      Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(2, 2, kUsageConnString) ||
	!cmd.connection(1, PgGuard::None)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    KavrelSize len;
    const char *from = text_arg(cmd, objv[2], &len);
    if (from == nullptr) {
	return TCL_ERROR;
    }

    PgMemPtr<char> escaped(reinterpret_cast<intptr_t>(clientData) ==
				   ESCAPE_IDENTIFIER
			       ? PQescapeIdentifier(conn, from, len)
			       : PQescapeLiteral(conn, from, len));
    if (!escaped) {
	return cmd.failLibpq();
    }

    Tcl_SetObjResult(interp, Tcl_NewStringObj(escaped.get(), -1));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_escape_bytea --
 *
 *	pg_escape_bytea ?conn? binaryString: the bytes of the value in
 *	libpq's escaped bytea form.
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
Pg_escape_bytea(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!optional_connection(cmd, kUsageOptConnBytes)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    KavrelSize count;
    const unsigned char *from = Tcl_GetByteArrayFromObj(objv[objc - 1], &count);
    size_t outLength = 0;
    PgMemPtr<unsigned char> escaped(
	conn != nullptr ? PQescapeByteaConn(conn, from, count, &outLength)
			: PQescapeBytea(from, count, &outLength));
    if (!escaped) {
	return cmd.fail(PgErr::Memory, kMsgEscapeByteaMemory);
    }

    /* libpq counts the terminating zero byte in outLength. */
    Tcl_SetObjResult(interp,
		     Tcl_NewStringObj(reinterpret_cast<char *>(escaped.get()),
				      (KavrelSize)(outLength - 1)));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_unescape_bytea --
 *
 *	pg_unescape_bytea string: the bytes that the server's escaped
 *	bytea text stands for.
 *
 * Results:
 *	A standard Tcl result; a byte array on success.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

int
Pg_unescape_bytea(ClientData, Tcl_Interp *interp, int objc,
		  Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!cmd.args(1, 1, kUsageString)) {
	return TCL_ERROR;
    }

    const char *from = Tcl_GetString(objv[1]);
    size_t length = 0;
    PgMemPtr<unsigned char> bytes(PQunescapeBytea(
	reinterpret_cast<const unsigned char *>(from), &length));
    if (!bytes) {
	return cmd.fail(PgErr::Memory, kMsgUnescapeByteaMemory);
    }

    Tcl_SetObjResult(interp,
		     Tcl_NewByteArrayObj(bytes.get(), (KavrelSize)length));
    return TCL_OK;
}
