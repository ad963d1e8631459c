/*
 * kavrelProcs.h --
 *
 *	The command procedures (the command table is in kavrel.cpp).
 */

#ifndef KAVREL_PROCS_H
#define KAVREL_PROCS_H

#include <tcl.h>

/* Declares the procedures that run when a script calls one of the extension's commands. The macro
   gives each the signature of Tcl's Tcl_ObjCmdProc, so its address can go to Tcl_CreateObjCommand;
   objv[0] is the command word and objc counts it too. The expansion ends without a semicolon, so
   the line using it must supply one. */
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
/* Its words follow PgQueryForm::Prepared, so the first is a statement name, not SQL. */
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
/* libpq's lo_tell returns an int and fails for offsets past 2147483647, which lo_tell64 can still
   report. */
KAVREL_CMD(Pg_lo_tell64);
KAVREL_CMD(Pg_lo_lseek64);
KAVREL_CMD(Pg_lo_truncate64);
KAVREL_CMD(Pg_escape_l_i);

/* Commands of the kavrel namespace (kavrelStream.cpp). */
KAVREL_CMD(Kavrel_stream);
/* Shares PgStreamQuery and PgStreamOutcome with Kavrel_stream, so a change to either affects both
   commands. */
KAVREL_CMD(Kavrel_sendstream);
/* kavrelPipeline.cpp. */
KAVREL_CMD(Kavrel_pipeline);
/* kavrelCopyRows.cpp. */
KAVREL_CMD(Kavrel_copyin);
KAVREL_CMD(Kavrel_copyout);
/* kavrelTdbc.cpp: the commands of ::kavrel::tdbc (Tcl 8.6 and later). */
void PgTdbcInit(Tcl_Interp *interp);

#endif /* KAVREL_PROCS_H */
