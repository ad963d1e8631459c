/*
 * kavrelCompat.h --
 *
 *	Everything that depends on the Tcl version, and the allocator of
 *	the extension's own records.  A build for another Tcl major version
 *	changes only this file.
 */

#ifndef KAVREL_COMPAT_H
#define KAVREL_COMPAT_H

#include <tcl.h>

#include <atomic>
#include <climits>
#include <cstddef>

#define KAVREL_PACKAGE_NAME "Kavrel"
#define KAVREL_PACKAGE_VERSION "2.1.1"
/*
 * The channel type uses the version-5 layout, which Tcl 8.6 and Tcl 9 both
 * read.  Tcl 8 closes through the one-step closeProc, and close2Proc stays
 * empty; Tcl 9 calls only close2Proc (closeProc must be empty), which
 * refuses to close one side alone and otherwise closes the connection.
 */
#define KAVREL_CHANNEL_VERSION TCL_CHANNEL_VERSION_5
#if TCL_MAJOR_VERSION < 9
/* Oldest Tcl the stubs binding accepts (this version or a later 8.x). */
#define KAVREL_TCL_STUBS_VERSION "8.4"
#define KAVREL_CLOSE_PROC(proc) (proc)
#define KAVREL_CLOSE2_PROC(proc) nullptr
/* Length type of Tcl's object interfaces, and its largest value. */
typedef int KavrelSize;
#define KAVREL_SIZE_MAX INT_MAX
/* Whether Tcl's allocator hands out a block of n bytes (ckalloc takes an
 * unsigned int). */
inline bool
KavrelAllocFits(size_t n)
{
    return n <= UINT_MAX;
}
/* What a free procedure (Tcl_EventuallyFree) is given. */
typedef char *KavrelFreeArg;
/* Tcl_SetVar2Ex's flag to read "name(element)" in a name without part2. */
#define KAVREL_PARSE_PART1 TCL_PARSE_PART1
/* What a value type has after its setFromAnyProc (Tcl 9 adds fields). */
#define KAVREL_OBJTYPE_TAIL
#else
/* A build for Tcl 9 loads into Tcl 9 only: its stubs table differs. */
#define KAVREL_TCL_STUBS_VERSION "9.0"
#define KAVREL_CLOSE_PROC(proc) nullptr
#define KAVREL_CLOSE2_PROC(proc) (proc)
typedef Tcl_Size KavrelSize;
#define KAVREL_SIZE_MAX TCL_SIZE_MAX
inline bool
KavrelAllocFits(size_t)
{
    return true;
}
typedef void *KavrelFreeArg;
/* Tcl 9 always reads "name(element)" in such a name. */
#define KAVREL_PARSE_PART1 0
#define KAVREL_OBJTYPE_TAIL TCL_OBJTYPE_V0
#endif

/* Tcl version recorded at load time (read by pg_result -dict).  Atomic:
 * every load writes it, from whatever thread loads. */
extern std::atomic<double> kavrel_tcl_version;
/* Tcl's non-recursive engine (Tcl_NRCreateCommand, Tcl_NREvalObj,
 * Tcl_NRAddCallback) came with 8.6: an older Tcl's stubs table has no such
 * entries, and the row loops then run their bodies recursively. */
inline bool
KavrelHasNR() noexcept
{
    return kavrel_tcl_version >= 8.6;
}

/*
 * KavrelGetBytes --
 *	The byte-array form of a value, for libpq.  Tcl 8 gives every value
 *	one (a character above U+00FF keeps its low byte only); Tcl 9
 *	refuses a value holding such a character: the result is then NULL,
 *	with Tcl's message in interp when one is given.
 */
inline const unsigned char *
KavrelGetBytes(Tcl_Interp *interp, Tcl_Obj *obj, KavrelSize *lenPtr)
{
#if TCL_MAJOR_VERSION < 9
    (void)interp;
    return Tcl_GetByteArrayFromObj(obj, lenPtr);
#else
    return Tcl_GetBytesFromObj(interp, obj, lenPtr);
#endif
}

/*
 * Text between Tcl and libpq.  Connections exchange UTF-8 (client encoding
 * UTF8).  Tcl 9 keeps strings in UTF-8 too (but for a NUL character, as
 * C0 80, which PostgreSQL text cannot hold anyway), so text passes as it
 * is.  Tcl 8 keeps a character above U+FFFF as a surrogate pair, each half
 * written as three bytes, which is not UTF-8: there such a pair becomes
 * the character's four bytes on the way to libpq, and four bytes from
 * libpq become the pair (PgText, PgNewText).
 */
constexpr bool kTextPairs = TCL_MAJOR_VERSION < 9;

/*
 * The extension's own records (connection record, slot array, bindings,
 * listen entries, script copies) come from Tcl's allocator.  Tcl's
 * threaded allocator keeps small blocks in caches of its own, which hides
 * use-after-free and leaks from AddressSanitizer, so the sanitizer build
 * takes these records from malloc instead.  Queued events stay with
 * ckalloc: Tcl frees them.
 */
#ifdef KAVREL_RECORDS_FROM_MALLOC
#include <cstdlib>
#define KavrelAlloc(size) std::malloc(size)
#define KavrelRealloc(ptr, size) std::realloc((ptr), (size))
#define KavrelFree(ptr) std::free(ptr)
#else
#define KavrelAlloc(size) ckalloc(size)
#define KavrelRealloc(ptr, size) ckrealloc((char *)(ptr), (size))
#define KavrelFree(ptr) ckfree((char *)(ptr))
#endif

#endif /* KAVREL_COMPAT_H */
