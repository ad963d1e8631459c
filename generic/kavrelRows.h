/*
 * kavrelRows.h --
 *
 *	The row walker (kavrelRowWalker.cpp): the field converter, the
 *	variable store and the loops of pg_select, pg_execute,
 *	kavrel::stream and kavrel::copyout.  The converter and the store are
 *	inline: they run once per field and per row of every loop.
 */

#ifndef KAVREL_ROWS_H
#define KAVREL_ROWS_H

#include "kavrelOwners.h"
#include "kavrelText.h"

#include <libpq-fe.h>

#include <memory>
#include <vector>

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
	return get(tupno, column, PQgetlength(res_, tupno, column));
    }
    /* get() of a field whose length the caller has read already. */
    Tcl_Obj *get(int tupno, int column, int len) const noexcept {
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
    const char *command_; /* The command's name, for the body's line. */
};

/* Runs the loop to its end, or until its body yields. */
int PgWalkRows(Tcl_Interp *interp, std::unique_ptr<PgRowLoop> loop);

/* kavrel::stream's loop over the rows of a query already sent in
 * single-row mode (inBlock: it runs in a transaction block, and an early
 * end reads the rest rather than cancelling it).  The connection is the
 * stream's, and the record held, while the loop lives. */
struct PgConnectionId;
std::unique_ptr<PgRowLoop> PgNewStreamLoop(Tcl_Interp *interp,
					   PgConnectionId *connid,
					   Tcl_Obj *arrayName, Tcl_Obj *body,
					   Tcl_Obj *nullValue, bool inBlock);

#endif /* KAVREL_ROWS_H */
