/*
 * kavrelText.cpp --
 *
 *	Text between Tcl and libpq.  libpq exchanges UTF-8 with the server
 *	(every connection runs with client encoding UTF8).  Under a Tcl that
 *	keeps a character above U+FFFF as a surrogate pair, each half written
 *	in three bytes (Tcl 8, see kTextPairs in kavrelCompat.h), such a pair
 *	becomes the four bytes of its character on the way to libpq, and the
 *	four bytes of such a character from libpq become the pair, the form
 *	in which Tcl 8 itself makes the character from UTF-8.  Nothing else
 *	changes: other bytes, a half pair on its own (which the server
 *	refuses, as it refuses any text that is not UTF-8) and Tcl's two-byte
 *	NUL pass as they are.  Under a Tcl whose strings are UTF-8 the text
 *	passes untouched and nothing here runs.
 */

#include "kavrelOwners.h"
#include "kavrelText.h"

#include <cstring>

namespace {

/* The surrogate (0xD800..0xDFFF) whose three-byte form (ED A0..BF 80..BF)
 * starts at p; 0 for other bytes, or fewer than three before end. */
unsigned
surrogate_at(const unsigned char *p, const unsigned char *end) noexcept
{
    if (end - p < 3 || p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF ||
	(p[2] & 0xC0) != 0x80) {
	return 0;
    }
    return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

/* The character (0x10000..0x10FFFF) whose four-byte form starts at p; 0
 * for anything else. */
unsigned
four_byte_at(const unsigned char *p, const unsigned char *end) noexcept
{
    if (end - p < 4 || p[0] < 0xF0 || p[0] > 0xF4 || (p[1] & 0xC0) != 0x80 ||
	(p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) {
	return 0;
    }
    unsigned c = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
		 ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return c >= 0x10000 && c <= 0x10FFFF ? c : 0;
}

} // namespace

/* The text of a value (its string form), or of len bytes of text (len < 0: up
 * to its zero byte), for libpq.  Under kTextPairs a text holding a surrogate
 * pair is copied, each pair made the character's four bytes. */
PgText::PgText(Tcl_Obj *obj)
{
    KavrelSize len;
    const char *text = Tcl_GetStringFromObj(obj, &len);
    init(text, static_cast<size_t>(len));
}

PgText::PgText(const char *text, KavrelSize len)
{
    init(text, len < 0 ? std::strlen(text) : static_cast<size_t>(len));
}

void
PgText::init(const char *text, size_t len)
{
    text_ = text;
    len_ = len;
    if (!kTextPairs || std::memchr(text, 0xED, len) == nullptr) {
	return;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + len;
    const unsigned char *done = p; /* Copied up to here. */
    for (const unsigned char *q = p; q < end;) {
	unsigned high = surrogate_at(q, end);
	unsigned low =
	    high >= 0xD800 && high <= 0xDBFF ? surrogate_at(q + 3, end) : 0;
	if (low < 0xDC00 || low > 0xDFFF) {
	    q++;
	    continue;
	}
	unsigned c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
	copy_.append(reinterpret_cast<const char *>(done), q - done);
	copy_ += static_cast<char>(0xF0 | (c >> 18));
	copy_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
	copy_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
	copy_ += static_cast<char>(0x80 | (c & 0x3F));
	q += 6;
	done = q;
    }
    if (done == p) {
	return;
    }
    copy_.append(reinterpret_cast<const char *>(done), end - done);
    text_ = copy_.c_str();
    len_ = copy_.size();
}

/*
 *----------------------------------------------------------------------
 *
 * PgNewTextPairs --
 *
 *	PgNewText under kTextPairs, for text that PgMayHoldFourByte found
 *	may hold a four-byte character: a new value of len bytes of libpq's
 *	text with each four-byte character made Tcl's surrogate pair.
 *
 * Results:
 *	A new value (no reference taken).
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *
PgNewTextPairs(const char *text, size_t n) noexcept
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + n;
    const unsigned char *done = p;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    for (const unsigned char *q = p; q < end;) {
	unsigned c = four_byte_at(q, end);
	if (c == 0) {
	    q++;
	    continue;
	}
	Tcl_DStringAppend(&ds, reinterpret_cast<const char *>(done),
			  static_cast<KavrelSize>(q - done));
	unsigned halves[2] = {0xD800 + ((c - 0x10000) >> 10),
			      0xDC00 + ((c - 0x10000) & 0x3FF)};
	for (unsigned h : halves) {
	    char bytes[3] = {static_cast<char>(0xE0 | (h >> 12)),
			     static_cast<char>(0x80 | ((h >> 6) & 0x3F)),
			     static_cast<char>(0x80 | (h & 0x3F))};
	    Tcl_DStringAppend(&ds, bytes, 3);
	}
	q += 4;
	done = q;
    }
    Tcl_DStringAppend(&ds, reinterpret_cast<const char *>(done),
		      static_cast<KavrelSize>(end - done));
    Tcl_Obj *obj =
	Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

/* Appends libpq's text (up to its zero byte) to an unshared value, as
 * PgNewText would make it. */
void
PgAppendText(Tcl_Obj *obj, const char *text) noexcept
{
    if (text == nullptr) {
	return;
    }
    size_t n = std::strlen(text);
    if (kTextPairs && PgMayHoldFourByte(text, n)) {
	ObjRef converted(PgNewTextPairs(text, n));
	Tcl_AppendObjToObj(obj, converted.get());
	return;
    }
    Tcl_AppendToObj(obj, text, static_cast<KavrelSize>(n));
}
