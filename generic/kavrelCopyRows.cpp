/*
 * kavrelCopyRows.cpp --
 *
 *	kavrel::copyin and kavrel::copyout: rows held as Tcl lists moved
 *	through COPY in its text format, which is written and read here
 *	rather than by the script, so that every value's escapes are exact
 *	and no Tcl code runs per row.  The table, schema and column names
 *	are quoted as identifiers by libpq; no word of the caller becomes
 *	SQL but the query of copyout -query, which is SQL by definition.
 *
 *	Neither command enters the channel's COPY state: each holds the
 *	statement's result itself from the start of the COPY to its end, so
 *	the connection is busy as for pg_exec (copyin runs no script
 *	meanwhile) or as for a stream (copyout's body runs while the COPY
 *	is in progress, and the connection is claimed for its duration).
 */

#include "kavrelInt.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/*
 * ---------------------------------------------------------------------
 * Usage texts, messages and option tables
 * ---------------------------------------------------------------------
 */

const char kUsageCopyin[] =
    "?-schema name? ?-nullvalue string? connection table columnList rowList";
const char kUsageCopyout[] =
    "?-schema name? ?-columns columnList? ?-query? ?-nullvalue string? "
    "?-chunk count? connection source ?varName body?";
const char kMsgRowLength[] = "row %" TCL_LL_MODIFIER "d has %" TCL_LL_MODIFIER
			     "d values for %" TCL_LL_MODIFIER "d columns";
const char kMsgQueryWithNames[] =
    "\"-query\" cannot go with \"-schema\" or \"-columns\"";
const char kMsgChunk[] = "expected a chunk size of at least 1 but got \"%s\"";
const char kMsgNotCopyIn[] = "the statement did not start a COPY FROM STDIN";
const char kMsgNotCopyOut[] = "the statement did not start a COPY TO STDOUT";
/* What the server is told when copyin gives up on its own data. */
const char kMsgAbortNul[] = "a value holds a NUL character";
const char kRowLine[] =
    "\n    (row %" TCL_LL_MODIFIER "d of \"kavrel::copyin\")";
const char kValueLine[] =
    "\n    (row %" TCL_LL_MODIFIER "d, value %d of \"kavrel::copyin\")";

/* COPY data goes to libpq in pieces of about this size. */
const size_t kSendBytes = 64 * 1024;
/* Rows in one chunk of copyout's body when -chunk is not given. */
const int kDefaultChunk = 1000;

enum Option { OPT_SCHEMA, OPT_COLUMNS, OPT_QUERY, OPT_NULLVALUE, OPT_CHUNK };

/*
 * Words --
 *	How a command's words begin: its options (the Option of each row
 *	beside the table), the usage, and the numbers of words the options
 *	may be followed by.
 */
// clang-format off
struct Words {
    const PgOption *table;
    const Option *option;	/* By row of table. */
    const char *usage;
    int fixed[2];
};

const PgOption kCopyinTable[] = {
    {"-schema", true},
    {"-nullvalue", true},
    {nullptr, false},
};
const Option kCopyinOption[] = {OPT_SCHEMA, OPT_NULLVALUE};
const Words kCopyinWords = {kCopyinTable, kCopyinOption, kUsageCopyin, {4, 4}};

const PgOption kCopyoutTable[] = {
    {"-schema", true},
    {"-columns", true},
    {"-query", false},
    {"-nullvalue", true},
    {"-chunk", true},
    {nullptr, false},
};
const Option kCopyoutOption[] = {
    OPT_SCHEMA, OPT_COLUMNS, OPT_QUERY, OPT_NULLVALUE, OPT_CHUNK,
};
const Words kCopyoutWords = {kCopyoutTable, kCopyoutOption, kUsageCopyout,
			     {2, 4}};
// clang-format on

/*
 * Options --
 *	The options given, by Option (a flag's value is NULL), and where
 *	the words after them begin.
 */
struct Options {
    Tcl_Obj *value[OPT_CHUNK + 1] = {};
    bool given[OPT_CHUNK + 1] = {};
    int next = 1;
};

/*
 *----------------------------------------------------------------------
 *
 * read_words --
 *
 *	The beginning both commands share: the options, read by the
 *	frame up to the first word that is no option (they may be
 *	abbreviated and repeat, the later value wins), then the count of
 *	the words after them.
 *
 * Results:
 *	true, or false with Tcl's wrong # args or bad option message or
 *	"value for "-x" missing" (KAVREL USAGE).
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
read_words(PgCmd &cmd, const Words &words, Options *opts)
{
    if (!cmd.readOptions(words.table, &opts->next,
			 [&](int index, Tcl_Obj *value) {
			     opts->value[words.option[index]] = value;
			     opts->given[words.option[index]] = true;
			 })) {
	return false;
    }
    int count = cmd.objc - opts->next;
    if (count != words.fixed[0] && count != words.fixed[1]) {
	Tcl_WrongNumArgs(cmd.interp, 1, cmd.objv, words.usage);
	return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * append_identifier --
 *
 *	Appends a name to SQL text, quoted as an identifier by libpq.
 *
 * Results:
 *	true, or false with the message set (a NUL character, or libpq's
 *	message).
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
append_identifier(PgCmd &cmd, std::string &sql, Tcl_Obj *name)
{
    PgText text(name);
    if (PgTextHoldsNul(text.c_str(), text.size())) {
	return cmd.refuse(PgErr::Usage, PG_MSG_TEXT_WITH_NUL);
    }
    PgMemPtr<char> quoted(
	PQescapeIdentifier(cmd.conn, text.c_str(), text.size()));
    if (!quoted) {
	cmd.failLibpq();
	return false;
    }
    sql += quoted.get();
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * table_sql --
 *
 *	Appends "schema"."table" ("column", ...) to SQL text; no list
 *	after an empty column list.
 *
 * Results:
 *	true, or false with the message set.  *columnCount receives the
 *	number of columns named.
 *
 * Side effects:
 *	May set the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
table_sql(PgCmd &cmd, std::string &sql, Tcl_Obj *schema, Tcl_Obj *table,
	  Tcl_Obj *columns, KavrelSize *columnCount)
{
    *columnCount = 0;
    if (schema != nullptr) {
	if (!append_identifier(cmd, sql, schema)) {
	    return false;
	}
	sql += '.';
    }
    if (!append_identifier(cmd, sql, table)) {
	return false;
    }
    if (columns == nullptr) {
	return true;
    }
    Tcl_Obj **names;
    KavrelSize count;
    if (Tcl_ListObjGetElements(cmd.interp, columns, &count, &names) != TCL_OK) {
	return false;
    }
    for (KavrelSize i = 0; i < count; i++) {
	sql += i == 0 ? " (" : ", ";
	if (!append_identifier(cmd, sql, names[i])) {
	    return false;
	}
    }
    if (count > 0) {
	sql += ')';
    }
    *columnCount = count;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * start_copy --
 *
 *	Sends the COPY statement and waits for the server to start the COPY
 *	(or refuse the statement), inside the command's guarded call.
 *
 * Results:
 *	The COPY result (status wanted), or NULL with the failure set: the
 *	server's error, libpq's message, Tcl's error when the interpreter
 *	stopped the wait, or "closed while the command was running".
 *
 * Side effects:
 *	Talks to the server.
 *
 *----------------------------------------------------------------------
 */

PgResultPtr
start_copy(PgCmd &cmd, PgServerWait &wait, const std::string &sql,
	   ExecStatusType wanted)
{
    PgResultPtr res = PgExecStatement(
	cmd, wait, [&](PGconn *conn) { return PQsendQuery(conn, sql.c_str()); },
	PgTransfer::No);
    if (!res) {
	return nullptr;
    }
    ExecStatusType status = PQresultStatus(res.get());
    if (status == wanted) {
	return res;
    }
    if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR ||
	status == PGRES_BAD_RESPONSE) {
	cmd.failResult(res.get());
	return nullptr;
    }
    /* Another status cannot come of a COPY statement, but the COPY that
     * did not start must not leave the connection in COPY state. */
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
	PgResultPtr last(wait.collect());
    }
    cmd.fail(PgErr::Internal,
	     wanted == PGRES_COPY_IN ? kMsgNotCopyIn : kMsgNotCopyOut);
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * finish_copy --
 *
 *	The end of a COPY whose data has ended: the statement's final
 *	result, read under a guard, leaving the connection idle.
 *
 * Results:
 *	The final result, or NULL with the failure set (libpq's message,
 *	"no result from the server", Tcl's error when the interpreter
 *	stopped the wait, "closed while the command was running").
 *
 * Side effects:
 *	Waits for the server.
 *
 *----------------------------------------------------------------------
 */

PgResultPtr
finish_copy(PgCmd &cmd, PgServerWait &wait)
{
    if (cmd.connid->conn == nullptr) {
	cmd.fail(PgErr::Connection, PG_MSG_CLOSED_DURING_CALL);
	return nullptr;
    }
    PgResultPtr res;
    if (!cmd.call([&] { res.reset(wait.collect()); })) {
	return nullptr;
    }
    if (wait.stopped()) {
	return nullptr;
    }
    if (!res) {
	if (*PQerrorMessage(cmd.conn) != '\0') {
	    cmd.failLibpq();
	} else {
	    cmd.fail(PgErr::Connection, PG_MSG_NO_RESULT);
	}
	return nullptr;
    }
    return res;
}

/*
 * ---------------------------------------------------------------------
 * kavrel::copyin
 * ---------------------------------------------------------------------
 */

/*
 * Bytes a value's text cannot hold as they are in COPY's text format: its
 * escape character, the column and row separators, and the first byte of
 * Tcl's form of a NUL character (0xC0 begins nothing else in Tcl's text).
 */
struct Specials {
    bool byte[256] = {};
    Specials()
    {
	byte[static_cast<unsigned char>('\\')] = true;
	byte[static_cast<unsigned char>('\t')] = true;
	byte[static_cast<unsigned char>('\n')] = true;
	byte[static_cast<unsigned char>('\r')] = true;
	byte[0xC0] = true;
    }
};
const Specials kSpecials;

/*
 *----------------------------------------------------------------------
 *
 * append_value --
 *
 *	Appends a value's text to COPY data, escaped.
 *
 * Results:
 *	false when the text holds a NUL character (nothing is then said
 *	about what was appended).
 *
 * Side effects:
 *	Grows the buffer.
 *
 *----------------------------------------------------------------------
 */

bool
append_value(std::string &out, const char *text, size_t len)
{
    size_t done = 0;
    for (size_t i = 0; i < len; i++) {
	unsigned char c = static_cast<unsigned char>(text[i]);
	if (!kSpecials.byte[c]) {
	    continue;
	}
	out.append(text + done, i - done);
	done = i + 1;
	switch (c) {
	case '\\':
	    out += "\\\\";
	    break;
	case '\t':
	    out += "\\t";
	    break;
	case '\n':
	    out += "\\n";
	    break;
	case '\r':
	    out += "\\r";
	    break;
	default: /* 0xC0 */
	    if (i + 1 < len &&
		static_cast<unsigned char>(text[i + 1]) == 0x80) {
		return false;
	    }
	    out += static_cast<char>(c);
	    break;
	}
    }
    out.append(text + done, len - done);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * check_rows --
 *
 *	Before anything is sent: every row is a list, of as many values as
 *	there are columns when the columns are named.
 *
 * Results:
 *	true, or false with the message set and the row's number in the
 *	error information.
 *
 * Side effects:
 *	Makes the rows lists.
 *
 *----------------------------------------------------------------------
 */

bool
check_rows(PgCmd &cmd, Tcl_Obj *const *rows, KavrelSize count,
	   KavrelSize columns)
{
    char line[128];
    for (KavrelSize r = 0; r < count; r++) {
	Tcl_Obj **values;
	KavrelSize n;
	if (Tcl_ListObjGetElements(cmd.interp, rows[r], &n, &values) !=
	    TCL_OK) {
	    std::snprintf(line, sizeof(line), kRowLine,
			  static_cast<Tcl_WideInt>(r) + 1);
	    Tcl_AddErrorInfo(cmd.interp, line);
	    return false;
	}
	if (columns > 0 && n != columns) {
	    std::snprintf(line, sizeof(line), kMsgRowLength,
			  static_cast<Tcl_WideInt>(r) + 1,
			  static_cast<Tcl_WideInt>(n),
			  static_cast<Tcl_WideInt>(columns));
	    cmd.fail(PgErr::Usage, Tcl_NewStringObj(line, -1));
	    return false;
	}
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * failed_row --
 *
 *	The row a COPY failed at, from the line of the data that the
 *	server's context names ("COPY items, line 50000, column id: ...").
 *	The context is a stack, innermost first, one line each: an error
 *	raised by a trigger or by a function a default or a constraint
 *	calls comes with the function's lines ("PL/pgSQL function f() line
 *	3 at RAISE") above the COPY's, and their "line" is no row.
 *
 * Results:
 *	The line number, or 0 when the context names none.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

Tcl_WideInt
failed_row(const PGresult *res)
{
    const char *context = PQresultErrorField(res, PG_DIAG_CONTEXT);
    for (const char *entry = context; entry != nullptr && *entry != '\0';) {
	const char *end = std::strchr(entry, '\n');
	if (std::strncmp(entry, "COPY ", 5) == 0) {
	    const char *at = std::strstr(entry, ", line ");
	    if (at != nullptr && (end == nullptr || at < end)) {
		return std::strtoll(at + 7, nullptr, 10);
	    }
	    return 0;
	}
	entry = end == nullptr ? nullptr : end + 1;
    }
    return 0;
}

/*
 * CopyinWriter --
 *	Formats the rows as COPY text and hands it to libpq a piece at a
 *	time, inside the command's guarded call.
 */
class CopyinWriter {
public:
    CopyinWriter(PgConnectionId *connid, Tcl_Obj *nullValue)
	: connid_(connid), nullValue_(nullValue)
    {
	if (nullValue_ != nullptr) {
	    nullText_ = Tcl_GetStringFromObj(nullValue_, &nullLen_);
	}
	buffer_.reserve(kSendBytes + kSendBytes / 4);
    }

    /* Writes every row and ends the data.  false when the data was cut
     * short: nulRow() tells a NUL character's row (then the COPY was
     * ended with an error), else libpq failed or the connection was
     * closed. */
    bool write(Tcl_Obj *const *rows, KavrelSize count)
    {
	for (KavrelSize r = 0; r < count; r++) {
	    Tcl_Obj **values;
	    KavrelSize n;
	    (void)Tcl_ListObjGetElements(nullptr, rows[r], &n, &values);
	    for (KavrelSize v = 0; v < n; v++) {
		if (v > 0) {
		    buffer_ += '\t';
		}
		if (!append(values[v])) {
		    nulRow_ = static_cast<Tcl_WideInt>(r) + 1;
		    nulValue_ = static_cast<int>(v) + 1;
		    (void)PgCopyPutEnd(connid_, kMsgAbortNul);
		    return false;
		}
	    }
	    buffer_ += '\n';
	    if (buffer_.size() >= kSendBytes && !send()) {
		return false;
	    }
	}
	if (!buffer_.empty() && !send()) {
	    return false;
	}
	return PgCopyPutEnd(connid_, nullptr) > 0;
    }
    Tcl_WideInt nulRow() const noexcept { return nulRow_; }
    int nulValue() const noexcept { return nulValue_; }

private:
    bool append(Tcl_Obj *value)
    {
	KavrelSize len;
	const char *text = Tcl_GetStringFromObj(value, &len);
	if (nullValue_ != nullptr && len == nullLen_ &&
	    std::memcmp(text, nullText_, static_cast<size_t>(len)) == 0) {
	    buffer_ += "\\N";
	    return true;
	}
	if (kTextPairs && std::memchr(text, 0xED, len) != nullptr) {
	    PgText converted(value);
	    return append_value(buffer_, converted.c_str(), converted.size());
	}
	return append_value(buffer_, text, static_cast<size_t>(len));
    }
    bool send()
    {
	int r = PgCopyPut(connid_, buffer_.data(), buffer_.size());
	buffer_.clear();
	return r > 0 && connid_->conn != nullptr;
    }

    PgConnectionId *connid_;
    Tcl_Obj *nullValue_;
    const char *nullText_ = nullptr;
    KavrelSize nullLen_ = 0;
    std::string buffer_;
    Tcl_WideInt nulRow_ = 0;
    int nulValue_ = 0;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_copyin --
 *
 *	kavrel::copyin ?-schema name? ?-nullvalue string? connection table
 *	    columnList rowList
 *	Copies a list of rows into a table through COPY FROM STDIN.
 *
 * Results:
 *	A Tcl completion code; on success the number of rows stored.  A
 *	failed COPY raises the server's message with the error code
 *	POSTGRESQL sqlstate primaryMessage and, when the server names the
 *	line it failed at, that row in the return option -row.
 *
 * Side effects:
 *	Talks to the server; the connection is idle afterwards.
 *
 *----------------------------------------------------------------------
 */

int
Kavrel_copyin(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Options opts;
    if (!read_words(cmd, kCopyinWords, &opts) ||
	!cmd.connection(opts.next, PgGuard::Query)) {
	return TCL_ERROR;
    }
    Tcl_Obj *const *words = objv + opts.next;
    Tcl_Obj **rows;
    KavrelSize rowCount;
    if (Tcl_ListObjGetElements(interp, words[3], &rowCount, &rows) != TCL_OK) {
	return TCL_ERROR;
    }
    /* The rows stay alive while we walk them even if a notice command
     * changes the variable that held the list. */
    ObjRef rowList(words[3]);
    std::string sql("COPY ");
    KavrelSize columns;
    if (!table_sql(cmd, sql, opts.value[OPT_SCHEMA], words[1], words[2],
		   &columns) ||
	!check_rows(cmd, rows, rowCount, columns)) {
	return TCL_ERROR;
    }
    sql += " FROM STDIN";

    Preserved keep(cmd.connid);
    PgServerWait wait(interp, cmd.connid);
    if (!start_copy(cmd, wait, sql, PGRES_COPY_IN)) {
	return TCL_ERROR;
    }
    ObjRef nullValue(opts.value[OPT_NULLVALUE]);
    CopyinWriter writer(cmd.connid, nullValue.get());
    bool written = false;
    if (!cmd.call([&] { written = writer.write(rows, rowCount); },
		  PgTransfer::No)) {
	return TCL_ERROR;
    }
    PgResultPtr res = finish_copy(cmd, wait);
    if (writer.nulRow() > 0) {
	if (!res && wait.stopped()) {
	    return TCL_ERROR;
	}
	cmd.fail(PgErr::Usage, PG_MSG_TEXT_WITH_NUL);
	char line[128];
	std::snprintf(line, sizeof(line), kValueLine, writer.nulRow(),
		      writer.nulValue());
	Tcl_AddErrorInfo(interp, line);
	return TCL_ERROR;
    }
    if (!res) {
	return TCL_ERROR;
    }
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
	cmd.failResult(res.get());
	Tcl_WideInt row = failed_row(res.get());
	if (row > 0) {
	    ObjRef options(Tcl_GetReturnOptions(interp, TCL_ERROR));
	    Tcl_DictObjPut(nullptr, options.get(), Tcl_NewStringObj("-row", -1),
			   Tcl_NewWideIntObj(row));
	    return Tcl_SetReturnOptions(interp, options.get());
	}
	return TCL_ERROR;
    }
    (void)written;
    return cmd.ok(
	Tcl_NewWideIntObj(std::strtoll(PQcmdTuples(res.get()), nullptr, 10)));
}

namespace {

/*
 * ---------------------------------------------------------------------
 * kavrel::copyout
 * ---------------------------------------------------------------------
 */

/*
 * RowParser --
 *	Turns lines of COPY text into lists of values.  Every NULL is one
 *	shared value (the -nullvalue string, or the empty string), and so is
 *	every empty value.
 */
class RowParser {
public:
    explicit RowParser(Tcl_Obj *nullValue)
	: null_(nullValue != nullptr ? nullValue : Tcl_NewObj()),
	  empty_(Tcl_NewObj())
    {}

    /* A new list of the line's values (no reference taken). */
    Tcl_Obj *row(const char *line, size_t len)
    {
	if (len > 0 && line[len - 1] == '\n') {
	    len--;
	}
	values_.clear();
	const char *end = line + len;
	const char *p = line;
	for (;;) {
	    const char *tab = static_cast<const char *>(
		std::memchr(p, '\t', static_cast<size_t>(end - p)));
	    const char *stop = tab != nullptr ? tab : end;
	    values_.push_back(value(p, static_cast<size_t>(stop - p)));
	    if (tab == nullptr) {
		break;
	    }
	    p = tab + 1;
	}
	return Tcl_NewListObj(static_cast<KavrelSize>(values_.size()),
			      values_.data());
    }

private:
    Tcl_Obj *value(const char *p, size_t n)
    {
	if (n == 0) {
	    return empty_.get();
	}
	if (std::memchr(p, '\\', n) == nullptr) {
	    return PgNewText(p, static_cast<KavrelSize>(n));
	}
	if (n == 2 && p[1] == 'N') {
	    return null_.get();
	}
	scratch_.clear();
	for (size_t i = 0; i < n; i++) {
	    char c = p[i];
	    if (c != '\\' || i + 1 == n) {
		scratch_ += c;
		continue;
	    }
	    c = p[++i];
	    switch (c) {
	    case 'b':
		scratch_ += '\b';
		break;
	    case 'f':
		scratch_ += '\f';
		break;
	    case 'n':
		scratch_ += '\n';
		break;
	    case 'r':
		scratch_ += '\r';
		break;
	    case 't':
		scratch_ += '\t';
		break;
	    case 'v':
		scratch_ += '\v';
		break;
	    case 'x': {
		/* \xh or \xhh */
		int v = 0, k = 0;
		while (k < 2 && i + 1 < n &&
		       std::isxdigit((unsigned char)p[i + 1])) {
		    char d = p[++i];
		    v = v * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
		    k++;
		}
		if (k == 0) {
		    scratch_ += 'x';
		} else {
		    scratch_ += static_cast<char>(v);
		}
		break;
	    }
	    default:
		if (c >= '0' && c <= '7') {
		    /* \ooo, one to three octal digits */
		    int v = c - '0';
		    for (int k = 1; k < 3 && i + 1 < n && p[i + 1] >= '0' &&
				    p[i + 1] <= '7';
			 k++) {
			v = v * 8 + (p[++i] - '0');
		    }
		    scratch_ += static_cast<char>(v);
		} else {
		    scratch_ += c;
		}
		break;
	    }
	}
	if (scratch_.empty()) {
	    return empty_.get();
	}
	return PgNewText(scratch_.data(),
			 static_cast<KavrelSize>(scratch_.size()));
    }

    ObjRef null_;
    ObjRef empty_;
    std::vector<Tcl_Obj *> values_;
    std::string scratch_;
};

/* What one read of COPY OUT data found. */
enum class ReadEnd { Row, End, Stopped, Closed };

/*
 *----------------------------------------------------------------------
 *
 * read_row --
 *
 *	The next line of COPY OUT data, waiting for it as the interpreter
 *	allows, under the caller's PgLibpqCall.
 *
 * Results:
 *	Row with the line in *line (libpq's memory), End at the end of the
 *	data or when libpq failed (the final result tells), Stopped when
 *	the interpreter stopped the wait (Tcl's error is the result),
 *	Closed when the connection was closed meanwhile.
 *
 * Side effects:
 *	Reads from the server.
 *
 *----------------------------------------------------------------------
 */

ReadEnd
read_row(PgConnectionId *connid, PgServerWait &wait, PgMemPtr<char> *line,
	 int *len)
{
    bool waited = false;
    for (;;) {
	char *data = nullptr;
	int n = PQgetCopyData(connid->conn, &data, 1);
	line->reset(data);
	if (connid->conn == nullptr) {
	    return ReadEnd::Closed;
	}
	if (n > 0) {
	    *len = n;
	    return ReadEnd::Row;
	}
	if (n < 0) {
	    return ReadEnd::End;
	}
	/* A wait that finds the server's side closed leaves the reading to
	 * libpq, and PQgetCopyData without blocking never reads: with a row
	 * that the close cut short in its buffer (a backend ended while its
	 * send buffer was full sends no error first) it would answer "no
	 * row yet" for ever, and the wait return at once each time.  After
	 * a wait that brought no row, libpq reads itself, which notices the
	 * end; the final result then tells the failure. */
	if (waited && PQconsumeInput(connid->conn) == 0) {
	    return ReadEnd::End;
	}
	waited = true;
	if (!wait.ready_for_copy()) {
	    return wait.stopped() ? ReadEnd::Stopped : ReadEnd::Closed;
	}
    }
}

/*
 * CopyoutLoop --
 *	One kavrel::copyout from the start of its COPY to its end: reads the
 *	rows, all into the result or in chunks for the body, and ends the
 *	COPY whatever way the loop ends.  With a body it is a row loop of the
 *	walker, one chunk a "row", so that the body may yield in a coroutine;
 *	everything it needs is its own, since the command's frame is gone
 *	then, and the connection stays claimed while it lives.
 */
class CopyoutLoop final : public PgRowLoop {
public:
    CopyoutLoop(Tcl_Interp *interp, PgConnectionId *connid, Tcl_Obj *nullValue,
		Tcl_Obj *varName = nullptr, Tcl_Obj *body = nullptr,
		int chunk = 0, bool inBlock = false)
	: PgRowLoop(body, "kavrel::copyout"), keepInterp_(interp),
	  keepConn_(connid), cmd_(interp, 0, nullptr), wait_(interp, connid),
	  parser_(nullValue), varName_(varName), chunk_(chunk),
	  inBlock_(inBlock)
    {
	cmd_.connid = connid;
	cmd_.conn = connid->conn;
	if (body != nullptr) {
	    claim_.reset(new PgStreamClaim(connid, interp));
	}
    }

    /* All rows as one list. */
    int all()
    {
	ObjRef rows(Tcl_NewListObj(0, nullptr));
	ReadEnd end = fill(rows.get(), -1);
	if (end != ReadEnd::End) {
	    return failed(end);
	}
	return finish(rows.get());
    }

    /* The next chunk of at most chunk_ rows into the variable. */
    int next(Tcl_Interp *interp) override
    {
	if (cmd_.connid->conn == nullptr) {
	    return closed(); /* The body closed it. */
	}
	if (ended_) {
	    return finish(Tcl_NewWideIntObj(rows_));
	}
	ObjRef rows(Tcl_NewListObj(0, nullptr));
	ReadEnd end = fill(rows.get(), chunk_);
	if (end != ReadEnd::End && end != ReadEnd::Row) {
	    return failed(end);
	}
	KavrelSize count = 0;
	Tcl_ListObjLength(nullptr, rows.get(), &count);
	if (count == 0) {
	    return finish(Tcl_NewWideIntObj(rows_));
	}
	ended_ = end == ReadEnd::End;
	/* The variable holds the list's only reference, so that the body
	 * may change it without a copy. */
	if (Tcl_ObjSetVar2(interp, varName_.get(), nullptr, rows.get(),
			   TCL_LEAVE_ERR_MSG) == nullptr) {
	    return stop(interp, TCL_ERROR);
	}
	return kRow;
    }

    /* After break, return or an error: the rest of the data is dropped,
     * and the body's outcome stays the command's.  As for the other row
     * loops, outside a transaction block the server is asked to cancel
     * the COPY first, so that the rest is only what is already on its
     * way; inside one a cancel would abort the block, so the rest is read
     * to its end.  The statement's own result (the cancel's error) is
     * dropped: the body's outcome is what the script asked for. */
    int stop(Tcl_Interp *interp, int code) override
    {
	if (cmd_.connid->conn == nullptr) {
	    return closed();
	}
	ObjRef result(Tcl_GetObjResult(interp));
	ObjRef options(Tcl_GetReturnOptions(interp, code));
	{
	    PgLibpqCall call(cmd_.connid);
	    /* libpq's PQisBusy answers false during COPY OUT, so the
	     * drop of the other loops (PgDropResults) would not cancel
	     * here: the request is made before the data is read. */
	    if (!inBlock_ && !ended_) {
		PgSendCancel(cmd_.connid->conn);
	    }
	    ReadEnd end;
	    do {
		PgMemPtr<char> line;
		int len;
		end = read_row(cmd_.connid, wait_, &line, &len);
	    } while (end == ReadEnd::Row);
	    if (!call.alive() || end == ReadEnd::Closed) {
		return closed();
	    }
	    if (end == ReadEnd::Stopped) {
		return TCL_ERROR;
	    }
	}
	PgResultPtr res = finish_copy(cmd_, wait_);
	if (!res) {
	    return TCL_ERROR;
	}
	if (code == TCL_BREAK) {
	    return cmd_.ok(Tcl_NewWideIntObj(rows_));
	}
	Tcl_SetObjResult(interp, result.get());
	return Tcl_SetReturnOptions(interp, options.get());
    }

private:
    /* Reads up to limit rows (limit < 0: all) into list. */
    ReadEnd fill(Tcl_Obj *list, int limit)
    {
	ReadEnd end = ReadEnd::Row;
	PgLibpqCall call(cmd_.connid);
	for (int got = 0; limit < 0 || got < limit; got++) {
	    PgMemPtr<char> line;
	    int len = 0;
	    end = read_row(cmd_.connid, wait_, &line, &len);
	    if (end != ReadEnd::Row) {
		break;
	    }
	    Tcl_ListObjAppendElement(nullptr, list,
				     parser_.row(line.get(), (size_t)len));
	    rows_++;
	}
	if (!call.alive()) {
	    return ReadEnd::Closed;
	}
	return end;
    }

    int closed() noexcept
    {
	return cmd_.fail(PgErr::Connection, PG_MSG_CLOSED_DURING_CALL);
    }

    int failed(ReadEnd end)
    {
	if (end == ReadEnd::Closed || cmd_.connid->conn == nullptr) {
	    return closed();
	}
	return TCL_ERROR; /* Stopped: Tcl's error is the result. */
    }

    /* result: the command's result; held here while the COPY ends. */
    int finish(Tcl_Obj *result)
    {
	ObjRef keep(result);
	PgResultPtr res = finish_copy(cmd_, wait_);
	if (!res) {
	    return TCL_ERROR;
	}
	if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
	    return cmd_.failResult(res.get());
	}
	return cmd_.ok(result);
    }

    /* The holds first: the claim is taken off while the record lives. */
    Preserved keepInterp_;
    Preserved keepConn_;
    std::unique_ptr<PgStreamClaim> claim_; /* With a body only. */
    PgCmd cmd_;				   /* Its connection, no words. */
    PgServerWait wait_;
    RowParser parser_;
    ObjRef varName_;
    int chunk_;
    bool inBlock_;	 /* The COPY runs inside a transaction block. */
    bool ended_ = false; /* The chunk in the body was the last. */
    Tcl_WideInt rows_ = 0;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Kavrel_copyout --
 *
 *	kavrel::copyout ?-schema name? ?-columns columnList? ?-query?
 *	    ?-nullvalue string? ?-chunk count? connection source
 *	    ?varName body?
 *	Reads the rows of a table or a query through COPY TO STDOUT.
 *
 * Results:
 *	A Tcl completion code; without a body the list of rows, with one
 *	the number of rows delivered.
 *
 * Side effects:
 *	Talks to the server; sets the variable and evaluates the body per
 *	chunk.  The connection is claimed while the body runs.
 *
 *----------------------------------------------------------------------
 */

int
Kavrel_copyout(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    PgCmd cmd(interp, objc, objv);
    Options opts;
    if (!read_words(cmd, kCopyoutWords, &opts)) {
	return TCL_ERROR;
    }
    bool query = opts.given[OPT_QUERY];
    if (query && (opts.value[OPT_SCHEMA] != nullptr ||
		  opts.value[OPT_COLUMNS] != nullptr)) {
	return cmd.fail(PgErr::Usage, kMsgQueryWithNames);
    }
    int chunk = kDefaultChunk;
    if (opts.value[OPT_CHUNK] != nullptr) {
	if (Tcl_GetIntFromObj(nullptr, opts.value[OPT_CHUNK], &chunk) !=
		TCL_OK ||
	    chunk < 1) {
	    return cmd.fail(
		PgErr::Usage,
		Tcl_ObjPrintf(kMsgChunk, Tcl_GetString(opts.value[OPT_CHUNK])));
	}
    }
    if (!cmd.connection(opts.next, PgGuard::Query)) {
	return TCL_ERROR;
    }
    Tcl_Obj *source = objv[opts.next + 1];
    std::string sql("COPY ");
    if (query) {
	PgText text(source);
	if (PgTextHoldsNul(text.c_str(), text.size())) {
	    return cmd.fail(PgErr::Usage, PG_MSG_TEXT_WITH_NUL);
	}
	sql.append("(").append(text.c_str(), text.size()).append(")");
    } else {
	KavrelSize columns;
	if (!table_sql(cmd, sql, opts.value[OPT_SCHEMA], source,
		       opts.value[OPT_COLUMNS], &columns)) {
	    return TCL_ERROR;
	}
    }
    sql += " TO STDOUT";

    Preserved keep(cmd.connid);
    ObjRef nullValue(opts.value[OPT_NULLVALUE]);
    bool inBlock = PgInTransactionBlock(cmd.conn);
    {
	PgServerWait wait(interp, cmd.connid);
	if (!start_copy(cmd, wait, sql, PGRES_COPY_OUT)) {
	    return TCL_ERROR;
	}
    }
    if (objc - opts.next == 2) {
	CopyoutLoop loop(interp, cmd.connid, nullValue.get());
	return loop.all();
    }
    return PgWalkRows(interp, std::make_unique<CopyoutLoop>(
				  interp, cmd.connid, nullValue.get(),
				  objv[opts.next + 2], objv[opts.next + 3],
				  chunk, inBlock));
}
