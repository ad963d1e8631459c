/*
 * kavrelInt.h --
 *
 *	Internal header of the Kavrel extension: the connection record and
 *	its per-subsystem parts, the RAII owners that keep "freed on every
 *	path" true by construction, the command frame, and the operations
 *	that one source file offers the others.  What only one file uses is
 *	declared in that file.
 *
 *	Files, and what each one owns:
 *	    kavrel.cpp          entry points and the command table
 *	    kavrelCmd.cpp       the command frame: argument counts, handle
 *				lookup, busy guard, guarded libpq calls,
 *				failures and their error codes
 *	    kavrelId.cpp        connection handles, the channel type with its
 *				close and thread-action procedures, result
 *				slots
 *	    kavrelHandle.cpp    handle values that remember the record and
 *				slot they named, checked on every use
 *	    kavrelCopy.cpp      COPY through the connection channel
 *	    kavrelNotify.cpp    the event source: the socket's one watch,
 *				notifications, connection loss, result
 *				readiness, listen bindings
 *	    kavrelCallback.cpp  the result callback of a connection
 *	    kavrelNotice.cpp    notices and pg_notice_handler
 *	    kavrelScript.cpp    the runner of every stored script
 *	    kavrelConnCmds.cpp  pg_connect, pg_disconnect, pg_conndefaults
 *	    kavrelStatusCmds.cpp  connection status and password encryption
 *	    kavrelQueryCmds.cpp the parameter pipeline; pg_exec and friends
 *	    kavrelResultCmds.cpp pg_result
 *	    kavrelRowCmds.cpp   pg_select, pg_execute
 *	    kavrelRowWalker.cpp the row walker: the loops of pg_select,
 *				pg_execute, kavrel::stream and
 *				kavrel::copyout, their bodies
 *				run in Tcl's non-recursive engine
 *	    kavrelAsyncCmds.cpp pg_sendquery and friends, pg_getresult,
 *				pg_isbusy, pg_blocking, pg_cancelrequest,
 *				pg_result_callback
 *	    kavrelEventCmds.cpp pg_listen, pg_on_connection_loss
 *	    kavrelLargeObj.cpp  pg_lo_* commands
 *	    kavrelEscape.cpp    quoting and escaping commands
 *	    kavrelStream.cpp    kavrel::stream and kavrel::sendstream: rows as
 *				they arrive, in libpq's single-row mode; the
 *				asynchronous stream's state machine
 *	    kavrelPipeline.cpp  kavrel::pipeline: many statements in libpq's
 *				pipeline mode
 *	    kavrelCopyRows.cpp  kavrel::copyin and kavrel::copyout: Tcl rows
 *				as COPY text and back
 *	    kavrelText.cpp      text between Tcl and libpq
 *	    kavrelWait.cpp      the wait of a synchronous command for the
 *				server, watching the interpreter's time
 *				limit and cancellation
 */

#ifndef KAVREL_INT_H
#define KAVREL_INT_H

#include <tcl.h>
#include <libpq-fe.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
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
/*
 * The channel type uses the version-5 layout, which Tcl 8.6 and Tcl 9 both
 * read.  Tcl 8 closes through the one-step closeProc, and close2Proc stays
 * empty; Tcl 9 calls only close2Proc (closeProc must be empty), which
 * refuses to close one side alone and otherwise closes the connection.
 */
#define KAVREL_CHANNEL_VERSION TCL_CHANNEL_VERSION_5
#if TCL_MAJOR_VERSION < 9
/* Oldest Tcl the stubs binding accepts (this version or a later 8.x). */
#define KAVREL_TCL_STUBS_VERSION "8.4"
#define KAVREL_CLOSE_PROC(proc) (proc)
#define KAVREL_CLOSE2_PROC(proc) nullptr
/* Length type of Tcl's object interfaces, and its largest value. */
typedef int KavrelSize;
#define KAVREL_SIZE_MAX INT_MAX
/* Whether Tcl's allocator hands out a block of n bytes (ckalloc takes an
 * unsigned int). */
inline bool
KavrelAllocFits(size_t n)
{
    return n <= UINT_MAX;
}
/* What a free procedure (Tcl_EventuallyFree) is given. */
typedef char *KavrelFreeArg;
/* Tcl_SetVar2Ex's flag to read "name(element)" in a name without part2. */
#define KAVREL_PARSE_PART1 TCL_PARSE_PART1
/* What a value type has after its setFromAnyProc (Tcl 9 adds fields). */
#define KAVREL_OBJTYPE_TAIL
#else
/* A build for Tcl 9 loads into Tcl 9 only: its stubs table differs. */
#define KAVREL_TCL_STUBS_VERSION "9.0"
#define KAVREL_CLOSE_PROC(proc) nullptr
#define KAVREL_CLOSE2_PROC(proc) (proc)
typedef Tcl_Size KavrelSize;
#define KAVREL_SIZE_MAX TCL_SIZE_MAX
inline bool
KavrelAllocFits(size_t)
{
    return true;
}
typedef void *KavrelFreeArg;
/* Tcl 9 always reads "name(element)" in such a name. */
#define KAVREL_PARSE_PART1 0
#define KAVREL_OBJTYPE_TAIL TCL_OBJTYPE_V0
#endif

/* Tcl version recorded at load time (read by pg_result -dict).  Atomic:
 * every load writes it, from whatever thread loads. */
extern std::atomic<double> kavrel_tcl_version;
/* Tcl's non-recursive engine (Tcl_NRCreateCommand, Tcl_NREvalObj,
 * Tcl_NRAddCallback) came with 8.6: an older Tcl's stubs table has no such
 * entries, and the row loops then run their bodies recursively. */
inline bool
KavrelHasNR() noexcept
{
    return kavrel_tcl_version >= 8.6;
}

/*
 * KavrelGetBytes --
 *	The byte-array form of a value, for libpq.  Tcl 8 gives every value
 *	one (a character above U+00FF keeps its low byte only); Tcl 9
 *	refuses a value holding such a character: the result is then NULL,
 *	with Tcl's message in interp when one is given.
 */
inline const unsigned char *
KavrelGetBytes(Tcl_Interp *interp, Tcl_Obj *obj, KavrelSize *lenPtr)
{
#if TCL_MAJOR_VERSION < 9
    (void)interp;
    return Tcl_GetByteArrayFromObj(obj, lenPtr);
#else
    return Tcl_GetBytesFromObj(interp, obj, lenPtr);
#endif
}

/*
 * Text between Tcl and libpq.  Connections exchange UTF-8 (client encoding
 * UTF8).  Tcl 9 keeps strings in UTF-8 too (but for a NUL character, as
 * C0 80, which PostgreSQL text cannot hold anyway), so text passes as it
 * is.  Tcl 8 keeps a character above U+FFFF as a surrogate pair, each half
 * written as three bytes, which is not UTF-8: there such a pair becomes
 * the character's four bytes on the way to libpq, and four bytes from
 * libpq become the pair (PgText, PgNewText).
 */
constexpr bool kTextPairs = TCL_MAJOR_VERSION < 9;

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
 * RAII owners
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
    void operator()(PQconninfoOption *opts) const noexcept
    {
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
 *	new one, destruction releases.  adopt() and release() hand a
 *	reference over without counting it twice.
 */
class ObjRef {
public:
    ObjRef() noexcept : obj_(nullptr) {}
    explicit ObjRef(Tcl_Obj *obj) noexcept : obj_(obj)
    {
	if (obj_)
	    Tcl_IncrRefCount(obj_);
    }
    ObjRef(const ObjRef &other) noexcept : ObjRef(other.obj_) {}
    ObjRef(ObjRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    ObjRef &operator=(const ObjRef &other) noexcept
    {
	reset(other.obj_);
	return *this;
    }
    ObjRef &operator=(ObjRef &&other) noexcept
    {
	if (this != &other) {
	    Tcl_Obj *old = obj_;
	    obj_ = other.obj_;
	    other.obj_ = nullptr;
	    if (old)
		Tcl_DecrRefCount(old);
	}
	return *this;
    }
    ~ObjRef()
    {
	if (obj_)
	    Tcl_DecrRefCount(obj_);
    }
    /* Take a reference to obj, then drop the old one (safe for obj==old). */
    void reset(Tcl_Obj *obj = nullptr) noexcept
    {
	if (obj)
	    Tcl_IncrRefCount(obj);
	Tcl_Obj *old = obj_;
	obj_ = obj;
	if (old)
	    Tcl_DecrRefCount(old);
    }
    /* Takes over a reference someone else took (no new reference). */
    static ObjRef adopt(Tcl_Obj *obj) noexcept
    {
	ObjRef ref;
	ref.obj_ = obj;
	return ref;
    }
    /* Gives the reference away: the caller owns it now. */
    Tcl_Obj *release() noexcept
    {
	Tcl_Obj *obj = obj_;
	obj_ = nullptr;
	return obj;
    }
    Tcl_Obj *get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    Tcl_Obj *obj_;
};

/*
 * Preserved --
 *	Tcl_Preserve for one scope.
 */
class Preserved {
public:
    explicit Preserved(ClientData data) noexcept : data_(data)
    {
	Tcl_Preserve(data_);
    }
    Preserved(const Preserved &) = delete;
    Preserved &operator=(const Preserved &) = delete;
    ~Preserved() { Tcl_Release(data_); }

private:
    ClientData data_;
};

/*
 * ---------------------------------------------------------------------
 * Text between Tcl and libpq (kavrelText.cpp; see kTextPairs above)
 * ---------------------------------------------------------------------
 */

/*
 * PgText --
 *	The text of a Tcl value, or of a C string, as libpq is to get it:
 *	the bytes themselves, or a converted copy held here.  Neither copied
 *	nor moved (the text may point into the object).
 */
class PgText {
public:
    explicit PgText(Tcl_Obj *obj);
    explicit PgText(const char *text, KavrelSize len = -1);
    PgText(const PgText &) = delete;
    PgText &operator=(const PgText &) = delete;
    const char *c_str() const noexcept { return text_; }
    size_t size() const noexcept { return len_; }

private:
    void init(const char *text, size_t len);
    const char *text_;
    size_t len_;
    std::string copy_;
};

/*
 * PgMayHoldFourByte --
 *	Whether len bytes of libpq's text hold a byte of F0 or above, which
 *	only a four-byte character starts: the quick test of PgNewText, eight
 *	bytes at a time.
 */
inline bool
PgMayHoldFourByte(const char *text, size_t len) noexcept
{
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ull;
    if (len < 8) {
	for (size_t i = 0; i < len; i++) {
	    if (static_cast<unsigned char>(text[i]) >= 0xF0) {
		return true;
	    }
	}
	return false;
    }
    /* A byte of x is zero where the byte of text is F0 or above; the last
     * word may overlap the one before it. */
    uint64_t found = 0;
    for (size_t i = 0;; i += 8) {
	if (i > len - 8) {
	    i = len - 8;
	}
	uint64_t word;
	std::memcpy(&word, text + i, 8);
	uint64_t x = (word & highNibbles) ^ highNibbles;
	found |= (x - ones) & ~x & (ones << 7);
	if (i == len - 8) {
	    return found != 0;
	}
    }
}

/* PgNewText for text that may hold four-byte characters (kTextPairs). */
Tcl_Obj *PgNewTextPairs(const char *text, size_t len) noexcept;

/* A new value of libpq's text (len < 0: up to its zero byte).  NULL is the
 * empty text, as for Tcl_NewStringObj (PQfname of a COPY result). */
inline Tcl_Obj *
PgNewText(const char *text, KavrelSize len = -1) noexcept
{
    if constexpr (kTextPairs) {
	if (text == nullptr) {
	    return Tcl_NewObj();
	}
	size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
	if (PgMayHoldFourByte(text, n)) {
	    return PgNewTextPairs(text, n);
	}
	return Tcl_NewStringObj(text, static_cast<KavrelSize>(n));
    } else {
	return Tcl_NewStringObj(text, len);
    }
}
/* Appends libpq's text (up to its zero byte; NULL is the empty text) to an
 * unshared value. */
void PgAppendText(Tcl_Obj *obj, const char *text) noexcept;

/*
 * PostgreSQL text cannot hold a NUL character; Tcl keeps one inside a
 * string as the two bytes 0xC0 0x80, which libpq would copy into the SQL
 * text (or the server reject as an invalid multibyte character).  Text
 * that holds one is refused with this message.
 */
#define PG_MSG_TEXT_WITH_NUL                                                   \
    "string contains a NUL character, which PostgreSQL text cannot hold"
/* Whether len bytes of Tcl's text hold Tcl's form of a NUL character. */
inline bool
PgTextHoldsNul(const char *text, size_t len) noexcept
{
    const void *lead = len > 1 ? std::memchr(text, 0xC0, len - 1) : nullptr;
    while (lead != nullptr) {
	const char *p = static_cast<const char *>(lead);
	if (static_cast<unsigned char>(p[1]) == 0x80) {
	    return true;
	}
	size_t rest = len - 1 - static_cast<size_t>(p + 1 - text);
	lead = rest > 0 ? std::memchr(p + 1, 0xC0, rest) : nullptr;
    }
    return false;
}

/*
 * ---------------------------------------------------------------------
 * The connection record and its parts
 *
 * The record is a plain struct: it is allocated with KavrelAlloc and
 * cleared to zero, each part is released by the step its owner offers,
 * and the one teardown (PgDelConnectionId, the channel's close procedure)
 * calls those steps in a fixed order.  Each part is read and written only
 * by the file that owns it; the other files call its operations.
 * ---------------------------------------------------------------------
 */

/*
 * PgResultSlots -- owned by kavrelId.cpp.
 *	The results that own a result handle, by slot number.
 */
// clang-format off
struct PgResultSlots {
    int count;			/* Entries of results: 16, 32, 64, 128. */
    int hardMax;		/* 128. */
    int last;			/* Slot handed out last, -1 before the first. */
    PGresult **results;		/* KavrelAlloc'd; NULL marks a free slot. */
};
// clang-format on

/*
 * PgCopyState -- owned by kavrelCopy.cpp.
 *	A COPY in progress through the connection channel.
 */
// clang-format off
enum class PgCopyPhase {
    None,			/* No COPY: reads and writes fail. */
    Out,			/* COPY TO STDOUT: the channel reads rows. */
    OutEnded,			/* libpq reported the end of the COPY OUT data
				 * while filling a read; the next read reports
				 * the end of file. */
    In,				/* COPY FROM STDIN: the channel writes rows. */
};
// clang-format on
// clang-format off
struct PgCopyState {
    PgCopyPhase phase;
    int slot;			/* Slot of the COPY result, -1 when none. */
    int drain;			/* Started by pg_exec: at the end the rest of
				 * the statement's results are read and
				 * dropped, as the next pg_exec would. */
    char *row;			/* COPY OUT: a row handed out only in part
				 * (PQfreemem), or NULL. */
    char *rowNext;		/* First byte of row not handed out. */
    int rowLeft;		/* Bytes from rowNext to the row's end. */
    int atLineStart;		/* COPY IN: the data written so far ends at a
				 * line boundary, so an end-of-data marker may
				 * start here. */
    char pending[2];		/* COPY IN: a possible end marker (a backslash,
				 * or a backslash and a point) written alone
				 * at a line start, held until the next write
				 * decides what it is. */
    int pendingLen;		/* Bytes held in pending. */
    int unprobed;		/* COPY IN: bytes written since the socket was
				 * last looked at for a lost server. */
    int discardOutput;		/* Non-zero while the output of an abandoned
				 * COPY is flushed to be dropped. */
};
// clang-format on

struct PgNotifyBinding;
struct PgNotifyWalk;
struct PgStream;
struct PgPipeline;

/*
 * PgEventSource -- owned by kavrelNotify.cpp.
 *	The watch on the connection's socket and the scripts waiting on it.
 */
// clang-format off
struct PgEventSource {
    PgNotifyBinding *bindings;	/* Per-interpreter listen and loss scripts. */
    int running;		/* Non-zero while the socket is watched. */
    int socket;			/* libpq's descriptor of the socket when
				 * watching started, -1 when none.  libpq
				 * owns it; the extension never closes it. */
    int watch;			/* The event source's own duplicate of it,
				 * which the file handler watches; -1 when
				 * none. */
    int suspended;		/* The file handler was taken off the socket
				 * while libpq was inside a call on the
				 * connection; it goes back when the outermost
				 * call returns. */
    Tcl_FileProc *reader;	/* A streaming query that reads the socket
				 * itself: the handler hands it the socket's
				 * readiness; NULL when none. */
    ClientData readerData;
    int readerMask;		/* What the reader waits for (0: nothing
				 * now). */
    int forReader;		/* The source runs only because the reader
				 * needs the watch: it stops when the reader
				 * goes. */
    PgNotifyWalk *walks;	/* The walks of the bindings in progress,
				 * innermost first: a script they run may move
				 * the connection to another thread, and a
				 * walk told so stops without reading the
				 * record again. */
};
// clang-format on

/*
 * PgNoticeState -- owned by kavrelNotice.cpp.
 *	The notice command of a connection.
 */
// clang-format off
struct PgNoticeState {
    Tcl_Obj *command;		/* Notice command prefix, one reference;
				 * NULL when notices are dropped. */
    Tcl_Interp *interp;		/* Where the prefix runs; NULL when none or
				 * when that interpreter was deleted. */
    int installed;		/* Non-zero once the notice processor is set
				 * on the PGconn. */
    int holdDepth;		/* Non-zero while a channel procedure is
				 * inside libpq: notices are held then. */
    Tcl_Obj *held;		/* List of notice texts held, one reference,
				 * or NULL. */
};
// clang-format on

/*
 * PgCallbackState -- owned by kavrelCallback.cpp.
 *	The pending result callback: both members set, or both NULL.
 */
// clang-format off
struct PgCallbackState {
    Tcl_Obj *command;		/* The callback value, one reference. */
    Tcl_Interp *interp;		/* Where it runs.  Watched for deletion (not
				 * preserved) while set. */
};
// clang-format on

/*
 * PgConnectionId --
 *	One per connection, owned by its Tcl channel.  The core members are
 *	the handle's own (kavrelId.cpp); the parts belong to their files.
 *	The record goes through Tcl_EventuallyFree, so that whoever holds it
 *	with Tcl_Preserve can still read it (conn NULL) after the close.
 */
// clang-format off
struct PgConnectionId {
    char id[32];		/* Handle name, "pgsql%d" (maybe "_n"). */
    PGconn *conn;		/* NULL once the close has run, or once the
				 * channel moved to another thread while in
				 * use (movedBusy). */
    Tcl_Channel channel;	/* The connection channel itself. */
    int libpqDepth;		/* Nesting of guarded libpq calls in progress
				 * (see PgLibpqCall). */
    PGconn *deferredFinish;	/* Connection closed from a script that ran
				 * inside libpq (a notice command): finished
				 * when the outermost libpq call returns. */
    PgResultSlots slots;	/* kavrelId.cpp */
    PgCopyState copy;		/* kavrelCopy.cpp */
    PgEventSource events;	/* kavrelNotify.cpp */
    PgNoticeState notice;	/* kavrelNotice.cpp */
    PgCallbackState callback;	/* kavrelCallback.cpp */
    PgStream *stream;		/* kavrelStream.cpp: the streaming query
				 * that owns the connection, or NULL. */
    PgPipeline *pipeline;	/* kavrelPipeline.cpp: the pipeline that
				 * owns the connection, or NULL. */
    uintptr_t serial;		/* kavrelHandle.cpp: never reused, unlike
				 * the record's address and name. */
    int movedBusy;		/* The channel moved to another thread while
				 * a command or a stream of the old thread
				 * was using the connection: the old thread
				 * closed the libpq connection (conn NULL),
				 * and the handle can only be closed. */
};
// clang-format on

/*
 * PgLibpqCall --
 *
 *	Guards one libpq call that may read from the server.  libpq runs the
 *	notice processor from inside such calls, and a notice command may
 *	close the connection; finishing the PGconn then would pull it from
 *	under libpq.  While a guard is alive the record is preserved and the
 *	close procedure leaves PQfinish to the outermost guard.  After the
 *	call, alive() tells whether the connection still exists; when it does
 *	not, the caller must not touch the record's parts.  The outermost
 *	guard also hands the event source what the call found (a lost
 *	socket, a suspended watch).
 */
class PgHoldNotices;
class PgLibpqCall {
public:
    explicit PgLibpqCall(PgConnectionId *connid) noexcept;
    /* A call made while the connection's notices are held (the channel
     * procedures): libpq then runs no script, so nothing can close the
     * connection during the call, and the record is not preserved. */
    PgLibpqCall(PgConnectionId *connid, const PgHoldNotices &) noexcept;
    PgLibpqCall(const PgLibpqCall &) = delete;
    PgLibpqCall &operator=(const PgLibpqCall &) = delete;
    ~PgLibpqCall();
    bool alive() const noexcept { return connid_->conn != nullptr; }

private:
    PgConnectionId *connid_;
    bool preserved_;
};

/* Whether libpq is inside a guarded call on the connection: a script
 * running now runs from inside libpq (a notice command). */
inline bool
PgInLibpqCall(const PgConnectionId *connid)
{
    return connid->libpqDepth > 0;
}

/*
 * ---------------------------------------------------------------------
 * The command frame (kavrelCmd.cpp)
 * ---------------------------------------------------------------------
 */

/*
 * What a command needs of its connection before it may go on:
 *	PgGuard::None	the handle only (status commands, escaping);
 *	PgGuard::Libpq	it makes libpq calls on the connection, so it is
 *			refused while libpq is already inside one (a notice
 *			command) and while a streaming query owns the
 *			connection;
 *	PgGuard::Send	the busy guard of the send commands: also refused
 *			during COPY;
 *	PgGuard::Query	the busy guard of the other SQL commands: also
 *			refused while a result callback is pending.
 */
enum class PgGuard { None, Libpq, Send, Query };

/*
 * Whether a guarded call is followed by the notification transfer.
 */
enum class PgTransfer { No, Yes };

/*
 * Error codes.  Every error the extension raises carries one, as a list
 * whose first words say what kind it is; the manual lists them.
 */
// clang-format off
enum class PgErr {
    Usage,			/* KAVREL USAGE message */
    HandleConnection,		/* KAVREL HANDLE CONNECTION name */
    HandleResult,		/* KAVREL HANDLE RESULT name */
    BusyCopy,			/* KAVREL BUSY COPY message */
    BusyCallback,		/* KAVREL BUSY CALLBACK message */
    BusyCall,			/* KAVREL BUSY CALL message */
    BusyStream,			/* KAVREL BUSY STREAM message */
    BusyPipeline,		/* KAVREL BUSY PIPELINE message */
    Connect,			/* KAVREL CONNECT message */
    Connection,			/* KAVREL CONNECTION message: the connection
				 * is lost or bad, or was closed during the
				 * command */
    Libpq,			/* KAVREL LIBPQ message: libpq failed on a
				 * good connection */
    Safe,			/* KAVREL SAFE message */
    Memory,			/* KAVREL MEMORY message */
    Limit,			/* KAVREL LIMIT message: no result slot */
    Internal,			/* KAVREL INTERNAL message */
};
// clang-format on

/* The messages of the busy guard and of a close during a command. */
#define PG_MSG_COPY_BUSY "Operation not allowed while COPY is in progress"
#define PG_MSG_CALLBACK_BUSY "Operation not allowed while waiting for callback"
#define PG_MSG_STREAM_BUSY "Operation not allowed while a stream is in progress"
#define PG_MSG_PIPELINE_BUSY                                                   \
    "Operation not allowed while a pipeline is in progress"
#define PG_MSG_CALL_IN_PROGRESS                                                \
    "Operation not allowed while a command on this connection is in progress"
#define PG_MSG_CLOSED_DURING_CALL                                              \
    "connection was closed while the command was running"

/*
 * PgCmd --
 *
 *	The steps every command procedure repeats, in the order of the
 *	house style: the argument count, the handle lookup with the busy
 *	guard, the guarded libpq call with the notification transfer and the
 *	"closed while the command was running" check, and failures with
 *	their messages and error codes.  A procedure that uses it reads as
 *	its own logic only:
 *
 *	    PgCmd cmd(interp, objc, objv);
 *	    if (!cmd.args(1, 1, kUsage) || !cmd.connection(1, PgGuard::Libpq))
 *		return TCL_ERROR;
 *	    if (!cmd.call([&] { ... PQ...(cmd.conn) ... }))
 *		return TCL_ERROR;
 *	    return cmd.ok(result);
 */
class PgCmd {
public:
    PgCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
	: interp(interp), objc(objc), objv(objv)
    {}

    /* Between min and max words after the command name (max < 0: no
     * upper limit); else Tcl's wrong # args message with usage. */
    bool args(int min, int max, const char *usage) noexcept;
    /* Resolves objv[index] as a connection handle of this interpreter
     * and applies guard. */
    bool connection(int index, PgGuard guard) noexcept;

    /* Makes call() under a PgLibpqCall guard, then the notification
     * transfer.  A call that returns bool decides whether the transfer
     * runs (pg_select: only when libpq returned a result).  false when
     * the connection was closed meanwhile (the failure is set). */
    template <typename Call>
    bool call(Call &&libpqCall, PgTransfer transfer = PgTransfer::Yes);

    /* Success: the given result (empty when none). */
    int ok() noexcept;
    int ok(Tcl_Obj *result) noexcept;
    /* Failure with a constant message, or a value, of a kind. */
    int fail(PgErr kind, const char *message) noexcept;
    int fail(PgErr kind, Tcl_Obj *message) noexcept;
    /* Failure with libpq's message of the connection (prefix first when
     * given), classified by the connection's state. */
    int failLibpq(const char *prefix = nullptr) noexcept;
    /* Failure reported by the server in res: its message (or message as
     * given), with POSTGRESQL sqlstate primary as the error code when it
     * has one. */
    int failResult(const PGresult *res, Tcl_Obj *message = nullptr) noexcept;
    /* fail() for helpers that answer true or false. */
    bool refuse(PgErr kind, const char *message) noexcept
    {
	fail(kind, message);
	return false;
    }

    Tcl_Interp *const interp;
    const int objc;
    Tcl_Obj *const *const objv;
    PgConnectionId *connid = nullptr;
    PGconn *conn = nullptr;

private:
    bool closedDuringCall() noexcept;
};

/* The notification transfer after a guarded call (kavrelNotify.cpp). */
void PgNotifyTransferEvents(PgConnectionId *connid);

template <typename Call>
bool
PgCmd::call(Call &&libpqCall, PgTransfer transfer)
{
    PgLibpqCall guard(connid);
    bool doTransfer = transfer == PgTransfer::Yes;
    if constexpr (std::is_same_v<decltype(libpqCall()), bool>) {
	doTransfer = libpqCall() && doTransfer;
    } else {
	libpqCall();
    }
    if (guard.alive() && doTransfer) {
	/* PQnotifies may run the notice processor, too. */
	PgNotifyTransferEvents(connid);
    }
    if (!guard.alive()) {
	return closedDuringCall();
    }
    return true;
}

/* From inside a catch block: the memory or internal error of the exception
 * being handled (kavrel.cpp), so that none unwinds into Tcl. */
int PgFailException(Tcl_Interp *interp) noexcept;
/* Sets an error code (a list of the words given) on the interpreter. */
void PgSetErrorCode(Tcl_Interp *interp, PgErr kind, Tcl_Obj *message);
/* The message and error code of a server error in res, when it has an
 * SQLSTATE; else the connection's classification of message. */
void PgSetResultErrorCode(Tcl_Interp *interp, const PGresult *res, PGconn *conn,
			  Tcl_Obj *message);

/*
 * ---------------------------------------------------------------------
 * Operations one file offers the others
 * ---------------------------------------------------------------------
 */


/* kavrelId.cpp: connection handles and result slots. */
void PgSetConnectionId(Tcl_Interp *interp, PGconn *conn);
PGconn *PgGetConnectionId(Tcl_Interp *interp, const char *id,
			  PgConnectionId **connid_p);
/* Whether id names a connection channel of the interpreter, usable or
 * not (pg_disconnect); else false with the lookup message. */
bool PgIsConnectionHandle(Tcl_Interp *interp, const char *id);
/* How PgStoreResult treats a COPY result: pg_exec also drops a row the
 * channel still held; pg_getresult leaves it. */
enum class PgCopyEntry { FromExec, FromGetResult, Never };
/* Stores res in a free slot; its handle becomes the result. */
int PgStoreResult(PgCmd &cmd, PgResultPtr res, PgCopyEntry entry);
/* The result a handle value names, with its record and slot (a cleared
 * slot is the caller's to empty with PgSetSlotResult). */
PGresult *PgLookupResult(Tcl_Interp *interp, Tcl_Obj *obj,
			 PgConnectionId **connid_p, int *slot_p);
int PgGetConnByResultId(Tcl_Interp *interp, const char *resid_c);
/*
 * Watching an interpreter for deletion on behalf of a part of the record
 * (the notice command's and the result callback's interpreters): proc runs
 * when the interpreter is deleted.  While the watch is on it holds the
 * record with Tcl_Preserve, because Tcl may run the deletion callbacks
 * after the close procedure (both belong to the same interpreter when the
 * connection's last registration is there).  An interpreter already being
 * deleted may run its deletion callbacks from a table that a cancellation
 * no longer reaches: PgUnwatchInterp then leaves the watch to run, and proc
 * must check that its part still names that interpreter; proc releases
 * the record itself.
 */
void PgWatchInterp(PgConnectionId *connid, Tcl_Interp *interp,
		   Tcl_InterpDeleteProc *proc);
void PgUnwatchInterp(PgConnectionId *connid, Tcl_Interp *interp,
		     Tcl_InterpDeleteProc *proc);
/* The result of a slot (no checks), for the COPY subsystem. */
PGresult *PgSlotResult(const PgConnectionId *connid, int slot);
void PgSetSlotResult(PgConnectionId *connid, int slot, PGresult *res);

/* kavrelCopy.cpp: the early end of a statement. */
/*
 * Reads and drops the rest of a statement's results, so that libpq leaves
 * its busy state.  At a COPY result: PgAtCopy::Stop leaves the COPY to its
 * statement; PgAtCopy::End ends it (COPY IN with an error, so the server
 * rolls it back; COPY OUT data read and dropped) and goes on.  With
 * cancel, the server is asked once to cancel the statement when libpq
 * would have to wait for the rest (an early end outside a transaction
 * block).
 */
enum class PgAtCopy { Stop, End };
/* With interp, each wait for the server also ends at the interpreter's time
 * limit or a cancellation (PgServerWait, which cancels the statement):
 * false then, with Tcl's error as the result. */
bool PgDropResults(PgConnectionId *connid, PgAtCopy atCopy, bool cancel,
		   Tcl_Interp *interp = nullptr);
/* Asks the server to cancel the statement in progress; a request that
 * cannot be sent is not reported (the rest is then read and dropped). */
void PgSendCancel(PGconn *conn) noexcept;
inline bool
PgIsCopy(ExecStatusType st) noexcept
{
    return st == PGRES_COPY_OUT || st == PGRES_COPY_IN || st == PGRES_COPY_BOTH;
}

/*
 * kavrelHandle.cpp: handle values that remember what they named.  Join
 * and Leave tell it which records the calling thread holds (creation,
 * close, and the channel's moves between threads).  Connection and
 * Result answer what a value remembers, only when that still holds for
 * the calling interpreter (NULL: look the text up, which gives the
 * messages); Remember records what a lookup of the text found.
 */
void PgHandleJoinThread(PgConnectionId *connid) noexcept;
void PgHandleLeaveThread(PgConnectionId *connid) noexcept;
PgConnectionId *PgHandleConnection(Tcl_Interp *interp, Tcl_Obj *obj) noexcept;
PgConnectionId *PgHandleResult(Tcl_Interp *interp, Tcl_Obj *obj,
			       int *slotPtr) noexcept;
void PgHandleRememberConnection(Tcl_Obj *obj,
				const PgConnectionId *connid) noexcept;
void PgHandleRememberResult(Tcl_Obj *obj, const PgConnectionId *connid,
			    int slot) noexcept;
/* The value "connection.slot" of a result slot, remembering both. */
Tcl_Obj *PgHandleNewResult(const PgConnectionId *connid, int slot) noexcept;

/* kavrelCopy.cpp: COPY through the channel. */
int PgInputProc(ClientData instanceData, char *buf, int bufSize,
		int *errorCodePtr) noexcept;
int PgOutputProc(ClientData instanceData, const char *buf, int toWrite,
		 int *errorCodePtr) noexcept;
/* Enters COPY state when the result just stored in slot starts a COPY in
 * either direction. */
void PgCopyEnter(PgConnectionId *connid, int slot, PgCopyEntry entry);
bool PgCopyInProgress(const PgConnectionId *connid);
/* Whether slot holds the result of the COPY in progress. */
bool PgCopyOwnsSlot(const PgConnectionId *connid, int slot);
/* Ends a COPY nobody can serve any more (its result handle was cleared,
 * or pg_execute refused it): COPY IN data is ended with an error, COPY OUT
 * data is read and dropped, and the statement's results are discarded. */
void PgAbandonCopy(PgConnectionId *connid);
/* Close-procedure step: drops a held row and the COPY state. */
void PgReleaseCopy(PgConnectionId *connid);
/* COPY IN data of a command that formats it itself (kavrel::copyin),
 * under the caller's PgLibpqCall: queued as the channel queues it (waiting
 * for the socket in non-blocking mode); 1, or -1 when libpq failed or the
 * connection was closed meanwhile. */
int PgCopyPut(PgConnectionId *connid, const char *data, int len);
/* Ends such data (with an error message: aborts the COPY) and pushes it
 * all to the server; 1 or -1. */
int PgCopyPutEnd(PgConnectionId *connid, const char *errormsg);

/* kavrelNotify.cpp: the event source. */
void PgStartNotifyEventSource(PgConnectionId *connid);
/* What the outermost PgLibpqCall found: a socket gone (the loss), or a
 * watch to put back. */
void PgAfterLibpqCall(PgConnectionId *connid);
/* Queues a result-ready event when a callback waits and the next result
 * can be collected without waiting. */
void PgQueueResultReadyIfComplete(PgConnectionId *connid);
/* Close-procedure step: releases every binding and stops the source. */
void PgReleaseEventSource(PgConnectionId *connid);
/* The current reader of the socket (a streaming query, kavrelStream.cpp):
 * attached, it gets the socket's readiness through the source's file
 * handler, for the mask it asks for (0: none for now); watch() is false
 * when the source cannot watch the connection's socket (lost, or no
 * descriptor left), and the reader must poll.  Detached, the source reads
 * again, or stops when it ran only for the reader. */
void PgNotifyAttachReader(PgConnectionId *connid, Tcl_FileProc *proc,
			  ClientData clientData);
bool PgNotifyWatchReader(PgConnectionId *connid, int mask);
void PgNotifyDetachReader(PgConnectionId *connid);
/* Listen bindings of the calling interpreter (pg_listen). */
bool PgAnyoneListens(PgConnectionId *connid, const char *key);
void *PgAddListener(Tcl_Interp *interp, PgConnectionId *connid, const char *key,
		    const char *script, bool usePid);
void PgTakeBackListener(Tcl_Interp *interp, PgConnectionId *connid,
			const char *key, void *token);
bool PgRemoveListener(Tcl_Interp *interp, PgConnectionId *connid,
		      const char *key);
/* The calling interpreter's loss script (NULL removes it). */
void PgSetLossScript(Tcl_Interp *interp, PgConnectionId *connid,
		     const char *script);

/* kavrelCallback.cpp: the result callback. */
void PgSetResultCallback(PgConnectionId *connid, Tcl_Interp *interp,
			 Tcl_Obj *command);
/* The result-ready event: runs the pending callback once. */
void PgRunResultCallback(PgConnectionId *connid);
void PgClearResultCallback(PgConnectionId *connid);
bool PgResultCallbackPending(const PgConnectionId *connid);

/* kavrelStream.cpp: whether a streaming query owns the connection; the
 * step of the close procedure and of the thread-action procedure (the
 * channel leaves this thread) that ends it: an asynchronous stream at
 * once, without its completion command; a synchronous one when its body
 * returns and finds the connection closed. */
bool PgStreamInProgress(const PgConnectionId *connid);
void PgReleaseStream(PgConnectionId *connid) noexcept;
/*
 * PgStreamClaim --
 *	While it lives, marks the connection as owned by a synchronous stream
 *	of rows whose script runs while the statement is in progress
 *	(kavrel::copyout's loop, also while its body is suspended in a
 *	coroutine), so that the command frame refuses the connection's libpq
 *	commands as during kavrel::stream.
 */
class PgStreamClaim {
public:
    PgStreamClaim(PgConnectionId *connid, Tcl_Interp *interp);
    PgStreamClaim(const PgStreamClaim &) = delete;
    PgStreamClaim &operator=(const PgStreamClaim &) = delete;
    ~PgStreamClaim();

private:
    PgConnectionId *connid_;
    std::unique_ptr<PgStream> mark_;
};

/* kavrelPipeline.cpp: whether a pipeline owns the connection. */
bool PgPipelineInProgress(const PgConnectionId *connid);
/* Step of the close procedure and of the thread-action procedure: a
 * pipeline run from the event loop ends at once, without its command; a
 * synchronous one finds the connection closed when its call returns. */
void PgReleasePipeline(PgConnectionId *connid) noexcept;

/*
 * kavrelScript.cpp: the runner of stored scripts.  A stored script is one
 * Tcl value with one reference, kept by the file that owns it; every run
 * goes through PgRunScript, whose kind says how the words join the value,
 * which outcomes become a background error and with which line, and
 * whether the interpreter's state is kept around the run.
 */
enum class PgScriptKind : unsigned char {
    Listen,	    /* pg_listen; the words: -pid's process id, the payload */
    ConnectionLoss, /* pg_on_connection_loss */
    ResultCallback, /* pg_result_callback */
    Notice,	    /* pg_notice_handler; the word: the notice text */
    StreamRow,	    /* kavrel::sendstream: the row's values */
    StreamHeader,   /* its -headercommand: the column names */
    StreamDone,	    /* its doneCommand: the completion dictionary */
    PipelineDone,   /* kavrel::pipeline -command: the outcome dictionary */
};
int PgRunScript(Tcl_Interp *interp, PgScriptKind kind, Tcl_Obj *script,
		KavrelSize nWords = 0, Tcl_Obj *const words[] = nullptr,
		bool *deletedPtr = nullptr) noexcept;

/* kavrelNotice.cpp: notices. */
/* Close-procedure step: releases the notice command, forgets its
 * interpreter and drops held notices. */
void PgReleaseNotices(PgConnectionId *connid);
/*
 * PgHoldNotices --
 *	For the scope of a channel procedure's libpq calls: a notice that
 *	arrives then is held, and its command runs right after the Tcl
 *	command that made the channel call (gets, read, puts, flush, ...),
 *	not in the middle of Tcl's channel machinery, where a script that
 *	touched the same channel would corrupt its buffers.
 */
class PgHoldNotices {
public:
    explicit PgHoldNotices(PgConnectionId *connid) noexcept;
    PgHoldNotices(const PgHoldNotices &) = delete;
    PgHoldNotices &operator=(const PgHoldNotices &) = delete;
    ~PgHoldNotices();

private:
    PgConnectionId *connid_;
};

/* kavrelQueryCmds.cpp: the parameter pipeline of the synchronous and the
 * asynchronous commands. */
// clang-format off
enum class PgQueryForm {
    Text,			/* queryString ?param...?: text parameters,
				 * types inferred, text results */
    Prepared,			/* statementName resultFormat argFormatList
				 * ?param...? */
    Params,			/* queryString resultFormat argFormatList
				 * argTypeList ?param...? */
};
// clang-format on
/*
 * PgTextStore --
 *	Texts that stay where they were made, for the pointers libpq is
 *	given: the first few inside the store itself, so that a statement
 *	with a handful of parameters allocates nothing for them (a deque
 *	allocates even when empty), the rest in a deque made when needed.
 */
class PgTextStore {
public:
    PgTextStore() = default;
    PgTextStore(const PgTextStore &) = delete;
    PgTextStore &operator=(const PgTextStore &) = delete;
    ~PgTextStore()
    {
	for (int i = 0; i < used_; i++) {
	    reinterpret_cast<PgText *>(inline_[i])->~PgText();
	}
    }
    const PgText &emplace_back(Tcl_Obj *obj)
    {
	if (used_ < kInline) {
	    PgText *text = new (inline_[used_]) PgText(obj);
	    used_++;
	    return *text;
	}
	if (!more_) {
	    more_.reset(new std::deque<PgText>);
	}
	return more_->emplace_back(obj);
    }

private:
    static constexpr int kInline = 8;
    alignas(PgText) unsigned char inline_[kInline][sizeof(PgText)];
    int used_ = 0;
    std::unique_ptr<std::deque<PgText>> more_;
};

/*
 * PgSmallArray --
 *	An array of n elements that lives inside its owner while n <= N, on
 *	the heap beyond: the parameter pointers of a statement with a
 *	handful of parameters cost no allocation.
 */
template <typename T, size_t N> class PgSmallArray {
public:
    PgSmallArray() = default;
    PgSmallArray(const PgSmallArray &) = delete;
    PgSmallArray &operator=(const PgSmallArray &) = delete;
    void resize(size_t n)
    {
	if (n > N) {
	    heap_.resize(n);
	    data_ = heap_.data();
	} else {
	    data_ = inline_;
	}
	size_ = n;
    }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T *data() const noexcept { return data_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    T inline_[N];
    std::vector<T> heap_;
    T *data_ = inline_;
    size_t size_ = 0;
};

/*
 * PgQueryArgs --
 *	The arguments of one libpq query call, parsed from a command's words.
 *	The pointers live as long as the words' Tcl values and this record.
 */
// clang-format off
struct PgQueryArgs {
    PgQueryForm form = PgQueryForm::Text;
    const char *text = nullptr;	/* Query text or statement name. */
    int nParams = 0;
    int resultFormat = 0;
    std::vector<Oid> types;
    PgSmallArray<const char *, 8> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    PgTextStore texts;		/* The text and the text parameters as
				 * libpq gets them. */

    /* Parses words[0] (the text) and what follows per form; the rest are
     * the parameter values.  A value whose string equals nullValue's is
     * sent as NULL; without nullValue none is. */
    bool parse(PgCmd &cmd, PgQueryForm form, Tcl_Obj *const words[],
	       int count, Tcl_Obj *nullValue = nullptr);
    /* The send, of the synchronous commands too (PgServerWait). */
    int send(PGconn *conn) const;
};
// clang-format on

/*
 * PgServerWait -- kavrelWait.cpp.
 *	The wait of a synchronous command for the server, which also watches
 *	the interpreter's time limit and cancellation: when either fires, the
 *	statement is cancelled and its results dropped, the connection is
 *	left idle (or lost, when the server does not answer the cancel in a
 *	few seconds), and the command fails with Tcl's own error, which
 *	stopped() tells.  Used inside the command's guarded call.
 */
class PgServerWait {
public:
    PgServerWait(Tcl_Interp *interp, PgConnectionId *connid) noexcept
	: interp_(interp), connid_(connid)
    {}
    PgServerWait(const PgServerWait &) = delete;
    PgServerWait &operator=(const PgServerWait &) = delete;

    /* PQexec's cycle, with send(conn) (a PQsend* call) as its sending
     * step: NULL where PQexec answers NULL, and when stopped or when the
     * connection was closed by a script meanwhile. */
    template <typename Send>
    PGresult *exec(Send &&send) noexcept
    {
	if (!idle() || !send(connid_->conn)) {
	    return nullptr;
	}
	return collect();
    }
    /* Waits until PQgetResult answers without blocking; false when
     * stopped or closed meanwhile. */
    bool ready() noexcept;
    /* ready() for the data of a COPY OUT: one wait for input. */
    bool ready_for_copy() noexcept;
    /* The rest of PQexec's cycle once the statement is sent or its COPY
     * data ended: the last result, NULL when none, stopped or closed. */
    PGresult *collect() noexcept;
    bool stopped() const noexcept { return stopped_; }

private:
    bool idle() noexcept;
    void stop() noexcept;

    Tcl_Interp *interp_;
    PgConnectionId *connid_;
    bool stopped_ = false;
};
/*
 * pg_connect's wait: PgConnectWatched tells whether it waits itself (the
 * interpreter has a time limit); PgConnectWait then completes a
 * connection started with PQconnectStart*, false when the interpreter
 * stopped it (Tcl's error is the result), *timedOut when connect_timeout
 * passed.
 */
bool PgConnectWatched(Tcl_Interp *interp) noexcept;
/*
 * For a command that waits for the server itself (kavrel::pipeline):
 * whether the interpreter wants it to end (its time limit, after the limit
 * handlers, or a cancellation; Tcl's error is then the result), and how
 * long one wait may sleep before asking again.
 */
bool PgInterpStops(Tcl_Interp *interp) noexcept;
int PgWakeMs(Tcl_Interp *interp) noexcept;
bool PgConnectWait(Tcl_Interp *interp, PGconn *conn, bool *timedOut) noexcept;

/*
 * ---------------------------------------------------------------------
 * The row walker (kavrelRowWalker.cpp): the field converter and the
 * loops of pg_select, pg_execute, kavrel::stream and kavrel::copyout
 * ---------------------------------------------------------------------
 */

/*
 * PgFieldReader --
 *	Converts the fields of one result: a byte array of exactly its
 *	length for a binary column, a string for a text column, the empty
 *	value for NULL, or the nullValue given (a stream's -nullvalue).  The
 *	column formats are read once, the length libpq knows is used, and
 *	every NULL or empty field gets one value that the reader holds: get()
 *	may return a shared value, which callers store (list element,
 *	variable) and never change in place.  The reader must not outlive
 *	the result it reads.
 *
 *	A stream gets every row of a statement as a result of its own, all
 *	with the same columns: describe() reads the first one's columns,
 *	attach() moves to the next one without reading them again, forget()
 *	marks the statement's end.
 */
// clang-format off
class PgFieldReader {
public:
    explicit PgFieldReader(const PGresult *res, Tcl_Obj *nullValue = nullptr);
    void describe(const PGresult *res);
    void attach(const PGresult *res) noexcept { res_ = res; }
    bool described() const noexcept { return described_; }
    void forget() noexcept { described_ = false; }
    int columns() const noexcept { return (int)binary_.size(); }
    /* The field names as values, one reference each. */
    std::vector<ObjRef> names() const;
    Tcl_Obj *get(int tupno, int column) const noexcept {
	int len = PQgetlength(res_, tupno, column);
	if (len == 0) {
	    if (null_ && PQgetisnull(res_, tupno, column)) {
		return null_.get();
	    }
	    return binary_[column] ? emptyBytes_.get() : empty_.get();
	}
	const char *bytes = PQgetvalue(res_, tupno, column);
	if (binary_[column]) {
	    return Tcl_NewByteArrayObj((const unsigned char *)bytes, len);
	}
	return PgNewText(bytes, len);
    }

private:
    const PGresult *res_;
    std::vector<char> binary_;	/* Per column: non-zero when binary. */
    ObjRef empty_;		/* Shared empty string. */
    ObjRef emptyBytes_;		/* Shared empty byte array. */
    ObjRef null_;		/* What NULL reads as; unset: as empty. */
    bool described_ = false;
};
// clang-format on

/*
 * PgRowStore --
 *	Where a loop puts a row's columns: elements of an array, or
 *	variables named by the columns (a(b) then names element b of array
 *	a).  The name values are made once and serve every row, so that
 *	Tcl's variable-name caches apply.
 */
// clang-format off
struct PgRowStore {
    Tcl_Obj *arrayName = nullptr; /* NULL: one variable per column. */
    std::vector<ObjRef> names;

    /* false at the first failed write, with Tcl's message (the earlier
     * columns stay set).  Inline: it runs once per row of every loop. */
    bool put(Tcl_Interp *interp, const PgFieldReader &reader,
	     int tupno) const
    {
	int nf = reader.columns();
	for (int c = 0; c < nf; c++) {
	    Tcl_Obj *value = reader.get(tupno, c);
	    Tcl_Obj *ok = arrayName ? Tcl_ObjSetVar2(interp, arrayName,
						     names[c].get(), value,
						     TCL_LEAVE_ERR_MSG)
				    : Tcl_ObjSetVar2(interp, names[c].get(),
						     nullptr, value,
						     TCL_LEAVE_ERR_MSG);
	    if (ok == nullptr) {
		return false;
	    }
	}
	return true;
    }
};
// clang-format on

/*
 * PgRowLoop --
 *	One loop over rows with a body per row, on the heap from the
 *	command's start to its end, so that the body can run through Tcl's
 *	non-recursive engine: a body that yields (in a coroutine) suspends
 *	the loop and the next resume continues it.  PgWalkRows owns it and
 *	deletes it once, whatever way the loop ends (its destructor is the
 *	one place for a loop's release).
 */
class PgRowLoop {
public:
    /* next(): the body is to run for the row just stored. */
    static const int kRow = -1;

    PgRowLoop(Tcl_Obj *body, const char *command) noexcept
	: body_(body), command_(command)
    {}
    PgRowLoop(const PgRowLoop &) = delete;
    PgRowLoop &operator=(const PgRowLoop &) = delete;
    virtual ~PgRowLoop() = default;

    /* Stores the next row: kRow, or the completion code of the command
     * (its result set) when the loop is over. */
    virtual int next(Tcl_Interp *interp) = 0;
    /* The body ended the loop with code (TCL_BREAK, TCL_RETURN, TCL_ERROR
     * with the body's line in the error information, or another code):
     * the completion code of the command. */
    virtual int stop(Tcl_Interp *interp, int code) = 0;

    Tcl_Obj *body() const noexcept { return body_.get(); }
    const char *command() const noexcept { return command_; }

private:
    ObjRef body_;
    const char *command_;	/* The command's name, for the body's line. */
};

/* Runs the loop to its end, or until its body yields. */
int PgWalkRows(Tcl_Interp *interp, std::unique_ptr<PgRowLoop> loop);

/*
 * ---------------------------------------------------------------------
 * Command procedures (the command table is in kavrel.cpp)
 * ---------------------------------------------------------------------
 */

#define KAVREL_CMD(name)                                                       \
    int name(ClientData clientData, Tcl_Interp *interp, int objc,              \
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
/* kavrelPipeline.cpp. */
KAVREL_CMD(Kavrel_pipeline);
/* kavrelCopyRows.cpp. */
KAVREL_CMD(Kavrel_copyin);
KAVREL_CMD(Kavrel_copyout);

#endif /* KAVREL_INT_H */
