/*
 * kavrelParts.h --
 *
 *	The operations that each part of the record offers the other files:
 *	handles and result slots, COPY, the event source, the result
 *	callback, the stream's claim, the script runner and notices.  What only
 *	one file uses is declared in that file.
 */

#ifndef KAVREL_PARTS_H
#define KAVREL_PARTS_H

#include "kavrelCompat.h"
#include "kavrelFrame.h"
#include "kavrelOwners.h"
#include "kavrelRecord.h"

#include <memory>

/*
 * kavrelSlots.cpp: beneath every part, calling none.  The result slots:
 * made with the record, released by the close; a free slot (-1 at the hard
 * limit), growing the array.
 */
void PgInitResultSlots(PgResultSlots *slots);
void PgReleaseResultSlots(PgResultSlots *slots);
int PgFindFreeSlot(PgResultSlots *slots);
/* The result of a slot (no checks), for the COPY subsystem. */
PGresult *PgSlotResult(const PgConnectionId *connid, int slot);
void PgSetSlotResult(PgConnectionId *connid, int slot, PGresult *res);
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

/* kavrelStore.cpp: a command's result stored in a free slot, its handle the
 * command's result.  How a COPY result is treated: pg_exec also drops a
 * row the channel still held; pg_getresult leaves it. */
enum class PgCopyEntry { FromExec, FromGetResult, Never };
int PgStoreResult(PgCmd &cmd, PgResultPtr res, PgCopyEntry entry);

/*
 * kavrelId.cpp: the record, its channel and its one teardown, above the
 * parts: it calls their release steps and nothing of it is called back.
 * The channel type is data that the handle lookup compares against.
 */
extern const Tcl_ChannelType pgConnType;
void PgSetConnectionId(Tcl_Interp *interp, PGconn *conn);
/* The result a handle value names, with its record and slot (a cleared
 * slot is the caller's to empty with PgSetSlotResult). */
PGresult *PgLookupResult(Tcl_Interp *interp, Tcl_Obj *obj,
			 PgConnectionId **connid_p, int *slot_p);
int PgGetConnByResultId(Tcl_Interp *interp, const char *resid_c);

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
/* The lookup of a connection handle's text in the interpreter's channel
 * table: the libpq connection, or NULL with the lookup message. */
PGconn *PgGetConnectionId(Tcl_Interp *interp, const char *id,
			  PgConnectionId **connid_p);
/* Whether id names a connection channel of the interpreter, usable or
 * not (pg_disconnect); else false with the lookup message. */
bool PgIsConnectionHandle(Tcl_Interp *interp, const char *id);

/* kavrelCopy.cpp: COPY through the channel. */
int PgInputProc(ClientData instanceData, char *buf, int bufSize,
		int *errorCodePtr) noexcept;
int PgOutputProc(ClientData instanceData, const char *buf, int toWrite,
		 int *errorCodePtr) noexcept;
/* Enters COPY state when the result just stored in slot starts a COPY in
 * either direction. */
void PgCopyEnter(PgConnectionId *connid, int slot, PgCopyEntry entry);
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
int PgCopyPut(PgConnectionId *connid, const char *data, size_t len);
/* Ends such data (with an error message: aborts the COPY) and pushes it
 * all to the server; 1 or -1. */
int PgCopyPutEnd(PgConnectionId *connid, const char *errormsg);

/* kavrelNotify.cpp: the event source. */
void PgStartNotifyEventSource(PgConnectionId *connid);
/* The notification transfer after a libpq call: the caller holds the
 * record; the second form runs inside the caller's still-live guarded
 * call (PgCmd::call), which then neither holds nor guards again. */
void PgNotifyTransferEvents(PgConnectionId *connid);
void PgNotifyTransferEvents(PgConnectionId *connid, const PgLibpqCall &inside);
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

/* kavrelStream.cpp: the step of the close procedure and of the
 * thread-action procedure (the channel leaves this thread) that ends a
 * streaming query: an asynchronous stream at once, without its completion
 * command; a synchronous one when its body returns and finds the
 * connection closed. */
void PgReleaseStream(PgConnectionId *connid) noexcept;
/*
 * PgStreamClaim (kavrelStreamQuery.cpp) --
 *	While it lives, marks the connection as owned by a synchronous stream
 *	of rows whose script runs while the statement is in progress
 *	(kavrel::stream's and kavrel::copyout's loops, also while a body is
 *	suspended in a coroutine), so that the command frame refuses the
 *	connection's libpq commands.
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

/* kavrelPipeline.cpp: the step of the close procedure and of the thread-action procedure: a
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

#endif /* KAVREL_PARTS_H */
