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
#include <string>
#include <string_view>

namespace {

/* Usage texts, after the command name. */
const char kUsageOpen[] = "connection lobjOid mode";
const char kUsageClose[] = "connection fd";
const char kUsageRead[] = "conn fd bufVar len";
const char kUsageWrite[] = "conn fd buf len";
const char kUsageSeek[] = "conn fd offset whence";
const char kUsageFd[] = "conn fd";
const char kUsageTruncate[] = "conn fd length";
const char kUsageCreat[] = "conn mode";
const char kUsageImport[] = "conn filename";
const char kUsageExport[] = "conn lobjId filename";

/* Failure texts; libpq's connection error message follows each. */
const char kMsgOpenFailed[] = "Large Object open failed\n";
const char kMsgCloseFailed[] = "Large Object close failed\n";
const char kMsgSeekFailed[] = "Large Object seek failed\n";
const char kMsgTellFailed[] = "Large Object tell offset failed\n";
const char kMsgTruncateFailed[] = "Large Object truncate failed\n";
const char kMsgCreateFailed[] = "Large Object create failed\n";
const char kMsgUnlinkFailed[] = "Large Object unlink failed\n";
/* Import and export: prefix, the file's name, suffix. */
const char kMsgImportPrefix[] = "Large Object import of '";
const char kMsgExportPrefix[] = "Large Object export to '";
const char kMsgFileSuffix[] = "' failed\n";

/* Refusal of a read for which no buffer can be had: prefix, length,
 * suffix. */
const char kMsgReadMemoryPrefix[] = "not enough memory for a read of ";
const char kMsgReadMemorySuffix[] = " bytes";

const char kMsgOpenMode[] = "mode argument must be 'r', 'w', or 'rw'";
const char kMsgWhence[] = "'whence' must be SEEK_SET, SEEK_CUR or SEEK_END";
/* Never shown: the lookup has no interpreter, kMsgWhence replaces its
 * message. */
const char kWhenceKind[] = "whence";
const char kMsgCreatFirstToken[] =
    "mode must be some OR'd combination of INV_READ, and INV_WRITE";
const char kMsgCreatLaterToken[] =
    "mode must be some OR'd combination of INV_READ, INV_WRITE";

/* Mode letters of pg_lo_open. */
struct ModeLetter {
    char letter;
    int bits;
};
const ModeLetter openModeLetters[] = {
    {'r', INV_READ},
    {'R', INV_READ},
    {'w', INV_WRITE},
    {'W', INV_WRITE},
};

/* Mode tokens of pg_lo_creat, matched exactly. */
struct ModeToken {
    std::string_view name;
    int bits;
};
const ModeToken creatModeTokens[] = {
    {"INV_READ", INV_READ},
    {"INV_WRITE", INV_WRITE},
};

/* Whence names of the seek commands, matched exactly. */
// clang-format off
struct WhenceName {
    const char *name;		/* First member: Tcl_GetIndexFromObjStruct. */
    int whence;
};
// clang-format on
const WhenceName whenceNames[] = {{"SEEK_SET", SEEK_SET},
				  {"SEEK_CUR", SEEK_CUR},
				  {"SEEK_END", SEEK_END},
				  {nullptr, 0}};

/* Fails the command with message appended to the result and the usage error
 * code. */
int
usage_error(Tcl_Interp *interp, const char *message)
{
    Tcl_AppendResult(interp, message, (char *)nullptr);
    PgSetErrorCode(interp, PgErr::Usage, Tcl_GetObjResult(interp));
    return TCL_ERROR;
}

/* The start of every large-object command: exactly words words after the
 * command name, the first a connection on which libpq is not already inside a
 * call.  False with the failure set. */
bool
lo_begin(PgCmd &cmd, int words, const char *usage)
{
    return cmd.args(words, words, usage) && cmd.connection(1, PgGuard::Libpq);
}

/*
 *----------------------------------------------------------------------
 *
 * BlockingScope --
 *
 *	Makes the connection blocking for one large-object call of libpq
 *	and gives the script's mode back afterwards.  libpq's fast path,
 *	which every large-object call uses, needs its whole request sent
 *	before it waits for the reply: in non-blocking mode a request the
 *	socket does not take at once stays queued, the call gives up, and
 *	every later request and reply on the connection are out of step.
 *	Non-blocking mode is about sending only; a synchronous command waits
 *	all the same.  The switch fails only when output still queued cannot
 *	be sent now, which only a query in progress leaves (or a broken
 *	socket); libpq then refuses the call itself before it sends
 *	anything.
 *
 *----------------------------------------------------------------------
 */

class BlockingScope {
public:
    explicit BlockingScope(PGconn *conn) noexcept
	: conn_(conn),
	  restore_(PQisnonblocking(conn) && PQsetnonblocking(conn, 0) == 0)
    {}
    BlockingScope(const BlockingScope &) = delete;
    BlockingScope &operator=(const BlockingScope &) = delete;
    /* Nothing is queued after a call made in blocking mode, so the
     * switch back cannot fail.  A notice command that closed the
     * connection meanwhile left the PGconn to the caller's guard, which
     * is still alive here. */
    ~BlockingScope()
    {
	if (restore_) {
	    (void)PQsetnonblocking(conn_, 1);
	}
    }

private:
    PGconn *conn_;
    bool restore_;
};

/* Makes one large-object call of libpq under the frame's guard, the
 * connection blocking for the call.  False when the connection was closed
 * meanwhile (the failure is set). */
template <typename Call>
bool
lo_run(PgCmd &cmd, Call &&call)
{
    PGconn *conn = cmd.conn;
    return cmd.call(
	[&] {
	    BlockingScope blocking(conn);
	    call();
	},
	PgTransfer::No);
}

/* As lo_run (a notice command may close the connection meanwhile), then asks
 * failed() whether libpq reported a failure, which fails the command with
 * failMessage and libpq's message. */
template <typename Call, typename Failed>
bool
lo_call(PgCmd &cmd, Call &&call, Failed &&failed, const char *failMessage)
{
    if (!lo_run(cmd, call)) {
	return false;
    }
    if (failed()) {
	cmd.failLibpq(failMessage);
	return false;
    }
    return true;
}

/* Reads a whence name into *whence_p; only the table's names, exactly, are
 * taken. */
int
get_whence(Tcl_Interp *interp, Tcl_Obj *obj, int *whence_p)
{
    int index;
    if (Tcl_GetIndexFromObjStruct(nullptr, obj, whenceNames,
				  sizeof(whenceNames[0]), kWhenceKind,
				  TCL_EXACT, &index) != TCL_OK) {
	return usage_error(interp, kMsgWhence);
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

int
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
	return usage_error(interp, kMsgOpenMode);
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

int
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
	    return usage_error(interp, first ? kMsgCreatFirstToken
					     : kMsgCreatLaterToken);
	}
	mode |= match->bits;
	first = false;
    }

    if (first) {
	return usage_error(interp, kMsgCreatFirstToken);
    }
    *mode_p = mode;
    return TCL_OK;
}

} // namespace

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
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 3, kUsageOpen)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int lobjId, mode = 0;
    if (Tcl_GetIntFromObj(interp, objv[2], &lobjId) != TCL_OK ||
	get_open_mode(interp, objv[3], &mode) != TCL_OK) {
	return TCL_ERROR;
    }

    int fd;
    if (!lo_call(
	    cmd, [&] { fd = lo_open(conn, (Oid)lobjId, mode); },
	    [&] { return fd == -1; }, kMsgOpenFailed)) {
	return TCL_ERROR;
    }
    return cmd.ok(Tcl_NewIntObj(fd));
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
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 2, kUsageClose)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int fd;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }

    int status;
    if (!lo_call(
	    cmd, [&] { status = lo_close(conn, fd); },
	    [&] { return status < 0; }, kMsgCloseFailed)) {
	return TCL_ERROR;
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
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 4, kUsageRead)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int fd, len;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }
    const char *bufVar = Tcl_GetString(objv[3]);
    if (Tcl_GetIntFromObj(interp, objv[4], &len) != TCL_OK) {
	return TCL_ERROR;
    }
    if (len <= 0) {
	return cmd.ok(Tcl_NewIntObj(0));
    }

    TclMemPtr<char> buffer(static_cast<char *>(attemptckalloc(len)));
    if (!buffer) {
	char count[TCL_INTEGER_SPACE];
	snprintf(count, sizeof(count), "%d", len);
	Tcl_AppendResult(interp, kMsgReadMemoryPrefix, count,
			 kMsgReadMemorySuffix, (char *)nullptr);
	PgSetErrorCode(interp, PgErr::Memory, Tcl_GetObjResult(interp));
	return TCL_ERROR;
    }

    int nbytes;
    if (!lo_run(cmd, [&] { nbytes = lo_read(conn, fd, buffer.get(), len); })) {
	return TCL_ERROR;
    }
    if (nbytes < 0) {
	return cmd.ok(Tcl_NewIntObj(nbytes));
    }

    ObjRef data(Tcl_NewByteArrayObj(
	reinterpret_cast<unsigned char *>(buffer.get()), nbytes));
    buffer.reset();
    if (Tcl_SetVar2Ex(interp, bufVar, nullptr, data.get(),
		      KAVREL_PARSE_PART1 | TCL_LEAVE_ERR_MSG) == nullptr) {
	return TCL_ERROR;
    }
    return cmd.ok(Tcl_NewIntObj(nbytes));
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
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 4, kUsageWrite)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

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
    const unsigned char *bytes = KavrelGetBytes(interp, objv[3], &nbytes);
    if (bytes == nullptr) {
	return TCL_ERROR;
    }
    if (len > nbytes) {
	len = static_cast<int>(nbytes);
    }
    if (len <= 0) {
	return cmd.ok(Tcl_NewIntObj(0));
    }

    int written;
    if (!lo_run(cmd, [&] {
	    written =
		lo_write(conn, fd, reinterpret_cast<const char *>(bytes), len);
	})) {
	return TCL_ERROR;
    }
    return cmd.ok(Tcl_NewIntObj(written));
}

namespace {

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
    static int get(Tcl_Interp *interp, Tcl_Obj *obj, Value *value)
    {
	return Tcl_GetIntFromObj(interp, obj, value);
    }
    static Tcl_Obj *make(Value value) { return Tcl_NewIntObj(value); }
    static Value seek(PGconn *conn, int fd, Value offset, int whence)
    {
	return lo_lseek(conn, fd, offset, whence);
    }
    static Value tell(PGconn *conn, int fd) { return lo_tell(conn, fd); }
    /* libpq takes a size_t and refuses what exceeds the int range, a
     * negative length among them. */
    static int truncate(PGconn *conn, int fd, Value length)
    {
	return lo_truncate(conn, fd, (size_t)length);
    }
};

struct LoWidth64 {
    typedef Tcl_WideInt Value;
    static int get(Tcl_Interp *interp, Tcl_Obj *obj, Value *value)
    {
	return Tcl_GetWideIntFromObj(interp, obj, value);
    }
    static Tcl_Obj *make(Value value) { return Tcl_NewWideIntObj(value); }
    static Value seek(PGconn *conn, int fd, Value offset, int whence)
    {
	return lo_lseek64(conn, fd, offset, whence);
    }
    static Value tell(PGconn *conn, int fd) { return lo_tell64(conn, fd); }
    static int truncate(PGconn *conn, int fd, Value length)
    {
	return lo_truncate64(conn, fd, length);
    }
};

/*
 *----------------------------------------------------------------------
 *
 * seek_command --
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
int
seek_command(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 4, kUsageSeek)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int fd, whence;
    typename Width::Value offset;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK ||
	Width::get(interp, objv[3], &offset) != TCL_OK ||
	get_whence(interp, objv[4], &whence) != TCL_OK) {
	return TCL_ERROR;
    }

    typename Width::Value position;
    if (!lo_call(
	    cmd, [&] { position = Width::seek(conn, fd, offset, whence); },
	    [&] { return position == -1; }, kMsgSeekFailed)) {
	return TCL_ERROR;
    }
    return cmd.ok(Width::make(position));
}

/*
 *----------------------------------------------------------------------
 *
 * tell_command --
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
int
tell_command(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 2, kUsageFd)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int fd;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK) {
	return TCL_ERROR;
    }

    typename Width::Value position;
    if (!lo_call(
	    cmd, [&] { position = Width::tell(conn, fd); },
	    [&] { return position == -1; }, kMsgTellFailed)) {
	return TCL_ERROR;
    }
    return cmd.ok(Width::make(position));
}

/*
 *----------------------------------------------------------------------
 *
 * truncate_command --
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
int
truncate_command(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 3, kUsageTruncate)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int fd;
    typename Width::Value length;
    if (Tcl_GetIntFromObj(interp, objv[2], &fd) != TCL_OK ||
	Width::get(interp, objv[3], &length) != TCL_OK) {
	return TCL_ERROR;
    }

    int status;
    if (!lo_call(
	    cmd, [&] { status = Width::truncate(conn, fd, length); },
	    [&] { return status < 0; }, kMsgTruncateFailed)) {
	return TCL_ERROR;
    }
    return cmd.ok(Tcl_NewIntObj(status));
}

} // namespace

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
    return seek_command<LoWidth32>(interp, objc, objv);
}

int
Pg_lo_lseek64(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return seek_command<LoWidth64>(interp, objc, objv);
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
    return tell_command<LoWidth32>(interp, objc, objv);
}

int
Pg_lo_tell64(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return tell_command<LoWidth64>(interp, objc, objv);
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
Pg_lo_truncate(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return truncate_command<LoWidth32>(interp, objc, objv);
}

int
Pg_lo_truncate64(ClientData, Tcl_Interp *interp, int objc,
		 Tcl_Obj *const objv[])
{
    return truncate_command<LoWidth64>(interp, objc, objv);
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
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 2, kUsageCreat)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int mode = 0;
    if (get_creat_mode(interp, objv[2], &mode) != TCL_OK) {
	return TCL_ERROR;
    }

    Oid lobjId;
    if (!lo_call(
	    cmd, [&] { lobjId = lo_creat(conn, mode); },
	    [&] { return lobjId == InvalidOid; }, kMsgCreateFailed)) {
	return TCL_ERROR;
    }
    return cmd.ok(Tcl_NewIntObj((int)lobjId));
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
Pg_lo_unlink(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 2, kUsageFd)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int lobjId;
    if (Tcl_GetIntFromObj(interp, objv[2], &lobjId) != TCL_OK) {
	return TCL_ERROR;
    }

    int status;
    if (!lo_call(
	    cmd, [&] { status = lo_unlink(conn, (Oid)lobjId); },
	    [&] { return status < 0; }, kMsgUnlinkFailed)) {
	return TCL_ERROR;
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
Pg_lo_import(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 2, kUsageImport)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    /* libpq hands the name's bytes to the system as they are: Tcl 8's own
     * form of a character above U+FFFF would name another file than the
     * one Tcl's open makes (under a UTF-8 system encoding). */
    const char *filename = Tcl_GetString(objv[2]);
    PgText name(objv[2]);
    Oid lobjId;
    if (!lo_run(cmd, [&] { lobjId = lo_import(conn, name.c_str()); })) {
	return TCL_ERROR;
    }
    if (lobjId == InvalidOid) {
	std::string prefix =
	    std::string(kMsgImportPrefix) + filename + kMsgFileSuffix;
	return cmd.failLibpq(prefix.c_str());
    }
    return cmd.ok(Tcl_NewLongObj((long)lobjId));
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
Pg_lo_export(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    if (!lo_begin(cmd, 3, kUsageExport)) {
	return TCL_ERROR;
    }
    PGconn *conn = cmd.conn;

    int lobjId;
    if (Tcl_GetIntFromObj(interp, objv[2], &lobjId) != TCL_OK) {
	return TCL_ERROR;
    }
    const char *filename = Tcl_GetString(objv[3]);
    PgText name(objv[3]); /* As for pg_lo_import. */

    int status;
    if (!lo_run(cmd, [&] {
	    status = lo_export(conn, (Oid)lobjId, name.c_str());
	})) {
	return TCL_ERROR;
    }
    if (status == -1) {
	std::string prefix =
	    std::string(kMsgExportPrefix) + filename + kMsgFileSuffix;
	return cmd.failLibpq(prefix.c_str());
    }
    return TCL_OK;
}
