/*
 * kavrel.cpp --
 *
 *	Entry points of the Kavrel extension: stubs binding, the Tcl version
 *	probe, the command table and the package announcement.
 */

#include "kavrelInt.h"

#include <atomic>
#include <exception>
#include <string>

std::atomic<double> kavrel_tcl_version{8.4};

namespace {

/* Every command is registered through this trampoline, so that no C++
 * exception (an allocation failure in a std::vector, say) can unwind into
 * Tcl.  Tcl's own allocator panics instead of throwing, so in practice only
 * the standard library can get here. */
template <Tcl_ObjCmdProc *Proc>
int
guarded_command(ClientData clientData, Tcl_Interp *interp, int objc,
		Tcl_Obj *const objv[]) noexcept
{
    try {
	return Proc(clientData, interp, objc, objv);
    } catch (...) {
	return PgFailException(interp);
    }
}

/* The entry of a command that runs its body through Tcl's non-recursive
 * engine, for callers outside that engine (Tcl_EvalObjv from C, say): the
 * engine is started for the call and runs it to its end. */
template <Tcl_ObjCmdProc *Proc>
int
nr_entry(ClientData clientData, Tcl_Interp *interp, int objc,
	 Tcl_Obj *const objv[]) noexcept
{
    return Tcl_NRCallObjProc(interp, guarded_command<Proc>, clientData, objc,
			     objv);
}

// clang-format off
struct CommandRow {
    const char *name;
    Tcl_ObjCmdProc *proc;
    ClientData clientData;
    bool unsafe;		/* Reads or writes local files: left out of
				 * safe interpreters. */
    Tcl_ObjCmdProc *nrEntry;	/* Set for a row loop, whose body runs in
				 * the non-recursive engine: the entry from
				 * outside it (proc is then the engine's). */
};
// clang-format on

#define ROW(name, proc)                                                        \
    {                                                                          \
	name, guarded_command<proc>, nullptr, false, nullptr                   \
    }
#define LOOP_ROW(name, proc)                                                   \
    {                                                                          \
	name, guarded_command<proc>, nullptr, false, nr_entry<proc>            \
    }

/* The command table, in registration order. */
const CommandRow commandTable[] = {
    ROW("pg_conndefaults", Pg_conndefaults),
    ROW("pg_connect", Pg_connect),
    ROW("pg_disconnect", Pg_disconnect),
    ROW("pg_exec", Pg_exec),
    LOOP_ROW("pg_select", Pg_select),
    ROW("pg_result", Pg_result),
    LOOP_ROW("pg_execute", Pg_execute),
    ROW("pg_lo_open", Pg_lo_open),
    ROW("pg_lo_close", Pg_lo_close),
    ROW("pg_lo_read", Pg_lo_read),
    ROW("pg_lo_write", Pg_lo_write),
    ROW("pg_lo_lseek", Pg_lo_lseek),
    ROW("pg_lo_creat", Pg_lo_creat),
    ROW("pg_lo_tell", Pg_lo_tell),
    ROW("pg_lo_unlink", Pg_lo_unlink),
    {"pg_lo_import", guarded_command<Pg_lo_import>, nullptr, true, nullptr},
    {"pg_lo_export", guarded_command<Pg_lo_export>, nullptr, true, nullptr},
    ROW("pg_listen", Pg_listen),
    ROW("pg_sendquery", Pg_sendquery),
    ROW("pg_sendquery_prepared", Pg_sendquery_prepared),
    ROW("pg_sendquery_params", Pg_sendquery_params),
    ROW("pg_getresult", Pg_getresult),
    ROW("pg_isbusy", Pg_isbusy),
    ROW("pg_blocking", Pg_blocking),
    ROW("pg_cancelrequest", Pg_cancelrequest),
    ROW("pg_on_connection_loss", Pg_on_connection_loss),
    ROW("pg_escape_string", Pg_escape_string),
    ROW("pg_quote", Pg_quote),
    ROW("pg_escape_bytea", Pg_escape_bytea),
    ROW("pg_unescape_bytea", Pg_unescape_bytea),
    ROW("pg_transaction_status", Pg_transaction_status),
    ROW("pg_parameter_status", Pg_parameter_status),
    ROW("pg_exec_prepared", Pg_exec_prepared),
    ROW("pg_exec_params", Pg_exec_params),
    ROW("pg_notice_handler", Pg_notice_handler),
    ROW("pg_result_callback", Pg_result_callback),
    ROW("pg_encrypt_password", Pg_encrypt_password),
    ROW("pg_lo_truncate", Pg_lo_truncate),
    ROW("pg_describe_cursor", Pg_describe_cursor),
    ROW("pg_describe_prepared", Pg_describe_prepared),
    ROW("pg_backend_pid", Pg_backend_pid),
    ROW("pg_server_version", Pg_server_version),
    ROW("pg_lo_tell64", Pg_lo_tell64),
    ROW("pg_lo_lseek64", Pg_lo_lseek64),
    ROW("pg_lo_truncate64", Pg_lo_truncate64),
    /* One procedure, told apart by client data: 1 literal, 2 identifier. */
    {"pg_escape_literal", guarded_command<Pg_escape_l_i>, (ClientData)1, false,
     nullptr},
    {"pg_escape_identifier", guarded_command<Pg_escape_l_i>, (ClientData)2,
     false, nullptr},
};

/*
 * Commands beyond the pg_ set live in the kavrel namespace, exported from
 * it.  They use dictionaries and return options, so they need Tcl 8.5.
 */
const char kKavrelNamespace[] = "::kavrel";
const CommandRow namespaceTable[] = {
    LOOP_ROW("stream", Kavrel_stream),	 ROW("sendstream", Kavrel_sendstream),
    ROW("pipeline", Kavrel_pipeline),	 ROW("copyin", Kavrel_copyin),
    LOOP_ROW("copyout", Kavrel_copyout),
};

#undef ROW
#undef LOOP_ROW

/* Creates the command of a table row: a row loop in the non-recursive engine
 * where Tcl has one. */
void
create_command(Tcl_Interp *interp, const char *name, const CommandRow &row)
{
    if (row.nrEntry != nullptr && KavrelHasNR()) {
	Tcl_NRCreateCommand(interp, name, row.nrEntry, row.proc, row.clientData,
			    nullptr);
    } else {
	Tcl_CreateObjCommand(interp, name, row.proc, row.clientData, nullptr);
    }
}

/* Reads tcl_version into kavrel_tcl_version; 8.4 when it cannot be read or is
 * no number.  A message the failed conversion leaves stays.  Every load
 * writes it, and threads load at the same time: the one store is atomic,
 * which needs no lock. */
void
record_tcl_version(Tcl_Interp *interp)
{
    double version = 8.4;
    const char *text =
	Tcl_GetVar2(interp, "tcl_version", nullptr, TCL_GLOBAL_ONLY);
    if (text == nullptr || Tcl_GetDouble(interp, text, &version) != TCL_OK) {
	version = 8.4;
    }
    kavrel_tcl_version = version;
}

/* Creates the commands of the kavrel namespace (the namespace comes with the
 * first of them) and exports them. */
void
create_namespace_commands(Tcl_Interp *interp, bool safe)
{
    std::string name;
    for (const CommandRow &row : namespaceTable) {
	if (safe && row.unsafe) {
	    continue;
	}
	name.assign(kKavrelNamespace).append("::").append(row.name);
	create_command(interp, name.c_str(), row);
	Tcl_Namespace *ns =
	    Tcl_FindNamespace(interp, kKavrelNamespace, nullptr, 0);
	if (ns != nullptr) {
	    Tcl_Export(interp, ns, row.name, 0);
	}
    }
}

/*
 * The head of an interpreter as Tcl 8 and Tcl 9 both lay it out, for the
 * Tcl stubs libraries of both: a string result with its free procedure,
 * then the stubs table, whose first word says which Tcl made it.  It is
 * read before any stub is usable, to say in the load's own error which
 * Tcl this library was built for.
 */
struct InterpHead {
    const char *result;
    void (*freeProc)(char *);
    int errorLine;
    const int *stubMagic;
};

constexpr int kTcl8StubMagic = static_cast<int>(0xFCA3BACFu);
constexpr int kTcl9StubMagic =
    static_cast<int>(0xFCA3BACBu + static_cast<unsigned>(sizeof(void *)));

#if TCL_MAJOR_VERSION < 9
#define KAVREL_OTHER_TCL "Tcl 9"
#define KAVREL_OTHER_LIBRARY "libtcl9kavrel" KAVREL_PACKAGE_VERSION ".so"
#define KAVREL_OTHER_BUILD                                                     \
    "cmake -S <Kavrel's sources> -B build-tcl9 -DKAVREL_TCL_PREFIX=<Tcl 9's "  \
    "install prefix>"
#else
#define KAVREL_OTHER_TCL "Tcl 8"
#define KAVREL_OTHER_LIBRARY "libkavrel.so"
#define KAVREL_OTHER_BUILD                                                     \
    "cmake -S <Kavrel's sources> -B build -DKAVREL_TCL_PREFIX=<Tcl 8's "       \
    "install prefix>"
#endif

constexpr const char kOtherTclMessage[] =
    "this Kavrel library was built for Tcl " TCL_VERSION
    " and cannot be loaded into " KAVREL_OTHER_TCL
    ": build Kavrel for " KAVREL_OTHER_TCL " with " KAVREL_OTHER_BUILD
    " and load its library, " KAVREL_OTHER_LIBRARY;

/* Whether interp belongs to the other major Tcl version, whose stubs table
 * this library cannot use.  If so, leaves kOtherTclMessage as interp's result
 * the way Tcl's stubs library leaves its own (a static string result), which
 * both Tcls' load reports. */
bool
interp_of_other_tcl(Tcl_Interp *interp)
{
    InterpHead *head = reinterpret_cast<InterpHead *>(interp);
    if (head->stubMagic == nullptr || *head->stubMagic == TCL_STUB_MAGIC) {
	return false;
    }
    int other = TCL_MAJOR_VERSION < 9 ? kTcl9StubMagic : kTcl8StubMagic;
    if (*head->stubMagic != other) {
	return false; // no Tcl this library knows: the stubs library says so
    }
    head->result = kOtherTclMessage;
    head->freeProc = nullptr; // TCL_STATIC
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * init_interp --
 *
 *	The common body of both entry points.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the stubs binding fails.
 *
 * Side effects:
 *	Creates the commands (without the file-touching ones when `safe`) and
 *	provides the package.
 *
 *----------------------------------------------------------------------
 */

int
init_interp(Tcl_Interp *interp, bool safe)
{
    if (interp_of_other_tcl(interp) ||
	Tcl_InitStubs(interp, KAVREL_TCL_STUBS_VERSION, 0) == nullptr) {
	return TCL_ERROR;
    }
    record_tcl_version(interp);
    for (const CommandRow &row : commandTable) {
	if (safe && row.unsafe) {
	    continue;
	}
	create_command(interp, row.name, row);
    }
    if (kavrel_tcl_version >= 8.5) {
	create_namespace_commands(interp, safe);
    }
    if (kavrel_tcl_version >= 8.6) {
	PgTdbcInit(interp);
    }
    Tcl_PkgProvide(interp, KAVREL_PACKAGE_NAME, KAVREL_PACKAGE_VERSION);
    return TCL_OK;
}

} // namespace

extern "C" {

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_Init, Kavrel_SafeInit --
 *
 *	Entry points Tcl's load derives from the library name libkavrel.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the stubs binding fails.
 *
 * Side effects:
 *	Creates the commands (without the file-touching ones in a safe
 *	interpreter) and provides the package.
 *
 *----------------------------------------------------------------------
 */

__attribute__((visibility("default"))) int
Kavrel_Init(Tcl_Interp *interp)
{
    return init_interp(interp, false);
}

__attribute__((visibility("default"))) int
Kavrel_SafeInit(Tcl_Interp *interp)
{
    return init_interp(interp, true);
}

} // extern "C"
