/* Character-set conversion: the one converter of the library, over glibc's iconv. The
   names "char" (the narrow text of the system, UTF-8 here) and "wchar_t" (UTF-32 here)
   are understood besides iconv's own. Results are allocated with the C allocator. */
#ifndef QOR_CHARSET_H
#define QOR_CHARSET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why a conversion failed. */
typedef enum QOR_CHARSET_RESULT {
  QOR_CHARSET_OK = 0,
  QOR_CHARSET_NOT_UNICODE = 1, /* no text of its set: a broken, cut or overlong sequence, a
                                  surrogate or a value above U+10FFFF */
  QOR_CHARSET_NOT_XML = 2,     /* Unicode text with a character XML 1.0 does not allow */
  QOR_CHARSET_UNMAPPABLE = 3,  /* a character the target set lacks */
  QOR_CHARSET_UNAVAILABLE = 4, /* no converter between the two sets */
  QOR_CHARSET_NO_MEMORY = 5
} QOR_CHARSET_RESULT;

/* Flags of QOR_Charset_Convert. */
#define QOR_CHARSET_WIPE 0x1 /* a secret: every work buffer is wiped before it is freed */
#define QOR_CHARSET_XML 0x2  /* the text must hold XML 1.0 characters only */

/* Converts the length bytes at text from one set to the other. UTF-8 and wide text are
   checked by qor_unicode.h before iconv sees them (glibc's iconv takes values above
   U+10FFFF), and so is a UTF-8 or wide result. On success *out is a new buffer of
   *outLength bytes followed by four zero bytes (a terminator of any unit width), released
   with QOR_Charset_Release; on failure *out is NULL and the result says why. */
QOR_CHARSET_RESULT QOR_Charset_Convert(const void* text, size_t length, const char* fromCharset,
                                       const char* toCharset, int flags, char** out, size_t* outLength);
/* Frees a result of QOR_Charset_Convert, wiping it first when flags hold QOR_CHARSET_WIPE. */
void QOR_Charset_Release(char* buffer, size_t length, int flags);
/* A short English text of the result ("not Unicode text", ...). */
const char* QOR_Charset_ResultText(QOR_CHARSET_RESULT result);
/* The iconv name of a set name: "UTF-8" for "char", "WCHAR_T" for "wchar_t". */
const char* QOR_Charset_IconvName(const char* charset);
/* Overwrites size bytes in a way the compiler may not drop. */
void QOR_Charset_Wipe(void* data, size_t size);
/* For tests that make conversions grow their output: the first output block of every
   conversion is size bytes (at least 8) until the next call; 0 brings back the library's
   guess, four bytes an input byte and 64 more, which only a decoder that makes several
   characters of one byte (TSCII) outgrows. Not while another thread converts. */
void QOR_Charset_SetFirstBlockForTests(size_t size);

/* The text (up to its NUL) converted; the result ends with a terminator as wide as the
   target's code unit (up to 4 zero bytes). NULL on any failure of QOR_Charset_Convert. */
char* QOR_Str_ConvertCharset(const char* text, const char* fromCharset, const char* toCharset);

/* UTF-8 text (with its NUL) converted to charset, for printing names. A character the
   charset lacks gives NULL, unless a replacement text is given (written in its place) or
   escape is non-zero ("\\XX" for each of its bytes); without either, so does text that
   qor_unicode.h does not pass. With a destination the result is copied into it (it must
   be large enough); otherwise a new buffer is returned. */
char* QOR_Str_Utf8ToCharset(char* destination, const char* text, const char* charset, const char* replacement,
                            int escape);

/* "\\XX" and "\\c" escapes (as OpenSSL prints names) resolved, then the UTF-8 result
   converted to charset. */
char* QOR_Str_UnescapeToCharset(char* destination, const char* text, const char* charset);
char* QOR_Str_UnescapeToCharsetEx(char* destination, const char* text, const char* charset,
                                  const char* replacement, int escape);
/* The same for "\\xXX" escapes. */
char* QOR_Str_UnescapeHexToCharset(char* destination, const char* text, const char* charset);
char* QOR_Str_UnescapeHexToCharsetEx(char* destination, const char* text, const char* charset,
                                     const char* replacement, int escape);

#ifdef __cplusplus
}
#endif

#endif
