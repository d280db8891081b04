/* The one check of text that comes from a caller, in UTF-8 or as wchar_t (UTF-32 here),
   before it is converted or written anywhere: every character must be a Unicode scalar
   value (U+0000..U+10FFFF without the surrogates U+D800..U+DFFF), and UTF-8 must use the
   shortest form of each (RFC 3629, 3). Text bound for an XML document must in addition
   hold only XML 1.0 characters (XML 1.0, 2.2: tab, LF, CR, U+0020..U+D7FF,
   U+E000..U+FFFD, U+10000..U+10FFFF). glibc's iconv alone lets values above U+10FFFF
   through in both directions, so converters call this before iconv. */
#ifndef QOR_UNICODE_H
#define QOR_UNICODE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Which characters a text may hold. */
#define QOR_TEXT_UNICODE 0 /* every Unicode scalar value */
#define QOR_TEXT_XML 1     /* XML 1.0 characters only */

int QOR_Unicode_IsScalarValue(uint32_t value);
int QOR_Unicode_IsXmlChar(uint32_t value);

/* Length (1..4) of the well-formed UTF-8 sequence at bytes and its value; -1 for a
   broken, cut, overlong or surrogate sequence or one above U+10FFFF, 0 when available is
   0. value may be NULL. */
int QOR_Unicode_DecodeUtf8(const unsigned char* bytes, size_t available, uint32_t* value);

/* 1 when the length bytes (or wide characters) of text are well-formed text whose every
   character the rule allows, else 0. A NULL text with length 0 is valid. */
int QOR_Unicode_CheckUtf8(const char* text, size_t length, int rule);
int QOR_Unicode_CheckWide(const wchar_t* text, size_t length, int rule);

#ifdef __cplusplus
}
#endif

#endif
