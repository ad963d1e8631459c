/*
 * kavrelStreamQuery.h --
 *
 *	What the two streaming commands share (kavrelStreamQuery.cpp): the
 *	stream part of the record and its synchronous claim, the options
 *	before their fixed arguments, the query sent in libpq's single-row
 *	mode, and the outcome of the query as its results arrive.
 */

#ifndef KAVREL_STREAM_QUERY_H
#define KAVREL_STREAM_QUERY_H

#include "kavrelFrame.h"
#include "kavrelOwners.h"
#include "kavrelQuery.h"
#include "kavrelRecord.h"

#include <libpq-fe.h>

/*
 * PgStream --
 *	The stream part of the connection record: set while a streaming
 *	query owns the connection.  kavrel::stream's loop and kavrel::copyout
 *	hold a claim (PgStreamClaim); an asynchronous stream is one.
 */
struct PgStream {
    bool async;
};

/*
 * The options before the fixed arguments: pairs of an option (a unique
 * abbreviation will do) and its value, a later value replacing an earlier
 * one.  The tables of the two commands differ in their first row only
 * (-array, -headercommand), so values[] is indexed the same way for both.
 * false with Tcl's wrong # args or bad option message, or the missing
 * value's.
 */
struct PgStreamOption {
    const char *name;
};
enum {
    PG_STREAM_FIRST,
    PG_STREAM_NULLVALUE,
    PG_STREAM_PARAMS,
    PG_STREAM_OPTIONS
};
bool PgStreamOptions(PgCmd &cmd, int fixed, const PgStreamOption *table,
		     const char *usage, Tcl_Obj *values[PG_STREAM_OPTIONS]);

/*
 * PgStreamQuery --
 *	The query text and its -params list, parsed by the parameter
 *	pipeline of pg_exec (no parameters: a plain query, which may hold
 *	several statements), in which an element equal to the -nullvalue
 *	string (when one is given) is sent as NULL: the one string stands
 *	for NULL both ways.  The list is a private copy that holds the
 *	values the pipeline points into.  send() puts libpq into single-row
 *	mode and queues the notifications received meanwhile; false with the
 *	failure set (libpq's message, or the connection closed by a notice
 *	command).
 */
// clang-format off
struct PgStreamQuery {
    ObjRef params;		/* Copy of the -params list, or NULL. */
    PgQueryArgs args;

    bool parse(PgCmd &cmd, Tcl_Obj *query, Tcl_Obj *paramList,
	       Tcl_Obj *nullValue);
    bool send(PgCmd &cmd) const;
};
// clang-format on

/* Whether the statement about to be sent runs inside a transaction block
 * (or a failed one): then an early end must not cancel it. */
bool PgInTransactionBlock(PGconn *conn) noexcept;
/* Queues the notifications libpq received while the stream read its rows.
 * false when a notice command closed the connection meanwhile. */
bool PgStreamTransfer(PgConnectionId *connid) noexcept;

/*
 * PgStreamOutcome --
 *	How the query of a stream ended: the status of its last result, the
 *	affected-row count of its last command, and the first failure (the
 *	failed result, or the refusal of a COPY), which stands.
 */
// clang-format off
struct PgStreamOutcome {
    ExecStatusType status = PGRES_EMPTY_QUERY;
    ObjRef cmdTuples;		/* Of the last command without rows. */
    ObjRef cmdStatus;		/* Command tag of the last statement. */
    PgResultPtr failure;	/* The first failed result. */
    const char *refusal = nullptr; /* Or the COPY refusal. */
    bool any = false;		/* libpq handed over some result. */
    // clang-format on

    bool failed() const noexcept { return failure || refusal; }
    /* Takes note of a result that is not a row. */
    void record(PgResultPtr &res);
    void refuse(const char *message) noexcept;
    /* At the end of the query: libpq handed over no result at all (its
     * requests and replies were out of step, or the connection failed
     * before the query), which is a failure with libpq's message. */
    void end(PGconn *conn) noexcept;
    /* The failure's message (libpq's text, unchanged) and SQLSTATE; its
     * position in the query (characters from 1), or empty. */
    Tcl_Obj *message() const;
    Tcl_Obj *sqlstate() const;
    Tcl_Obj *position() const;
};

#endif /* KAVREL_STREAM_QUERY_H */
