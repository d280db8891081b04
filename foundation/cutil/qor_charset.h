/* Character-set conversion through iconv. The names "char" (the narrow text of the
   system, UTF-8 here) and "wchar_t" (UTF-32 here) are understood besides iconv's own.
   Results are allocated with the C allocator and freed by the caller with free. */
#ifndef QOR_CHARSET_H
#define QOR_CHARSET_H

#ifdef __cplusplus
extern "C" {
#endif

/* The text (up to its NUL) converted; the result ends with a terminator as wide as the
   target's code unit (up to 4 zero bytes). NULL when the converter cannot be opened,
   the conversion fails or needs more than six bytes per input byte, and for UTF-8 input
   that qor_unicode.h does not pass. */
char* QOR_Str_ConvertCharset(const char* text, const char* fromCharset, const char* toCharset);

/* UTF-8 text (with its NUL) converted to charset. A character the charset lacks gives
   NULL, unless a replacement text is given (written in its place) or escape is
   non-zero ("\\XX" for each of its bytes); without either, so does text that
   qor_unicode.h does not pass. With a destination the result is copied into
   it (it must be large enough); otherwise a new buffer is returned. */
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
