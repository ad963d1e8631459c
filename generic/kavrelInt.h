/*
 * kavrelInt.h --
 *
 *	Internal header of the Kavrel extension: the records shared by the
 *	source files (connection record, notification bindings, queued
 *	events), the operations one file offers the others, the command
 *	procedures of the command table, and the small RAII owners that keep
 *	"freed on every path" true by construction.
 *
 *	Files and what they hold:
 *	    kavrel.cpp          entry points and the command table
 *	    kavrelId.cpp        connection handles, the channel type, result slots
 *	    kavrelCopy.cpp      COPY data through the connection channel
 *	    kavrelNotify.cpp    event source: notifications, connection loss,
 *	                        result readiness
 *	    kavrelConnCmds.cpp  pg_connect, pg_disconnect, pg_conndefaults
 *	    kavrelStatusCmds.cpp  transaction/parameter status, pid, version,
 *	                        password encryption
 *	    kavrelQueryCmds.cpp pg_exec and friends, parameter-list parsing
 *	    kavrelResultCmds.cpp pg_result and field conversion
 *	    kavrelRowCmds.cpp   pg_select, pg_execute
 *	    kavrelAsyncCmds.cpp pg_sendquery and friends, result callbacks
 *	    kavrelEventCmds.cpp pg_listen, pg_on_connection_loss
 *	    kavrelNotice.cpp    pg_notice_handler and the notice processor
 *	    kavrelLargeObj.cpp  pg_lo_* commands
 *	    kavrelEscape.cpp    quoting and escaping commands
 *	    kavrelStream.cpp    kavrel::stream, kavrel::sendstream (rows as
 *	                        they arrive, in single-row mode)
 */

#ifndef KAVREL_INT_H
#define KAVREL_INT_H

#include <tcl.h>
#include <libpq-fe.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

/*
 * ---------------------------------------------------------------------
 * Compatibility: everything that depends on the Tcl version lives here.
 * A build for another Tcl major version changes only this block.
 * ---------------------------------------------------------------------
 */

#define KAVREL_PACKAGE_NAME "Kavrel"
#define KAVREL_PACKAGE_VERSION "2.1.1"
/* Oldest Tcl the stubs binding accepts (0 = this version or later). */
#define KAVREL_TCL_STUBS_VERSION "8.4"
/* The channel type uses the version-5 layout of Tcl 8.6; its close
 * procedure is the one-step closeProc, so close2Proc stays empty. */
#define KAVREL_CHANNEL_VERSION TCL_CHANNEL_VERSION_5
/* Length type of Tcl's object interfaces (int in 8.x, Tcl_Size in 9). */
typedef int KavrelSize;

/*
 * The extension's own records (connection record, slot array, bindings,
 * listen entries, script copies) come from Tcl's allocator.  Tcl's
 * threaded allocator keeps small blocks in caches of its own, which hides
 * use-after-free and leaks from AddressSanitizer, so the sanitizer build
 * takes these records from malloc instead.  Queued events stay with
 * ckalloc: Tcl frees them.
 */
#ifdef KAVREL_RECORDS_FROM_MALLOC
#include <cstdlib>
#define KavrelAlloc(size) std::malloc(size)
#define KavrelRealloc(ptr, size) std::realloc((ptr), (size))
#define KavrelFree(ptr) std::free(ptr)
#else
#define KavrelAlloc(size) ckalloc(size)
#define KavrelRealloc(ptr, size) ckrealloc((char *)(ptr), (size))
#define KavrelFree(ptr) ckfree((char *)(ptr))
#endif

/*
 * ---------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------
 */

struct PgNotifyBinding;
struct PgStream;		/* kavrelStream.cpp */

/*
 * PgNoticeState --
 *	The notice command of a connection.  Read and written only by
 *	kavrelNotice.cpp.
 */
struct PgNoticeState {
    Tcl_Obj *command;		/* Notice command prefix, one reference;
				 * NULL when notices are dropped. */
    Tcl_Interp *interp;		/* Where the prefix runs; NULL when none or
				 * when that interpreter was deleted. */
    int installed;		/* Non-zero once the notice processor is set
				 * on the PGconn. */
    int deferDepth;		/* Non-zero while a channel procedure is
				 * inside libpq: notices are held then. */
    Tcl_Obj *held;		/* List of notice texts held, one reference,
				 * or NULL. */
};

/*
 * PgCallbackState --
 *	The pending result callback of a connection: both members set, or
 *	both NULL.  Read and written only by kavrelCallback.cpp.
 */
struct PgCallbackState {
    Tcl_Obj *command;		/* The callback value, one reference. */
    Tcl_Interp *interp;		/* Where it runs.  Watched for deletion
				 * (not preserved) while set. */
};

/*
 * PgConnectionId --
 *
 *	One per connection, owned by its Tcl channel.  A plain struct: it is
 *	allocated with KavrelAlloc, every member is released in the one teardown
 *	(PgDelConnectionId), and the record itself goes through
 *	Tcl_EventuallyFree so that an event procedure holding it with
 *	Tcl_Preserve can still read it after the close.
 */
struct PgConnectionId {
    char id[32];		/* Handle name, "pgsql%d". */
    PGconn *conn;		/* NULL once the close has run. */
    int slotCount;		/* Entries of resultSlots: 16, 32, 64, 128. */
    int slotHardMax;		/* 128. */
    int lastSlot;		/* Slot handed out last, -1 before the first. */
    int copySlot;		/* Slot of the COPY result, -1 when none. */
    int copyActive;		/* Non-zero while a COPY is in progress. */
    PGresult **resultSlots;	/* KavrelAlloc'd array of slotCount results. */
    PgNotifyBinding *notifyBindings; /* Per-interpreter bindings. */
    int notifierRunning;	/* Non-zero while the socket is watched. */
    int notifierSocket;		/* Descriptor watched by the file handler
				 * (recorded when watching starts), -1 when
				 * none.  libpq owns the descriptor; the
				 * extension never closes it. */
    PgNoticeState notice;	/* Notice command (kavrelNotice.cpp). */
    char *copyBuffer;		/* Partly delivered COPY row (PQfreemem). */
    char *copyNext;		/* First byte of copyBuffer not handed out. */
    int copyRemaining;		/* Bytes from copyNext to the row's end. */
    int copyAtLineStart;	/* COPY IN: the data written so far ends at a
				 * line boundary (or nothing was written), so
				 * an end-of-data marker may start here. */
    char copyPending[2];	/* COPY IN: the start of a possible end marker
				 * (a backslash, or a backslash and a point)
				 * written alone at a line start, held until
				 * the next write decides what it is. */
    int copyPendingLen;		/* Bytes held in copyPending. */
    int copyDrain;		/* COPY started by pg_exec: at its end, the
				 * rest of the statement's results are read
				 * and dropped, as the next pg_exec would. */
    int copyUnprobed;		/* COPY IN: bytes written since the socket
				 * was last looked at for a lost server. */
    PgCallbackState callback;	/* Pending result callback
				 * (kavrelCallback.cpp). */
    Tcl_Channel channel;	/* The connection channel itself. */
    int libpqDepth;		/* Nesting of guarded libpq calls in progress
				 * (see PgLibpqCall). */
    int notifierSuspended;	/* The file handler was taken off the socket
				 * because its input arrived while libpq was
				 * inside a call on the connection; it goes
				 * back when the outermost call returns. */
    PGconn *deferredFinish;	/* Connection closed from a script that ran
				 * inside libpq (a notice command): finished
				 * when the outermost libpq call returns. */
    PgStream *stream;		/* The streaming query that owns the
				 * connection while it runs, or NULL
				 * (kavrelStream.cpp). */
};

/*
 * PgListenEntry --
 *	One listen registration of one interpreter.  Plain struct,
 *	KavrelAlloc'd.
 */
struct PgListenEntry {
    char *script;		/* Owned copy of the listen script. */
    char usePid;		/* Non-zero when registered with -pid. */
    Tcl_Obj *command;		/* The script as a value, one reference,
				 * parsed as a list when it is one: each
				 * event runs a copy of it, so the parse and
				 * the command lookup are done once. */
};

/*
 * PgNotifyBinding --
 *	The scripts one interpreter bound to one connection.  Plain struct,
 *	KavrelAlloc'd, released by PgFreeNotifyBindings when the connection
 *	closes.
 */
struct PgNotifyBinding {
    PgNotifyBinding *next;
    Tcl_Interp *interp;		/* NULL once the interpreter is deleted. */
    Tcl_HashTable listenTable;	/* Key: notification name; value:
				 * PgListenEntry *, owned by the table. */
    char *connLossScript;	/* Owned copy, or NULL. */
};

/*
 * PgNotifyEvent --
 *	One queued event.  The header comes first so the record is a
 *	Tcl_Event.  Allocated with ckalloc; Tcl frees it after its procedure
 *	returned 1.
 */
struct PgNotifyEvent {
    Tcl_Event header;
    PGnotify *notify;		/* Owned (PQfreemem), NULL for connection
				 * loss and result-ready events. */
    PgConnectionId *connid;	/* NULL when neutralised. */
};

/*
 * ---------------------------------------------------------------------
 * RAII owners for locals
 * ---------------------------------------------------------------------
 */

struct PgResultDeleter {
    void operator()(PGresult *res) const noexcept { PQclear(res); }
};
/* A PGresult owned by one scope; release() it into a result slot. */
typedef std::unique_ptr<PGresult, PgResultDeleter> PgResultPtr;

struct PgFreememDeleter {
    void operator()(void *p) const noexcept { PQfreemem(p); }
};
/* Memory that libpq handed out and wants back through PQfreemem. */
template <typename T>
using PgMemPtr = std::unique_ptr<T, PgFreememDeleter>;

struct PgConninfoDeleter {
    void operator()(PQconninfoOption *opts) const noexcept {
	PQconninfoFree(opts);
    }
};
typedef std::unique_ptr<PQconninfoOption, PgConninfoDeleter> PgConninfoPtr;

struct TclFreeDeleter {
    void operator()(void *p) const noexcept { ckfree(p); }
};
/* Memory from Tcl's allocator owned by one scope. */
template <typename T>
using TclMemPtr = std::unique_ptr<T, TclFreeDeleter>;

/*
 * ObjRef --
 *	Holds one reference to a Tcl value.  Copy takes another reference,
 *	move steals it, assignment releases the old value after taking the
 *	new one, destruction releases.
 */
class ObjRef {
public:
    ObjRef() noexcept : obj_(nullptr) {}
    explicit ObjRef(Tcl_Obj *obj) noexcept : obj_(obj) {
	if (obj_) Tcl_IncrRefCount(obj_);
    }
    ObjRef(const ObjRef &other) noexcept : ObjRef(other.obj_) {}
    ObjRef(ObjRef &&other) noexcept : obj_(other.obj_) {
	other.obj_ = nullptr;
    }
    ObjRef &operator=(const ObjRef &other) noexcept {
	reset(other.obj_);
	return *this;
    }
    ObjRef &operator=(ObjRef &&other) noexcept {
	if (this != &other) {
	    Tcl_Obj *old = obj_;
	    obj_ = other.obj_;
	    other.obj_ = nullptr;
	    if (old) Tcl_DecrRefCount(old);
	}
	return *this;
    }
    ~ObjRef() {
	if (obj_) Tcl_DecrRefCount(obj_);
    }
    /* Take a reference to obj, then drop the old one (safe for obj==old). */
    void reset(Tcl_Obj *obj = nullptr) noexcept {
	if (obj) Tcl_IncrRefCount(obj);
	Tcl_Obj *old = obj_;
	obj_ = obj;
	if (old) Tcl_DecrRefCount(old);
    }
    Tcl_Obj *get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    /* Takes over a reference someone else took (no new reference). */
    static ObjRef adopt(Tcl_Obj *obj) noexcept {
	ObjRef ref;
	ref.obj_ = obj;
	return ref;
    }
    /* Gives the reference away: the caller owns it now. */
    Tcl_Obj *release() noexcept {
	Tcl_Obj *obj = obj_;
	obj_ = nullptr;
	return obj;
    }

private:
    Tcl_Obj *obj_;
};

/*
 * Preserved --
 *	Tcl_Preserve for one scope.
 */
class Preserved {
public:
    explicit Preserved(ClientData data) noexcept : data_(data) {
	Tcl_Preserve(data_);
    }
    Preserved(const Preserved &) = delete;
    Preserved &operator=(const Preserved &) = delete;
    ~Preserved() { Tcl_Release(data_); }

private:
    ClientData data_;
};

/*
 * PgLibpqCall --
 *
 *	Guards one libpq call that may read from the server.  libpq runs the
 *	notice processor from inside such calls, and a notice command may
 *	close the connection; finishing the PGconn then would pull it from
 *	under libpq.  While a guard is alive the record is preserved and the
 *	close procedure leaves PQfinish to the outermost guard.  After the
 *	call, alive() tells whether the connection still exists; when it does
 *	not, the command must not touch the record's slots or state and
 *	fails with PG_MSG_CLOSED_DURING_CALL.
 */
class PgLibpqCall {
public:
    explicit PgLibpqCall(PgConnectionId *connid) noexcept;
    PgLibpqCall(const PgLibpqCall &) = delete;
    PgLibpqCall &operator=(const PgLibpqCall &) = delete;
    ~PgLibpqCall();
    bool alive() const noexcept { return connid_->conn != nullptr; }

private:
    PgConnectionId *connid_;
};

#define PG_MSG_CLOSED_DURING_CALL \
    "connection was closed while the command was running"

/*
 * A script that runs inside a libpq call on a connection (a notice command,
 * or an event loop entered from one) must not start another call on the
 * same connection: libpq is not re-entrant.  Such commands fail at once
 * with this message.
 */
#define PG_MSG_CALL_IN_PROGRESS \
    "Operation not allowed while a command on this connection is in progress"

inline bool
PgInLibpqCall(const PgConnectionId *connid)
{
    return connid->libpqDepth > 0;
}

/*
 * While a streaming query (kavrel::stream, kavrel::sendstream) reads its
 * rows, the connection belongs to it: a command that would start a libpq
 * call on it fails with this message.
 */
#define PG_MSG_STREAM_IN_PROGRESS \
    "Operation not allowed while a stream is in progress"

/* Sets PG_MSG_CALL_IN_PROGRESS and returns true when libpq is inside a
 * call on the connection; sets PG_MSG_STREAM_IN_PROGRESS and returns true
 * when a streaming query owns it. */
bool PgRefuseNestedCall(Tcl_Interp *interp, const PgConnectionId *connid);

/*
 * ---------------------------------------------------------------------
 * Shared operations
 * ---------------------------------------------------------------------
 */

/* Tcl version recorded at load time (read by pg_result -dict). */
extern double kavrel_tcl_version;

/* kavrelId.cpp: connection handles and the channel type. */
extern const Tcl_ChannelType Pg_ConnType;
void PgSetConnectionId(Tcl_Interp *interp, PGconn *conn);
PGconn *PgGetConnectionId(Tcl_Interp *interp, const char *id,
			  PgConnectionId **connid_p);
int PgDelConnectionId(ClientData cData, Tcl_Interp *interp);
void PgWatchProc(ClientData instanceData, int mask);
int PgGetHandleProc(ClientData instanceData, int direction,
		    ClientData *handlePtr);
int PgQueryOK(Tcl_Interp *interp, PGconn *conn, PgConnectionId *connid,
	      int callbackAllowed);

/* kavrelId.cpp: result handles. */
int PgSetResultId(Tcl_Interp *interp, const char *connid_c, PGresult *res);
int getresid(Tcl_Interp *interp, const char *id, PgConnectionId **connid_p);
PGresult *PgGetResultId(Tcl_Interp *interp, const char *id);
int PgDelResultId(Tcl_Interp *interp, const char *id);
int PgGetConnByResultId(Tcl_Interp *interp, const char *resid_c);
/* Enter COPY state for a result just stored in slot `slot`, when its
 * status is PGRES_COPY_OUT or PGRES_COPY_IN. */
void PgEnterCopyIfNeeded(PgConnectionId *connid, int slot, int resetBuffer);

/* kavrelCopy.cpp: COPY through the channel. */
int PgInputProc(ClientData instanceData, char *buf, int bufSize,
		int *errorCodePtr);
int PgOutputProc(ClientData instanceData, const char *buf, int toWrite,
		 int *errorCodePtr);
int PgEndCopy(PgConnectionId *connid);
/* Ends a COPY nobody can serve any more (its result handle was cleared,
 * or pg_execute refused it): COPY IN data is ended with an error, COPY OUT
 * data is read and dropped, and the statement's results are discarded. */
void PgAbandonCopy(PgConnectionId *connid);

/* kavrelNotify.cpp: event source and dispatch. */
PgNotifyBinding *Pg_get_notifies(Tcl_Interp *interp, PgConnectionId *connid);
void PgStartNotifyEventSource(PgConnectionId *connid);
void PgStopNotifyEventSource(PgConnectionId *connid, bool allEvents);
/* PQnotifies may run the notice processor: call the transfer inside the
 * PgLibpqCall scope of the preceding libpq call and check alive() after it
 * as after that call. */
void PgNotifyTransferEvents(PgConnectionId *connid);
/* The step after a command's guarded libpq call: when the connection is
 * still open, queue the notifications libpq received meanwhile.  Returns
 * false when the connection was closed, during the call or the transfer
 * (the command then fails with PG_MSG_CLOSED_DURING_CALL). */
inline bool
PgTransferAfterCall(PgConnectionId *connid, const PgLibpqCall &call)
{
    if (!call.alive()) {
	return false;
    }
    PgNotifyTransferEvents(connid);
    return call.alive();
}
void PgConnLossTransferEvents(PgConnectionId *connid);
/* Puts the file handler back on the socket when it was suspended while
 * libpq was inside a call (run by the outermost PgLibpqCall). */
void PgResumeNotifyEventSource(PgConnectionId *connid);
/* Queues a result-ready event when a query is in progress and its next
 * result can already be collected without waiting (its input was read
 * before the callback was registered, so the socket may never become
 * readable again). */
void PgQueueResultReadyIfComplete(PgConnectionId *connid);
void PgNotifyInterpDelete(ClientData clientData, Tcl_Interp *interp);
/* Puts the event source's file handler back on the socket after a
 * streaming query watched the socket with a handler of its own; nothing
 * when the source does not run. */
void PgNotifyReclaimSocket(PgConnectionId *connid);
/* Close-procedure step: release every binding of the connection. */
void PgFreeNotifyBindings(PgConnectionId *connid);
PgListenEntry *PgNewListenEntry(const char *script, bool usePid);
void PgFreeListenEntry(PgListenEntry *entry);

/* kavrelCallback.cpp: the result callback of a connection. */
void PgSetResultCallback(PgConnectionId *connid, Tcl_Interp *interp,
			 Tcl_Obj *command);
bool PgTakeResultCallback(PgConnectionId *connid, Tcl_Interp **interpPtr,
			  ObjRef *commandPtr);
void PgClearResultCallback(PgConnectionId *connid);
inline bool
PgResultCallbackPending(const PgConnectionId *connid)
{
    return connid->callback.command != nullptr;
}

/* kavrelNotice.cpp */
/* Close-procedure step: release the notice command, forget its
 * interpreter and drop held notices. */
void PgClearNoticeHandler(PgConnectionId *connid);

/*
 * PgHoldNotices --
 *	For the scope of a channel procedure's libpq calls: a notice that
 *	arrives then is held and its command runs right after the Tcl command
 *	that made the channel call (gets, read, puts, flush, ...) has
 *	finished, not in the middle of Tcl's channel machinery, where a
 *	script touching the same channel would corrupt its buffers.
 */
class PgHoldNotices {
public:
    explicit PgHoldNotices(PgConnectionId *connid) noexcept
	: connid_(connid) {
	connid_->notice.deferDepth++;
    }
    PgHoldNotices(const PgHoldNotices &) = delete;
    PgHoldNotices &operator=(const PgHoldNotices &) = delete;
    ~PgHoldNotices() { connid_->notice.deferDepth--; }

private:
    PgConnectionId *connid_;
};

/* kavrelQueryCmds.cpp: parameter-list parsers, shared with the
 * asynchronous commands. */
int get_result_format(Tcl_Interp *interp, Tcl_Obj *list, int *resultFormat);
int get_param_formats(Tcl_Interp *interp, Tcl_Obj *list, int nParams,
		      bool *allText, std::vector<int> *formats);
int get_param_types(Tcl_Interp *interp, Tcl_Obj *list, int nParams,
		    std::vector<Oid> *types);
void get_param_values(Tcl_Obj *const objv[], int nParams, bool allText,
		      const std::vector<int> &formats,
		      std::vector<const char *> *values,
		      std::vector<int> *lengths);

/* kavrelResultCmds.cpp: field conversion, shared with the row loops. */
Tcl_Obj *result_get_obj(PGresult *result, int tupno, int column);
Tcl_Obj *get_row_list_obj(Tcl_Interp *interp, PGresult *result, int tupno);

/*
 * PgFieldReader --
 *	The conversion of result_get_obj for walks over many fields of one
 *	result: the column formats are read once, the length libpq knows is
 *	used instead of scanning again, and every NULL or empty field gets
 *	one empty value that the reader holds.  So get() may return a shared
 *	value: callers store it (list element, variable) and never change it
 *	in place.  The reader must not outlive the result.
 */
class PgFieldReader {
public:
    explicit PgFieldReader(const PGresult *res);
    int columns() const noexcept { return (int)binary_.size(); }
    /* The field names as values, one reference each. */
    std::vector<ObjRef> names() const;
    Tcl_Obj *get(int tupno, int column) const noexcept {
	int len = PQgetlength(res_, tupno, column);
	if (len == 0) {
	    return binary_[column] ? emptyBytes_.get() : empty_.get();
	}
	const char *bytes = PQgetvalue(res_, tupno, column);
	if (binary_[column]) {
	    return Tcl_NewByteArrayObj((const unsigned char *)bytes, len);
	}
	return Tcl_NewStringObj(bytes, len);
    }

private:
    const PGresult *res_;
    std::vector<char> binary_;	/* Per column: non-zero when binary. */
    ObjRef empty_;		/* Shared empty string. */
    ObjRef emptyBytes_;		/* Shared empty byte array. */
};

/*
 * ---------------------------------------------------------------------
 * Command procedures (the command table is in kavrel.cpp)
 * ---------------------------------------------------------------------
 */

#define KAVREL_CMD(name) \
    int name(ClientData clientData, Tcl_Interp *interp, int objc, \
	     Tcl_Obj *const objv[])

KAVREL_CMD(Pg_conndefaults);
KAVREL_CMD(Pg_connect);
KAVREL_CMD(Pg_disconnect);
KAVREL_CMD(Pg_exec);
KAVREL_CMD(Pg_select);
KAVREL_CMD(Pg_result);
KAVREL_CMD(Pg_execute);
KAVREL_CMD(Pg_lo_open);
KAVREL_CMD(Pg_lo_close);
KAVREL_CMD(Pg_lo_read);
KAVREL_CMD(Pg_lo_write);
KAVREL_CMD(Pg_lo_lseek);
KAVREL_CMD(Pg_lo_creat);
KAVREL_CMD(Pg_lo_tell);
KAVREL_CMD(Pg_lo_unlink);
KAVREL_CMD(Pg_lo_import);
KAVREL_CMD(Pg_lo_export);
KAVREL_CMD(Pg_listen);
KAVREL_CMD(Pg_sendquery);
KAVREL_CMD(Pg_sendquery_prepared);
KAVREL_CMD(Pg_sendquery_params);
KAVREL_CMD(Pg_getresult);
KAVREL_CMD(Pg_isbusy);
KAVREL_CMD(Pg_blocking);
KAVREL_CMD(Pg_cancelrequest);
KAVREL_CMD(Pg_on_connection_loss);
KAVREL_CMD(Pg_escape_string);
KAVREL_CMD(Pg_quote);
KAVREL_CMD(Pg_escape_bytea);
KAVREL_CMD(Pg_unescape_bytea);
KAVREL_CMD(Pg_transaction_status);
KAVREL_CMD(Pg_parameter_status);
KAVREL_CMD(Pg_exec_prepared);
KAVREL_CMD(Pg_exec_params);
KAVREL_CMD(Pg_notice_handler);
KAVREL_CMD(Pg_result_callback);
KAVREL_CMD(Pg_encrypt_password);
KAVREL_CMD(Pg_lo_truncate);
KAVREL_CMD(Pg_describe_cursor);
KAVREL_CMD(Pg_describe_prepared);
KAVREL_CMD(Pg_backend_pid);
KAVREL_CMD(Pg_server_version);
KAVREL_CMD(Pg_lo_tell64);
KAVREL_CMD(Pg_lo_lseek64);
KAVREL_CMD(Pg_lo_truncate64);
KAVREL_CMD(Pg_escape_l_i);

/* Commands of the kavrel namespace (kavrelStream.cpp). */
KAVREL_CMD(Kavrel_stream);
KAVREL_CMD(Kavrel_sendstream);

#endif /* KAVREL_INT_H */
