/*
 * kavrelText.h --
 *
 *	Text between Tcl and libpq (kavrelText.cpp; kTextPairs in
 *	kavrelCompat.h says when it is converted).  The quick tests are inline:
 *	they run on every field and every parameter.
 */

#ifndef KAVREL_TEXT_H
#define KAVREL_TEXT_H

#include "kavrelCompat.h"

#include <cstdint>
#include <cstring>
#include <string>

/*
 * PgText --
 *	The text of a Tcl value, or of a C string, as libpq is to get it:
 *	the bytes themselves, or a converted copy held here.  Neither copied
 *	nor moved (the text may point into the object).
 */
class PgText {
public:
    explicit PgText(Tcl_Obj *obj);
    explicit PgText(const char *text, KavrelSize len = -1);
    PgText(const PgText &) = delete;
    PgText &operator=(const PgText &) = delete;
    const char *c_str() const noexcept { return text_; }
    size_t size() const noexcept { return len_; }

private:
    void init(const char *text, size_t len);
    const char *text_;
    size_t len_;
    std::string copy_;
};

/*
 * PgMayHoldFourByte --
 *	Whether len bytes of libpq's text hold a byte of F0 or above, which
 *	only a four-byte character starts: the quick test of PgNewText, eight
 *	bytes at a time.
 */
inline bool
PgMayHoldFourByte(const char *text, size_t len) noexcept
{
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ull;
    if (len < 8) {
	for (size_t i = 0; i < len; i++) {
	    if (static_cast<unsigned char>(text[i]) >= 0xF0) {
		return true;
	    }
	}
	return false;
    }
    /* A byte of x is zero where the byte of text is F0 or above; the last
     * word may overlap the one before it. */
    uint64_t found = 0;
    for (size_t i = 0;; i += 8) {
	if (i > len - 8) {
	    i = len - 8;
	}
	uint64_t word;
	std::memcpy(&word, text + i, 8);
	uint64_t x = (word & highNibbles) ^ highNibbles;
	found |= (x - ones) & ~x & (ones << 7);
	if (i == len - 8) {
	    return found != 0;
	}
    }
}

/* PgNewText for text that may hold four-byte characters (kTextPairs). */
Tcl_Obj *PgNewTextPairs(const char *text, size_t len) noexcept;

/* A new value of libpq's text (len < 0: up to its zero byte).  NULL is the
 * empty text, as for Tcl_NewStringObj (PQfname of a COPY result). */
inline Tcl_Obj *
PgNewText(const char *text, KavrelSize len = -1) noexcept
{
    if constexpr (kTextPairs) {
	if (text == nullptr) {
	    return Tcl_NewObj();
	}
	size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
	if (PgMayHoldFourByte(text, n)) {
	    return PgNewTextPairs(text, n);
	}
	return Tcl_NewStringObj(text, static_cast<KavrelSize>(n));
    } else {
	return Tcl_NewStringObj(text, len);
    }
}
/* Appends libpq's text (up to its zero byte; NULL is the empty text) to an
 * unshared value. */
void PgAppendText(Tcl_Obj *obj, const char *text) noexcept;

/*
 * PostgreSQL text cannot hold a NUL character; Tcl keeps one inside a
 * string as the two bytes 0xC0 0x80, which libpq would copy into the SQL
 * text (or the server reject as an invalid multibyte character).  Text
 * that holds one is refused with this message.
 */
#define PG_MSG_TEXT_WITH_NUL                                                   \
    "string contains a NUL character, which PostgreSQL text cannot hold"
/* Whether len bytes of Tcl's text hold Tcl's form of a NUL character. */
inline bool
PgTextHoldsNul(const char *text, size_t len) noexcept
{
    const void *lead = len > 1 ? std::memchr(text, 0xC0, len - 1) : nullptr;
    while (lead != nullptr) {
	const char *p = static_cast<const char *>(lead);
	if (static_cast<unsigned char>(p[1]) == 0x80) {
	    return true;
	}
	size_t rest = len - 1 - static_cast<size_t>(p + 1 - text);
	lead = rest > 0 ? std::memchr(p + 1, 0xC0, rest) : nullptr;
    }
    return false;
}

#endif /* KAVREL_TEXT_H */
