/*
 * kavrelInt.h --
 *
 *	Internal header of the Kavrel extension: includes the headers of
 *	each concern, so that a source file needs this one only.  A header
 *	calls nothing that a source file defines, except the one source
 *	file it belongs to, which then includes the headers it needs
 *	itself rather than this one (kavrelText.cpp).  What only one file
 *	uses is declared in that file.
 *
 *	Headers, one concern each:
 *	    kavrelCompat.h      what depends on the Tcl version; the
 *				allocator of the extension's records
 *	    kavrelOwners.h      RAII owners: PGresult, libpq's and Tcl's
 *				memory, Tcl value references, Tcl_Preserve
 *	    kavrelText.h        text between Tcl and libpq, with its quick
 *				inline tests (kavrelText.cpp)
 *	    kavrelRecord.h      the connection record and the layout of
 *				each of its parts; the guarded libpq call
 *	    kavrelFrame.h       the command frame PgCmd, guards, error codes
 *	    kavrelParts.h       what each part of the record offers the
 *				other files
 *	    kavrelQuery.h       the parameter pipeline, the server waits,
 *				what the two streams share
 *	    kavrelRows.h        the row walker's converter, store and loop
 *	    kavrelProcs.h       the command procedures
 *
 *	Files, and what each one owns:
 *	    kavrel.cpp          entry points and the command table
 *	    kavrelCmd.cpp       the command frame: argument counts, options,
 *				handle lookup, busy guard, guarded libpq
 *				calls, failures and their error codes
 *	    kavrelId.cpp        the record, the channel type with its close
 *				(the one teardown) and thread-action
 *				procedures, result handles; above the parts,
 *				calling their release steps
 *	    kavrelSlots.cpp     beneath the parts: result slots, the watch
 *				on an interpreter's deletion
 *	    kavrelStore.cpp     a command's result stored in a slot, its
 *				handle the command's result
 *	    kavrelHandle.cpp    handle values that remember the record and
 *				slot they named, checked on every use; the
 *				lookup of a connection handle's text
 *	    kavrelCopy.cpp      COPY through the connection channel
 *	    kavrelNotify.cpp    the event source: the socket's one watch,
 *				notifications, connection loss, result
 *				readiness, listen bindings; the guard of a
 *				libpq call, whose end informs the source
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
 *				run in Tcl's non-recursive engine;
 *				kavrel::stream's own loop
 *	    kavrelAsyncCmds.cpp pg_sendquery and friends, pg_getresult,
 *				pg_isbusy, pg_blocking, pg_cancelrequest,
 *				pg_result_callback
 *	    kavrelEventCmds.cpp pg_listen, pg_on_connection_loss
 *	    kavrelLargeObj.cpp  pg_lo_* commands
 *	    kavrelEscape.cpp    quoting and escaping commands
 *	    kavrelStream.cpp    kavrel::stream and kavrel::sendstream: rows as
 *				they arrive, in libpq's single-row mode; the
 *				asynchronous stream's state machine
 *	    kavrelStreamQuery.cpp what both streams share: the synchronous
 *				claim, the query in single-row mode, its
 *				outcome
 *	    kavrelPipeline.cpp  kavrel::pipeline: many statements in libpq's
 *				pipeline mode
 *	    kavrelCopyRows.cpp  kavrel::copyin and kavrel::copyout: Tcl rows
 *				as COPY text and back
 *	    kavrelTdbc.cpp      the C++ methods of the TDBC driver
 *				tdbc::kavrel (::kavrel::tdbc::attach)
 *	    kavrelText.cpp      text between Tcl and libpq
 *	    kavrelWait.cpp      the wait of a synchronous command for the
 *				server, watching the interpreter's time
 *				limit and cancellation
 */

#ifndef KAVREL_INT_H
#define KAVREL_INT_H

#include "kavrelCompat.h"
#include "kavrelOwners.h"
#include "kavrelText.h"
#include "kavrelRecord.h"
#include "kavrelFrame.h"
#include "kavrelParts.h"
#include "kavrelQuery.h"
#include "kavrelRows.h"
#include "kavrelProcs.h"

#endif /* KAVREL_INT_H */
