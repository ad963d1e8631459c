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
#include <cstring>

namespace {

/* Usage texts, after the command name. */
const char kUsageOptConnString[] = "?conn? string";
const char kUsageConnString[] = "conn string";
const char kUsageOptConnBytes[] = "?conn? binaryString";
const char kUsageString[] = "string";

const char kMsgEscapeByteaMemory[] = "pg_escape_bytea: failed to get memory\n";
const char kMsgTooLong[] = "the escaped text is longer than a Tcl value can be";
const char kMsgUnescapeByteaMemory[] =
    "pg_unescape_bytea: failed to get memory\n";

/* Refuses a text argument that holds a NUL character, which libpq would cut
 * short: false with the message set. */
bool
text_arg(PgCmd &cmd, const PgText &text)
{
    if (PgTextHoldsNul(text.c_str(), text.size())) {
	return cmd.refuse(PgErr::Usage, PG_MSG_TEXT_WITH_NUL);
    }
    return true;
}

/* Sets libpq's escaped text of len bytes as the result, unless it is longer
 * than a Tcl value can be (the output of escaping may be twice as long as its
 * input). */
int
text_result(PgCmd &cmd, const char *text, size_t len)
{
    if (len > static_cast<size_t>(KAVREL_SIZE_MAX)) {
	return cmd.fail(PgErr::Limit, kMsgTooLong);
    }
    Tcl_SetObjResult(cmd.interp, PgNewText(text, static_cast<KavrelSize>(len)));
    return TCL_OK;
}

/* Client data of pg_escape_literal and pg_escape_identifier. */
enum EscapeKind { ESCAPE_LITERAL = 1, ESCAPE_IDENTIFIER = 2 };

/* Escapes len bytes of from into to (2 * len + 1 bytes), with the
 * connection-aware function when there is a connection, and returns the
 * escaped length.  Encoding errors of the connection form are not reported:
 * the output is whatever libpq wrote. */
size_t
escape_into(PGconn *conn, char *to, const char *from, size_t len)
{
    if (conn != nullptr) {
	return PQescapeStringConn(conn, to, from, len, nullptr);
    }
    return PQescapeString(to, from, len);
}

/* Argument handling of the "?conn? value" commands: one or two words after
 * the command name, the first of two a connection handle (cmd.conn stays NULL
 * without one). */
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

    PgText from(objv[objc - 1]);
    if (!text_arg(cmd, from)) {
	return TCL_ERROR;
    }
    size_t len = from.size();

    /* Room for every byte doubled, the two quotes and the zero byte. */
    size_t room = 2 * len + (quoted ? 2 : 1);
    if (!KavrelAllocFits(room)) {
	return cmd.fail(PgErr::Limit, kMsgTooLong);
    }
    TclMemPtr<char> buffer(static_cast<char *>(ckalloc(room)));
    char *to = buffer.get();

    if (!quoted) {
	size_t escaped = escape_into(conn, to, from.c_str(), len);
	return text_result(cmd, to, escaped);
    }

    to[0] = '\'';
    size_t escaped = escape_into(conn, to + 1, from.c_str(), len);
    /* The closing quote goes over the zero byte that libpq wrote. */
    to[escaped + 1] = '\'';
    return text_result(cmd, to, escaped + 2);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Pg_escape_string, Pg_quote --
 *
 *	pg_escape_string ?conn? string: the string escaped for use inside
 *	a single-quoted SQL literal.
 *	pg_quote ?conn? string: the same, enclosed in single quotes.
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

    PgText from(objv[2]);
    if (!text_arg(cmd, from)) {
	return TCL_ERROR;
    }

    PgMemPtr<char> escaped(
	reinterpret_cast<intptr_t>(clientData) == ESCAPE_IDENTIFIER
	    ? PQescapeIdentifier(conn, from.c_str(), from.size())
	    : PQescapeLiteral(conn, from.c_str(), from.size()));
    if (!escaped) {
	return cmd.failLibpq();
    }
    return text_result(cmd, escaped.get(), std::strlen(escaped.get()));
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
    const unsigned char *from = KavrelGetBytes(interp, objv[objc - 1], &count);
    if (from == nullptr) {
	return TCL_ERROR;
    }
    size_t outLength = 0;
    PgMemPtr<unsigned char> escaped(
	conn != nullptr ? PQescapeByteaConn(conn, from, count, &outLength)
			: PQescapeBytea(from, count, &outLength));
    if (!escaped) {
	return cmd.fail(PgErr::Memory, kMsgEscapeByteaMemory);
    }

    /* libpq counts the terminating zero byte in outLength. */
    return text_result(cmd, reinterpret_cast<char *>(escaped.get()),
		       outLength - 1);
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
