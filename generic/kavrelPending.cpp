/* Temporary weak placeholders while the command families are written. */
#include "kavrelInt.h"
#include <cerrno>
// Weak linkage lets an ordinary definition of the same command elsewhere in the link replace this
// one without a duplicate-symbol error. Until then the command ignores its arguments and fails
// with a message. TCL_STATIC suits the string literal: Tcl keeps the pointer and does not free it.
#define PENDING_CMD(name) \
    __attribute__((weak)) KAVREL_CMD(name) { (void)clientData; (void)objc; (void)objv; \
	Tcl_SetResult(interp, (char *)"not built yet", TCL_STATIC); return TCL_ERROR; }
// Each use expands to a whole function body, so no semicolons are needed between them. Replacement
// is per symbol: defining Pg_exec leaves Pg_select on its placeholder.
PENDING_CMD(Pg_exec) PENDING_CMD(Pg_select) PENDING_CMD(Pg_result) PENDING_CMD(Pg_execute)
PENDING_CMD(Pg_lo_open) PENDING_CMD(Pg_lo_close) PENDING_CMD(Pg_lo_read) PENDING_CMD(Pg_lo_write)
PENDING_CMD(Pg_lo_lseek) PENDING_CMD(Pg_lo_creat) PENDING_CMD(Pg_lo_tell) PENDING_CMD(Pg_lo_unlink)
PENDING_CMD(Pg_lo_import) PENDING_CMD(Pg_lo_export) PENDING_CMD(Pg_listen) PENDING_CMD(Pg_sendquery)
PENDING_CMD(Pg_sendquery_prepared) PENDING_CMD(Pg_sendquery_params) PENDING_CMD(Pg_getresult)
PENDING_CMD(Pg_isbusy) PENDING_CMD(Pg_blocking) PENDING_CMD(Pg_cancelrequest)
PENDING_CMD(Pg_on_connection_loss) PENDING_CMD(Pg_escape_string) PENDING_CMD(Pg_quote)
PENDING_CMD(Pg_escape_bytea) PENDING_CMD(Pg_unescape_bytea) PENDING_CMD(Pg_transaction_status)
PENDING_CMD(Pg_parameter_status) PENDING_CMD(Pg_exec_prepared) PENDING_CMD(Pg_exec_params)
PENDING_CMD(Pg_notice_handler) PENDING_CMD(Pg_result_callback) PENDING_CMD(Pg_encrypt_password)
PENDING_CMD(Pg_lo_truncate) PENDING_CMD(Pg_describe_cursor) PENDING_CMD(Pg_describe_prepared)
PENDING_CMD(Pg_backend_pid) PENDING_CMD(Pg_server_version) PENDING_CMD(Pg_lo_tell64)
PENDING_CMD(Pg_lo_lseek64) PENDING_CMD(Pg_lo_truncate64) PENDING_CMD(Pg_escape_l_i)
__attribute__((weak)) int PgInputProc(ClientData, char *, int, int *e) { *e = EINVAL; return -1; }
// Follows the Tcl channel driver convention, as the input side does: -1 signals failure and the
// POSIX code goes out through e, so e must not be null.
__attribute__((weak)) int PgOutputProc(ClientData, const char *, int, int *e) { *e = EINVAL; return -1; }
__attribute__((weak)) int PgEndCopy(PgConnectionId *) { return 0; }
__attribute__((weak)) void PgStartNotifyEventSource(PgConnectionId *) {}
__attribute__((weak)) void PgStopNotifyEventSource(PgConnectionId *, bool) {}
__attribute__((weak)) void PgNotifyTransferEvents(PgConnectionId *) {}
// Releases nothing; the connection is left exactly as it was passed in.
__attribute__((weak)) void PgFreeNotifyBindings(PgConnectionId *) {}
__attribute__((weak)) void PgClearResultCallback(PgConnectionId *) {}
__attribute__((weak)) void PgClearNoticeHandler(PgConnectionId *) {}
