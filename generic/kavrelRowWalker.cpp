/*
 * kavrelRowWalker.cpp --
 *
 *	The row walker: the loop of pg_select, pg_execute, kavrel::stream
 *	and kavrel::copyout (whose "row" is a chunk of rows) from one row to
 *	the next, the outcome of one evaluation of a loop body, the field
 *	converter (pg_result's and kavrel::sendstream's too) and the store
 *	of a row's columns in variables.  What differs
 *	between the loops (where the rows come from, how an early end leaves
 *	the connection, what the command returns) is each loop's own
 *	PgRowLoop.
 *
 *	In a coroutine the body runs in Tcl's non-recursive engine: the
 *	walker adds a callback and hands the body to Tcl_NREvalObj, and the
 *	callback takes the next row.  A body that yields in a coroutine thus suspends the
 *	loop with no C frame of it on the stack; the loop's state lives on
 *	the heap (the PgRowLoop), and the callback runs exactly once per
 *	evaluation whatever happens meanwhile: the next resume, or the
 *	coroutine's deletion, which unwinds the body with an error.
 */

#include "kavrelInt.h"

#include <cstdio>

namespace {

const char kBodyLine[] = "\n    (\"%s\" body line %d)";
/* What [info coroutine] runs. */
const char kCoroutineCmd[] = "::tcl::info::coroutine";

/*
 * body_outcome --
 *	Interprets the completion code of one evaluation of a loop body:
 *	-1 to go on with the next row, else the code that ends the loop.
 *	An error gets the body's line in the error information.
 */
int
body_outcome(Tcl_Interp *interp, int code, const char *command)
{
    switch (code) {
    case TCL_OK:
    case TCL_CONTINUE:
	return -1;
    case TCL_ERROR: {
	char line[96];
	std::snprintf(line, sizeof(line), kBodyLine, command,
		      Tcl_GetErrorLine(interp));
	Tcl_AddErrorInfo(interp, line);
	return TCL_ERROR;
    }
    default:
	return code;
    }
}

/* From the body's completion code to the next row (kRow) or the end. */
int
advance(Tcl_Interp *interp, PgRowLoop *loop, int bodyCode)
{
    int code = body_outcome(interp, bodyCode, loop->command());
    if (code >= 0) {
	return loop->stop(interp, code);
    }
    return loop->next(interp);
}

int WalkCallback(ClientData data[], Tcl_Interp *interp, int result) noexcept;

/* Hands the body to the engine, with the callback that goes on after it;
 * the loop is the callback's from here on. */
int
schedule(Tcl_Interp *interp, std::unique_ptr<PgRowLoop> loop) noexcept
{
    Tcl_Obj *body = loop->body();
    Tcl_NRAddCallback(interp, WalkCallback, loop.release(), nullptr, nullptr,
		      nullptr);
    return Tcl_NREvalObj(interp, body, 0);
}

/*
 * WalkCallback --
 *	Runs after each evaluation of a body in the non-recursive
 *	engine, with the body's completion code: stores the next row and
 *	schedules the body again, or ends the loop (and deletes it) with
 *	the command's completion code.
 */
int
WalkCallback(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    std::unique_ptr<PgRowLoop> loop(static_cast<PgRowLoop *>(data[0]));
    try {
	int code = advance(interp, loop.get(), result);
	if (code != PgRowLoop::kRow) {
	    return code;
	}
    } catch (...) {
	return PgFailException(interp);
    }
    return schedule(interp, std::move(loop));
}

/*
 * in_coroutine --
 *	Whether the loop runs in a coroutine, where alone its body can
 *	yield.  Elsewhere the body runs recursively, which costs the engine
 *	less per row and behaves the same.  The interpreter's state is left
 *	as it was.
 */
bool
in_coroutine(Tcl_Interp *interp)
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    ObjRef word(Tcl_NewStringObj(kCoroutineCmd, -1));
    Tcl_Obj *objv[] = {word.get()};
    bool in = Tcl_EvalObjv(interp, 1, objv, 0) == TCL_OK &&
	      Tcl_GetCharLength(Tcl_GetObjResult(interp)) > 0;
    (void)Tcl_RestoreInterpState(interp, state);
    return in;
}

} // namespace

/*
 * PgWalkRows --
 *	Starts a loop: stores its first row and runs the body for it.  In
 *	a coroutine the body goes to the non-recursive engine (the command
 *	then returns to the engine, and WalkCallback goes on); elsewhere,
 *	and in a Tcl without that engine, the loop runs row after row until
 *	it is over.
 */
int
PgWalkRows(Tcl_Interp *interp, std::unique_ptr<PgRowLoop> loop)
{
    int code = loop->next(interp);
    if (code != PgRowLoop::kRow) {
	return code;
    }
    if (KavrelHasNR() && in_coroutine(interp)) {
	return schedule(interp, std::move(loop));
    }
    do {
	code = advance(interp, loop.get(),
		       Tcl_EvalObjEx(interp, loop->body(), 0));
    } while (code == PgRowLoop::kRow);
    return code;
}

/*
 * PgFieldReader::PgFieldReader, PgFieldReader::describe --
 *	Read the column formats of a result (none yet: describe() later)
 *	and make the shared values.
 */
PgFieldReader::PgFieldReader(const PGresult *res, Tcl_Obj *nullValue)
    : res_(res), empty_(Tcl_NewObj()), null_(nullValue)
{
    if (res != nullptr) {
	describe(res);
    }
}

void
PgFieldReader::describe(const PGresult *res)
{
    res_ = res;
    binary_.assign(PQnfields(res), 0);
    for (size_t c = 0; c < binary_.size(); c++) {
	binary_[c] = PQfformat(res, (int)c) != 0;
	if (binary_[c] && !emptyBytes_) {
	    emptyBytes_.reset(Tcl_NewByteArrayObj(nullptr, 0));
	}
    }
    described_ = true;
}

/*
 * PgFieldReader::names --
 *	One string value per field name (PQfname), each holding a
 *	reference: made once per loop and used for every row.
 */
std::vector<ObjRef>
PgFieldReader::names() const
{
    std::vector<ObjRef> names;
    names.reserve(binary_.size());
    for (size_t c = 0; c < binary_.size(); c++) {
	names.emplace_back(PgNewText(PQfname(res_, (int)c)));
    }
    return names;
}
