/*
 * kavrelRecord.h --
 *
 *	The connection record and its parts.
 *
 *	The record is a plain struct: it is allocated with KavrelAlloc and
 *	cleared to zero, each part is released by the step its owner offers,
 *	and the one teardown (PgDelConnectionId, the channel's close procedure)
 *	calls those steps in a fixed order.  Each part is read and written only
 *	by the file that owns it; the other files call its operations.
 */

#ifndef KAVREL_RECORD_H
#define KAVREL_RECORD_H

#include <tcl.h>
#include <libpq-fe.h>

#include <cstdint>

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
/*
 * PgStream --
 *	The stream part of the record: set while a streaming query owns the
 *	connection.  kavrel::stream's loop and kavrel::copyout hold a claim
 *	(PgStreamClaim, kavrelStreamQuery.cpp); an asynchronous stream
 *	(kavrelStream.cpp) is one.
 */
struct PgStream {
    bool async;
};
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
    PgResultSlots slots;	/* kavrelSlots.cpp */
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
 *	socket, a suspended watch); the guard is defined with the event source
 *	(kavrelNotify.cpp).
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
 * What the command frame's guard asks of the parts, read straight from the
 * record so that the frame, beneath the parts' commands, calls none of
 * them: whether a COPY is in progress, a result callback pending, or a
 * streaming query or a pipeline owns the connection.  Each part alone
 * writes what its question reads.
 */
inline bool
PgCopyInProgress(const PgConnectionId *connid)
{
    return connid->copy.phase != PgCopyPhase::None;
}

inline bool
PgResultCallbackPending(const PgConnectionId *connid)
{
    return connid->callback.command != nullptr;
}

inline bool
PgStreamInProgress(const PgConnectionId *connid)
{
    return connid->stream != nullptr;
}

inline bool
PgPipelineInProgress(const PgConnectionId *connid)
{
    return connid->pipeline != nullptr;
}

#endif /* KAVREL_RECORD_H */
