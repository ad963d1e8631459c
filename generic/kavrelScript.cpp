/*
 * kavrelScript.cpp --
 *
 *	The runner of stored scripts.  Every script that Kavrel keeps to run
 *	later (listen and connection-loss scripts, the result callback, the
 *	notice command, the stream's row, header and done commands) is one
 *	Tcl value with one reference, held by the file that owns it, and
 *	runs here with the words of the occasion appended.  What differs
 *	between the kinds is data, in one table: how the words join the
 *	value, which outcomes become a background error, the line that
 *	error's information gains, and whether the interpreter's state is
 *	kept around the run.
 *
 *	A script may close the connection, delete its interpreter, replace
 *	or remove its own registration, or move the connection to another
 *	thread.  The runner holds the interpreter and the value for the run;
 *	the record is the caller's to hold, and the runner never touches it.
 */

#include "kavrelInt.h"

#include <optional>

namespace {

/* How the words of a run join the stored value. */
enum class Join : unsigned char {
    Script, /* A script: the words become further words of its command when
	     * it is a list; one that is not a list cannot take them and,
	     * like one with nothing to take, runs as written. */
    Prefix, /* A command prefix: one that is not a list does not run. */
};

/* Which outcomes are reported as a background error. */
enum class Report : unsigned char {
    AnyButOk,  /* Error, break, continue and return alike. */
    ErrorOnly, /* Break is how a stream's command stops it. */
    Never,     /* The outcome is dropped. */
};

// clang-format off
struct ScriptKind {
    const char *context;	/* Added to the error information of a
				 * reported outcome; NULL for none. */
    Join join;
    int flags;			/* Of a script run as written. */
    Report report;
    bool keepState;		/* The run happens in the middle of another
				 * command, whose result and error state must
				 * survive it.  The others run from the event
				 * loop, where nothing is below them. */
};

/* In the order of PgScriptKind.  The context lines have one form,
 * ("<the command that registered it>" <what it is>). */
const ScriptKind kScriptKinds[] = {
    /* Listen */
    {"\n    (\"pg_listen\" script)",
     Join::Script, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT, Report::AnyButOk, false},
    /* ConnectionLoss */
    {"\n    (\"pg_on_connection_loss\" script)",
     Join::Script, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT, Report::AnyButOk, false},
    /* ResultCallback: the callback's own error information, unchanged. */
    {nullptr,
     Join::Script, TCL_EVAL_GLOBAL, Report::AnyButOk, false},
    /* Notice: runs inside whatever libpq call received the notice. */
    {nullptr,
     Join::Prefix, TCL_EVAL_GLOBAL, Report::Never, true},
    /* StreamRow */
    {"\n    (\"kavrel::sendstream\" row command)",
     Join::Prefix, TCL_EVAL_GLOBAL, Report::ErrorOnly, false},
    /* StreamHeader */
    {"\n    (\"kavrel::sendstream\" header command)",
     Join::Prefix, TCL_EVAL_GLOBAL, Report::ErrorOnly, false},
    /* StreamDone */
    {"\n    (\"kavrel::sendstream\" done command)",
     Join::Prefix, TCL_EVAL_GLOBAL, Report::ErrorOnly, false},
    /* PipelineDone */
    {"\n    (\"kavrel::pipeline\" command)",
     Join::Prefix, TCL_EVAL_GLOBAL, Report::ErrorOnly, false},
};
// clang-format on

static_assert(sizeof(kScriptKinds) / sizeof(kScriptKinds[0]) ==
		  static_cast<size_t>(PgScriptKind::PipelineDone) + 1,
	      "one row per kind of script");

/*
 * SavedState --
 *	The interpreter's result, return options, errorInfo and errorCode
 *	for one scope.  An interpreter deleted meanwhile is not written to.
 */
class SavedState {
public:
    explicit SavedState(Tcl_Interp *interp) noexcept
	: interp_(interp), state_(Tcl_SaveInterpState(interp, TCL_OK))
    {}
    SavedState(const SavedState &) = delete;
    SavedState &operator=(const SavedState &) = delete;
    ~SavedState()
    {
	if (Tcl_InterpDeleted(interp_)) {
	    Tcl_DiscardInterpState(state_);
	} else {
	    (void)Tcl_RestoreInterpState(interp_, state_);
	}
    }

private:
    Tcl_Interp *interp_;
    Tcl_InterpState state_;
};

/*
 * Command --
 *	The command one run evaluates: the stored value's elements followed
 *	by the words of the occasion, each with a reference for the run (a
 *	script may give the stored value another internal form, which would
 *	release the elements of its list while they are still the running
 *	command's words; and a fresh word, with no reference of its own, is
 *	freed when the run is over).  A value that runs as written holds
 *	the words only.  Small commands need no allocation.
 */
class Command {
public:
    Command(const ScriptKind &kind, Tcl_Obj *script, KavrelSize nWords,
	    Tcl_Obj *const words[]) noexcept
	: form_(Form::AsWritten), n_(0), words_(small_)
    {
	KavrelSize nElements = 0;
	Tcl_Obj **elements = nullptr;
	/* A script with nothing to take is not parsed as a list, so that a
	 * value the caller gave keeps its own internal form (a result
	 * callback's compiled body, for one). */
	if (kind.join == Join::Prefix || nWords > 0) {
	    if (Tcl_ListObjGetElements(nullptr, script, &nElements,
				       &elements) == TCL_OK) {
		form_ = Form::Words;
	    } else if (kind.join == Join::Prefix) {
		form_ = Form::NotAList;
	    }
	}
	if (form_ != Form::Words) {
	    nElements = 0;
	}
	if (nElements + nWords > kSmall) {
	    words_ = static_cast<Tcl_Obj **>(
		ckalloc(sizeof(Tcl_Obj *) * (nElements + nWords)));
	}
	for (KavrelSize i = 0; i < nElements; i++) {
	    add(elements[i]);
	}
	for (KavrelSize i = 0; i < nWords; i++) {
	    add(words[i]);
	}
    }
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
    ~Command()
    {
	for (KavrelSize i = 0; i < n_; i++) {
	    Tcl_DecrRefCount(words_[i]);
	}
	if (words_ != small_) {
	    ckfree(reinterpret_cast<char *>(words_));
	}
    }

    /*
     * Runs the command at global level: the value as written when it is
     * a script with nothing to take or not a list; TCL_ERROR, with
     * nothing run and the result untouched, for a prefix that is not a
     * list.
     */
    int evaluate(Tcl_Interp *interp, const ScriptKind &kind,
		 Tcl_Obj *script) const noexcept
    {
	switch (form_) {
	case Form::Words:
	    return Tcl_EvalObjv(interp, n_, words_, TCL_EVAL_GLOBAL);
	case Form::AsWritten:
	    return Tcl_EvalObjEx(interp, script, kind.flags);
	case Form::NotAList:
	    break;
	}
	return TCL_ERROR;
    }

private:
    enum class Form : unsigned char { Words, AsWritten, NotAList };
    static const KavrelSize kSmall = 8;

    void add(Tcl_Obj *word) noexcept
    {
	Tcl_IncrRefCount(word);
	words_[n_++] = word;
    }

    Form form_;
    KavrelSize n_;
    Tcl_Obj *small_[kSmall];
    Tcl_Obj **words_;
};

/* Whether the kind reports this outcome as a background error. */
bool
reported(Report report, int code) noexcept
{
    switch (report) {
    case Report::AnyButOk:
	return code != TCL_OK;
    case Report::ErrorOnly:
	return code == TCL_ERROR;
    case Report::Never:
	break;
    }
    return false;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PgRunScript --
 *
 *	Runs a stored script of the given kind in interp with words
 *	appended (see kScriptKinds), and turns the outcomes its kind
 *	reports into a background error of that interpreter, with the
 *	kind's line added to the error information.  An interpreter that is
 *	being deleted runs nothing.
 *
 * Results:
 *	The completion code of the script (TCL_OK when nothing ran in a
 *	deleted interpreter).  *deletedPtr, when given, tells whether the
 *	interpreter is deleted (by the script, for one) when the run ends.
 *
 * Side effects:
 *	Whatever the script does.  The interpreter and the value are held
 *	for the run, and so are the words, which may have no reference of
 *	their own: a fresh word is freed when the run is over.
 *
 *----------------------------------------------------------------------
 */

int
PgRunScript(Tcl_Interp *interp, PgScriptKind kind, Tcl_Obj *script,
	    KavrelSize nWords, Tcl_Obj *const words[],
	    bool *deletedPtr) noexcept
{
    const ScriptKind &row = kScriptKinds[static_cast<size_t>(kind)];
    /* The script may replace or remove the registration that holds it. */
    ObjRef keepScript(script);
    Command command(row, script, nWords, words);
    if (Tcl_InterpDeleted(interp)) {
	if (deletedPtr != nullptr) {
	    *deletedPtr = true;
	}
	return TCL_OK;
    }
    Preserved keepInterp(interp);
    std::optional<SavedState> saved;
    if (row.keepState) {
	saved.emplace(interp);
    }
    int code = command.evaluate(interp, row, script);
    if (reported(row.report, code) && !Tcl_InterpDeleted(interp)) {
	if (row.context != nullptr) {
	    Tcl_AddErrorInfo(interp, row.context);
	}
	Tcl_BackgroundError(interp);
    }
    /* Looked at under the hold: once it ends, a deleted interpreter may be
     * freed. */
    if (deletedPtr != nullptr) {
	*deletedPtr = Tcl_InterpDeleted(interp) != 0;
    }
    return code;
}
