/*
 * kavrelStreamQuery.cpp --
 *
 *	What kavrel::stream (its loop in kavrelRowWalker.cpp) and
 *	kavrel::sendstream (kavrelStream.cpp) share: the claim on the
 *	connection of a synchronous stream, the query sent in single-row
 *	mode, and the outcome of the query as its results arrive.  Their
 *	options are read by the command frame (PgCmd::readOptions), as those of
 *	kavrel::pipeline.
 */

#include "kavrelInt.h"

#include <vector>

/*
 * PgStreamClaim::PgStreamClaim, PgStreamClaim::~PgStreamClaim --
 *	The busy mark of a synchronous stream for another command's scope
 *	(kavrel::stream's loop, kavrel::copyout): set on the connection, and
 *	taken off again unless the teardown or someone else's mark replaced
 *	it.  The record must stay preserved for the scope.
 */
PgStreamClaim::PgStreamClaim(PgConnectionId *connid, Tcl_Interp *)
    : connid_(connid), mark_(new PgStream{false})
{
    connid_->stream = mark_.get();
}

PgStreamClaim::~PgStreamClaim()
{
    if (connid_->stream == mark_.get()) {
	connid_->stream = nullptr;
    }
}

/*
 * PgStreamQuery::parse, PgStreamQuery::send --
 *	See kavrelQuery.h.  parse fails with Tcl's list message.
 */
bool
PgStreamQuery::parse(PgCmd &cmd, Tcl_Obj *query, Tcl_Obj *paramList,
		     Tcl_Obj *nullValue)
{
    std::vector<Tcl_Obj *> words{query};
    if (paramList != nullptr) {
	params.reset(Tcl_DuplicateObj(paramList));
	KavrelSize n;
	Tcl_Obj **elems;
	if (Tcl_ListObjGetElements(cmd.interp, params.get(), &n, &elems) !=
	    TCL_OK) {
	    return false;
	}
	words.insert(words.end(), elems, elems + n);
    }
    return args.parse(cmd, PgQueryForm::Text, words.data(), (int)words.size(),
		      nullValue);
}

bool
PgStreamQuery::send(PgCmd &cmd) const
{
    int sent = 0;
    if (!cmd.call([&] {
	    sent = args.send(cmd.conn);
	    if (sent) {
		(void)PQsetSingleRowMode(cmd.conn);
	    }
	})) {
	return false;
    }
    if (!sent) {
	cmd.failLibpq();
	return false;
    }
    return true;
}

bool
PgInTransactionBlock(PGconn *conn) noexcept
{
    PGTransactionStatusType st = PQtransactionStatus(conn);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

bool
PgStreamTransfer(PgConnectionId *connid) noexcept
{
    if (connid->conn == nullptr) {
	return false;
    }
    PgLibpqCall call(connid);
    PgNotifyTransferEvents(connid);
    return call.alive();
}

/*
 * PgStreamOutcome --
 *	See kavrelQuery.h.  record() runs once per statement, not per
 *	row: a row's result never reaches it.
 */
void
PgStreamOutcome::record(PgResultPtr &res)
{
    if (failed()) {
	return;
    }
    status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
	cmdStatus.reset(Tcl_NewStringObj(PQcmdStatus(res.get()), -1));
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
	cmdTuples.reset(Tcl_NewStringObj(PQcmdTuples(res.get()), -1));
    } else if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
	failure = std::move(res);
    }
}

void
PgStreamOutcome::refuse(const char *message) noexcept
{
    if (!failed()) {
	status = PGRES_FATAL_ERROR;
	refusal = message;
    }
}

void
PgStreamOutcome::end(PGconn *conn) noexcept
{
    if (any || failed()) {
	return;
    }
    if (conn != nullptr && PQerrorMessage(conn)[0] != '\0') {
	/* An error result of libpq's carries its message. */
	PgResultPtr res(PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR));
	if (res && PQresultErrorMessage(res.get())[0] != '\0') {
	    status = PGRES_FATAL_ERROR;
	    failure = std::move(res);
	    return;
	}
    }
    refuse(PG_MSG_NO_RESULT);
}

Tcl_Obj *
PgStreamOutcome::errorMessage() const
{
    return PgNewText(refusal ? refusal : PQresultErrorMessage(failure.get()));
}

Tcl_Obj *
PgStreamOutcome::sqlstate() const
{
    const char *state =
	failure ? PQresultErrorField(failure.get(), PG_DIAG_SQLSTATE) : nullptr;
    return Tcl_NewStringObj(state ? state : "", -1);
}

Tcl_Obj *
PgStreamOutcome::position() const
{
    const char *pos =
	failure ? PQresultErrorField(failure.get(), PG_DIAG_STATEMENT_POSITION)
		: nullptr;
    return Tcl_NewStringObj(pos ? pos : "", -1);
}
