/*
 * kavrelLargeObj.cpp --
 *
 *	The pg_lo_* commands: thin wrappers over libpq's large-object client
 *	calls.  Descriptors are libpq's integers, passed through unchecked.
 *	Every libpq call here talks to the server and may deliver notices,
 *	so each runs under a PgLibpqCall guard.
 */

#include "kavrelInt.h"

#include <libpq/libpq-fs.h>

#include <cstdio>
#include <string_view>

/* Usage texts, after the command name. */
static const char usageOpen[] = "connection lobjOid mode";
static const char usageClose[] = "connection fd";
static const char usageRead[] = "conn fd bufVar len";
static const char usageWrite[] = "conn fd buf len";
static const char usageSeek[] = "conn fd offset whence";
static const char usageFd[] = "conn fd";
static const char usageTruncate[] = "conn fd length";
static const char usageCreat[] = "conn mode";
static const char usageImport[] = "conn filename";
static const char usageExport[] = "conn lobjId filename";

/* Failure texts; libpq's connection error message follows each. */
static const char msgOpenFailed[] = "Large Object open failed\n";
static const char msgCloseFailed[] = "Large Object close failed\n";
static const char msgSeekFailed[] = "Large Object seek failed\n";
static const char msgTellFailed[] = "Large Object tell offset failed\n";
static const char msgTruncateFailed[] = "Large Object truncate failed\n";
static const char msgCreateFailed[] = "Large Object create failed\n";
static const char msgUnlinkFailed[] = "Large Object unlink failed\n";

/* Refusal of a read for which no buffer can be had: prefix, length,
 * suffix. */
static const char msgReadMemoryPrefix[] = "not enough memory for a read of ";
static const char msgReadMemorySuffix[] = " bytes";

static const char msgOpenMode[] = "mode argument must be 'r', 'w', or 'rw'";
static const char msgWhence[] =
    "'whence' must be SEEK_SET, SEEK_CUR or SEEK_END";
static const char msgCreatFirstToken[] =
    "mode must be some OR'd combination of INV_READ, and INV_WRITE";
static const char msgCreatLaterToken[] =
    "mode must be some OR'd combination of INV_READ, INV_WRITE";

/* Mode letters of pg_lo_open. */
struct ModeLetter {
    char letter;
    int bits;
};
static const ModeLetter openModeLetters[] = {
    {'r', INV_READ}, {'R', INV_READ}, {'w', INV_WRITE}, {'W', INV_WRITE},
};

/* Mode tokens of pg_lo_creat, matched exactly. */
struct ModeToken {
    std::string_view name;
    int bits;
};
static const ModeToken creatModeTokens[] = {
    {"INV_READ", INV_READ}, {"INV_WRITE", INV_WRITE},
};

/* Whence names of the seek commands, matched exactly. */
struct WhenceName {
    const char *name;		/* First member: Tcl_GetIndexFromObjStruct. */
    int whence;
};
static const WhenceName whenceNames[] = {
    {"SEEK_SET", SEEK_SET}, {"SEEK_CUR", SEEK_CUR}, {"SEEK_END", SEEK_END},
    {nullptr, 0}
};

/*
 *----------------------------------------------------------------------
 *
 * lo_failed --
 *
 *	Appends a failure text and libpq's error message of the connection
 *	to the interpreter result.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Appends to the interpreter result.
 *
 *----------------------------------------------------------------------
 */

static int
lo_failed(Tcl_Interp *interp, PGconn *conn, const char *text)
{
    Tcl_AppendResult(interp, text, PQerrorMessage(conn), (char *) nullptr);
    return TCL_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * lo_closed_during_call --
 *
 *	The failure of a command whose connection was closed by a notice
 *	command while libpq was working on it.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	Sets the interpreter result.
 *
 *----------------------------------------------------------------------
 */

static int
lo_closed_during_call(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(PG_MSG_CLOSED_DURING_CALL, -1));
    return TCL_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * lo_guarded --
 *
 *	Makes one libpq call (libpqCall, which cannot throw) under a
 *	PgLibpqCall guard: a notice command run by libpq may close the
 *	connection meanwhile.  A connection that is still there after the
 *	guard has gone stays valid for PQerrorMessage.
 *
 * Results:
 *	true when the connection survived; false with the interpreter
 *	result set to the closed-during-call message.
 *
 * Side effects:
 *	Whatever the call does.
 *
 *----------------------------------------------------------------------
 */

template <typename LibpqCall>
static bool
lo_guarded(Tcl_Interp *interp, PgConnectionId *connid, LibpqCall libpqCall)
{
    PgLibpqCall call(connid);
    libpqCall();
    if (!call.alive()) {
	lo_closed_during_call(interp);
	return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * lo_begin --
 *
 *	Common start of the commands: exact argument count, then the
 *	connection handle.
 *
 * Results:
 *	The libpq connection, or NULL with the error message set.  The
 *	record goes to *connid_p.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

static PGconn *
lo_begin(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int words,
	 const char *usage, PgConnectionId **connid_p)
{
    if (objc != words + 1) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return nullptr;
    }
    PGconn *conn = PgGetConnectionId(interp, Tcl_GetString(objv[1]), connid_p);
    if (conn != nullptr && PgRefuseNestedCall(interp, *connid_p)) {
	return nullptr;
    }
    return conn;
}

/*
 *----------------------------------------------------------------------
 *
 * get_whence --
 *
 *	Reads a whence name, which must be one of the table exactly.
 *
 * Results:
 *	A standard Tcl result; the whence value goes to *whence_p.
 *
 * Side effects:
 *	Appends the whence message on failure.
 *
 *----------------------------------------------------------------------
 */

static int
get_whence(Tcl_Interp *interp, Tcl_Obj *obj, int *whence_p)
{
    int index;
    if (Tcl_GetIndexFromObjStruct(nullptr, obj, whenceNames,
				  sizeof(whenceNames[0]), "whence",
				  TCL_EXACT, &index) != TCL_OK) {
	Tcl_AppendResult(interp, msgWhence, (char *) nullptr);
	return TCL_ERROR;
    }
    *whence_p = whenceNames[index].whence;
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * get_open_mode --
 *
 *	Reads the mode letters of pg_lo_open: one or two of r, R, w, W.
 *
 * Results:
 *	A standard Tcl result; the mode bits go to *mode_p.
 *
 * Side effects:
 *	Appends the mode message on failure.
 *
 *----------------------------------------------------------------------
 */

static int
get_open_mode(Tcl_Interp *interp, Tcl_Obj *obj, int *mode_p)
{
    KavrelSize length;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    int mode = 0;
    bool ok = (length == 1 || length == 2);
    for (KavrelSize i = 0; ok && i < length; i++) {
	ok = false;
	for (const ModeLetter &entry : openModeLetters) {
	    if (entry.letter == text[i]) {
		mode |= entry.bits;
		ok = true;
		break;
	    }
	}
    }
    if (!ok) {
	Tcl_AppendResult(interp, msgOpenMode, (char *) nullptr);
	return TCL_ERROR;
    }
    *mode_p = mode;
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * get_creat_mode --
 *
 *	Reads the mode tokens of pg_lo_creat: INV_READ and INV_WRITE joined
 *	by '|'.  Runs of '|' and '|' at either end make no empty tokens.
 *	The value itself is not changed.
 *
 * Results:
 *	A standard Tcl result; the mode bits go to *mode_p.
 *
 * Side effects:
 *	Appends the first-token or later-token message on failure.
 *
 *----------------------------------------------------------------------
 */

static int
get_creat_mode(Tcl_Interp *interp, Tcl_Obj *obj, int *mode_p)
{
    KavrelSize length;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    std::string_view rest(text, length);
    int mode = 0;
    bool first = true;

    for (;;) {
	size_t start = rest.find_first_not_of('|');
	if (start == std::string_view::npos) {
	    break;
	}
	rest.remove_prefix(start);
	std::string_view token = rest.substr(0, rest.find('|'));
	rest.remove_prefix(token.size());

	const ModeToken *match = nullptr;
	for (const ModeToken &entry : creatModeTokens) {
	    if (entry.name == token) {
		match = &entry;
		break;
	    }
	}
	if (match == nullptr) {
	    Tcl_AppendResult(interp,
			     first ? msgCreatFirstToken : msgCreatLaterToken,
			     (char *) nullptr);
	    return TCL_ERROR;
	}
	mode |= match->bits;
	first = false;
    }

    if (first) {
	Tcl_AppendResult(interp, msgCreatFirstToken, (char *) nullptr);
	return TCL_ERROR;
    }
    *mode_p = mode;
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_open --
 *
 *	pg_lo_open connection lobjOid mode: opens a large object.
 *
 * Results:
 *	A standard Tcl result: the descriptor.
 *
 * Side effects:
 *	Opens the object on the server.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_open(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 3, usageOpen, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int lobjId, mode;
    if (Tcl_GetIntFromObj(interp, objv[2], &lobjId) != TCL_OK
	    || get_open_mode(interp, objv[3], &mode) != TCL_OK) {
	return TCL_ERROR;
    }

    int fd;
    if (!lo_guarded(interp, connid, [&] {
	    fd = lo_open(conn, (Oid) lobjId, mode);
	})) {
	return TCL_ERROR;
    }
    if (fd == -1) {
	return lo_failed(interp, conn, msgOpenFailed);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(fd));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_close --
 *
 *	pg_lo_close connection fd: closes a descriptor.
 *
 * Results:
 *	A standard Tcl result, empty on success.
 *
 * Side effects:
 *	Closes the descriptor on the server.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_close(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 2, usageClose, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int fd;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }

    int status;
    if (!lo_guarded(interp, connid, [&] {
	    status = lo_close(conn, fd);
	})) {
	return TCL_ERROR;
    }
    if (status < 0) {
	return lo_failed(interp, conn, msgCloseFailed);
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_read --
 *
 *	pg_lo_read conn fd bufVar len: one lo_read of up to len bytes into
 *	the variable bufVar (a scalar or an array element of the caller).
 *	A failed read is not an error: libpq's negative value becomes the
 *	result and the variable is not touched.
 *
 *	The buffer is asked for with attemptckalloc, so that a length no
 *	buffer can be had for fails with a message instead of ending the
 *	process.
 *
 * Results:
 *	A standard Tcl result: the number of bytes read, or libpq's
 *	negative value.
 *
 * Side effects:
 *	Sets the variable.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_read(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 4, usageRead, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int fd, len;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }
    const char *bufVar = Tcl_GetString(objv[3]);
    if (Tcl_GetIntFromObj(interp, objv[4], &len) != TCL_OK) {
	return TCL_ERROR;
    }
    if (len <= 0) {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
	return TCL_OK;
    }

    TclMemPtr<char> buffer(static_cast<char *>(attemptckalloc(len)));
    if (!buffer) {
	char count[TCL_INTEGER_SPACE];
	snprintf(count, sizeof(count), "%d", len);
	Tcl_AppendResult(interp, msgReadMemoryPrefix, count,
			 msgReadMemorySuffix, (char *) nullptr);
	return TCL_ERROR;
    }

    int nbytes;
    if (!lo_guarded(interp, connid, [&] {
	    nbytes = lo_read(conn, fd, buffer.get(), len);
	})) {
	return TCL_ERROR;
    }
    if (nbytes < 0) {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(nbytes));
	return TCL_OK;
    }

    ObjRef data(Tcl_NewByteArrayObj(
	reinterpret_cast<unsigned char *>(buffer.get()), nbytes));
    buffer.reset();
    if (Tcl_SetVar2Ex(interp, bufVar, nullptr, data.get(),
		      TCL_PARSE_PART1 | TCL_LEAVE_ERR_MSG) == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(nbytes));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_write --
 *
 *	pg_lo_write conn fd buf len: one lo_write of the first len bytes of
 *	buf (all of them when len is larger), straight from the value's
 *	own bytes.  A failed write is not an error.
 *
 * Results:
 *	A standard Tcl result: libpq's return value, or 0 when nothing was
 *	to be written.
 *
 * Side effects:
 *	Writes to the object.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_write(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 4, usageWrite, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int fd, len;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[4], &len) != TCL_OK) {
	return TCL_ERROR;
    }
    /* The bytes are taken last: buf and len may be one Tcl value, and
     * reading it as an integer would drop the byte array under us. */
    KavrelSize nbytes;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(objv[3], &nbytes);
    if (len > nbytes) {
	len = nbytes;
    }
    if (len <= 0) {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
	return TCL_OK;
    }

    int written;
    if (!lo_guarded(interp, connid, [&] {
	    written = lo_write(conn, fd,
			       reinterpret_cast<const char *>(bytes), len);
	})) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(written));
    return TCL_OK;
}

/*
 * LoWidth32, LoWidth64 --
 *
 *	The 32-bit and 64-bit position commands differ only in the width of
 *	offsets, lengths and positions and in the libpq call: these two
 *	tables of operations let one procedure serve both.  The 64-bit
 *	truncate reports its status as a 32-bit integer, like the other.
 */

struct LoWidth32 {
    typedef int Value;
    static int get(Tcl_Interp *interp, Tcl_Obj *obj, Value *value) {
	return Tcl_GetIntFromObj(interp, obj, value);
    }
    static Tcl_Obj *make(Value value) { return Tcl_NewIntObj(value); }
    static Value seek(PGconn *conn, int fd, Value offset, int whence) {
	return lo_lseek(conn, fd, offset, whence);
    }
    static Value tell(PGconn *conn, int fd) { return lo_tell(conn, fd); }
    /* libpq takes a size_t and refuses what exceeds the int range, a
     * negative length among them. */
    static int truncate(PGconn *conn, int fd, Value length) {
	return lo_truncate(conn, fd, (size_t) length);
    }
};

struct LoWidth64 {
    typedef Tcl_WideInt Value;
    static int get(Tcl_Interp *interp, Tcl_Obj *obj, Value *value) {
	return Tcl_GetWideIntFromObj(interp, obj, value);
    }
    static Tcl_Obj *make(Value value) { return Tcl_NewWideIntObj(value); }
    static Value seek(PGconn *conn, int fd, Value offset, int whence) {
	return lo_lseek64(conn, fd, offset, whence);
    }
    static Value tell(PGconn *conn, int fd) { return lo_tell64(conn, fd); }
    static int truncate(PGconn *conn, int fd, Value length) {
	return lo_truncate64(conn, fd, length);
    }
};

/*
 *----------------------------------------------------------------------
 *
 * lo_seek --
 *
 *	pg_lo_lseek and pg_lo_lseek64: conn fd offset whence.
 *
 * Results:
 *	A standard Tcl result: the new position.
 *
 * Side effects:
 *	Moves the descriptor's position.
 *
 *----------------------------------------------------------------------
 */

template <typename Width>
static int
lo_seek(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 4, usageSeek, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int fd, whence;
    typename Width::Value offset;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK
	    || Width::get(interp, objv[3], &offset) != TCL_OK
	    || get_whence(interp, objv[4], &whence) != TCL_OK) {
	return TCL_ERROR;
    }

    typename Width::Value position;
    if (!lo_guarded(interp, connid, [&] {
	    position = Width::seek(conn, fd, offset, whence);
	})) {
	return TCL_ERROR;
    }
    if (position == -1) {
	return lo_failed(interp, conn, msgSeekFailed);
    }
    Tcl_SetObjResult(interp, Width::make(position));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * lo_tell --
 *
 *	pg_lo_tell and pg_lo_tell64: conn fd.
 *
 * Results:
 *	A standard Tcl result: the current position.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

template <typename Width>
static int
lo_tell(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 2, usageFd, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int fd;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }

    typename Width::Value position;
    if (!lo_guarded(interp, connid, [&] {
	    position = Width::tell(conn, fd);
	})) {
	return TCL_ERROR;
    }
    if (position == -1) {
	return lo_failed(interp, conn, msgTellFailed);
    }
    Tcl_SetObjResult(interp, Width::make(position));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * lo_truncate --
 *
 *	pg_lo_truncate and pg_lo_truncate64: conn fd length.
 *
 * Results:
 *	A standard Tcl result: libpq's status, 0.
 *
 * Side effects:
 *	Changes the object's size.
 *
 *----------------------------------------------------------------------
 */

template <typename Width>
static int
lo_truncate(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 3, usageTruncate, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int fd;
    typename Width::Value length;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK
	    || Width::get(interp, objv[3], &length) != TCL_OK) {
	return TCL_ERROR;
    }

    int status;
    if (!lo_guarded(interp, connid, [&] {
	    status = Width::truncate(conn, fd, length);
	})) {
	return TCL_ERROR;
    }
    if (status < 0) {
	return lo_failed(interp, conn, msgTruncateFailed);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(status));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_lseek, Pg_lo_lseek64 --
 *
 *	pg_lo_lseek conn fd offset whence (32-bit offset and position) and
 *	pg_lo_lseek64 (64-bit).
 *
 * Results:
 *	A standard Tcl result: the new position.
 *
 * Side effects:
 *	Moves the descriptor's position.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_lseek(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return lo_seek<LoWidth32>(interp, objc, objv);
}

int
Pg_lo_lseek64(ClientData, Tcl_Interp *interp, int objc,
	      Tcl_Obj *const objv[])
{
    return lo_seek<LoWidth64>(interp, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_tell, Pg_lo_tell64 --
 *
 *	pg_lo_tell conn fd (32-bit position) and pg_lo_tell64 (64-bit).
 *
 * Results:
 *	A standard Tcl result: the current position.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_tell(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return lo_tell<LoWidth32>(interp, objc, objv);
}

int
Pg_lo_tell64(ClientData, Tcl_Interp *interp, int objc,
	     Tcl_Obj *const objv[])
{
    return lo_tell<LoWidth64>(interp, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_truncate, Pg_lo_truncate64 --
 *
 *	pg_lo_truncate conn fd length (32-bit length) and pg_lo_truncate64
 *	(64-bit): truncate or extend the object.
 *
 * Results:
 *	A standard Tcl result: libpq's status, 0.
 *
 * Side effects:
 *	Changes the object's size.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_truncate(ClientData, Tcl_Interp *interp, int objc,
	       Tcl_Obj *const objv[])
{
    return lo_truncate<LoWidth32>(interp, objc, objv);
}

int
Pg_lo_truncate64(ClientData, Tcl_Interp *interp, int objc,
		 Tcl_Obj *const objv[])
{
    return lo_truncate<LoWidth64>(interp, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_creat --
 *
 *	pg_lo_creat conn mode: creates an empty large object.
 *
 * Results:
 *	A standard Tcl result: the new OID, as a 32-bit integer.
 *
 * Side effects:
 *	Creates the object.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_creat(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 2, usageCreat, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int mode;
    if (get_creat_mode(interp, objv[2], &mode) != TCL_OK) {
	return TCL_ERROR;
    }

    Oid lobjId;
    if (!lo_guarded(interp, connid, [&] {
	    lobjId = lo_creat(conn, mode);
	})) {
	return TCL_ERROR;
    }
    if (lobjId == InvalidOid) {
	return lo_failed(interp, conn, msgCreateFailed);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj((int) lobjId));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_unlink --
 *
 *	pg_lo_unlink conn fd: deletes the large object of that OID.
 *
 * Results:
 *	A standard Tcl result, empty on success.
 *
 * Side effects:
 *	Deletes the object.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_unlink(ClientData, Tcl_Interp *interp, int objc,
	     Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 2, usageFd, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int lobjId;
    if (Tcl_GetIntFromObj(interp, objv[2], &lobjId) != TCL_OK) {
	return TCL_ERROR;
    }

    int status;
    if (!lo_guarded(interp, connid, [&] {
	    status = lo_unlink(conn, (Oid) lobjId);
	})) {
	return TCL_ERROR;
    }
    if (status < 0) {
	return lo_failed(interp, conn, msgUnlinkFailed);
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_import --
 *
 *	pg_lo_import conn filename: creates a large object from a file that
 *	libpq reads.  The name goes to libpq as given.  Not created in safe
 *	interpreters.
 *
 * Results:
 *	A standard Tcl result: the new OID.
 *
 * Side effects:
 *	Reads the file; creates the object.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_import(ClientData, Tcl_Interp *interp, int objc,
	     Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 2, usageImport, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    const char *filename = Tcl_GetString(objv[2]);
    Oid lobjId;
    if (!lo_guarded(interp, connid, [&] {
	    lobjId = lo_import(conn, filename);
	})) {
	return TCL_ERROR;
    }
    if (lobjId == InvalidOid) {
	Tcl_AppendResult(interp, "Large Object import of '", filename,
			 "' failed\n", PQerrorMessage(conn), (char *) nullptr);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj((long) lobjId));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Pg_lo_export --
 *
 *	pg_lo_export conn lobjId filename: writes a large object into a
 *	file that libpq creates.  The name goes to libpq as given.  Not
 *	created in safe interpreters.
 *
 * Results:
 *	A standard Tcl result, empty on success.
 *
 * Side effects:
 *	Writes the file.
 *
 *----------------------------------------------------------------------
 */

int
Pg_lo_export(ClientData, Tcl_Interp *interp, int objc,
	     Tcl_Obj *const objv[])
{
    PgConnectionId *connid;
    PGconn *conn = lo_begin(interp, objc, objv, 3, usageExport, &connid);
    if (conn == nullptr) {
	return TCL_ERROR;
    }

    int lobjId;
    if (Tcl_GetIntFromObj(interp, objv[2], &lobjId) != TCL_OK) {
	return TCL_ERROR;
    }
    const char *filename = Tcl_GetString(objv[3]);

    int status;
    if (!lo_guarded(interp, connid, [&] {
	    status = lo_export(conn, (Oid) lobjId, filename);
	})) {
	return TCL_ERROR;
    }
    if (status == -1) {
	Tcl_AppendResult(interp, "Large Object export to '", filename,
			 "' failed\n", PQerrorMessage(conn), (char *) nullptr);
	return TCL_ERROR;
    }
    return TCL_OK;
}
