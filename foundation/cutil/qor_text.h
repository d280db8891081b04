/* Text utilities: character classes, transforms and escapes.
   Functions with a destination first write into it when it is given (it must be large
   enough for the result and its terminator; the library cannot check it) and otherwise
   return a new text of exactly the needed size (freed by the caller with free). The
   destination may be the source text's own buffer. Bad arguments give NULL.
   Character classes and case use the "C" locale whatever the host has set. */
#ifndef QOR_TEXT_H
#define QOR_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every byte is in the class (an empty or NULL text too), else 0. */
int QOR_Str_IsNumeric(const char* text);
int QOR_Str_IsUpperAlnum(const char* text);
int QOR_Str_IsAlnum(const char* text);
int QOR_Str_IsPrintableString(const char* text);
int QOR_Str_IsAscii(const char* text);
int QOR_Str_IsPrintableAscii(const char* text);

char* QOR_Str_ToLower(char* destination, const char* text);
char* QOR_Str_ToUpper(char* destination, const char* text);
/* A NULL set trims white space. */
char* QOR_Str_TrimLeft(char* destination, const char* text, const char* set);
char* QOR_Str_TrimRight(char* destination, const char* text, const char* set);
char* QOR_Str_Trim(char* destination, const char* text, const char* set);
/* At most length bytes from start; NULL when the text is shorter than start. */
char* QOR_Str_Substring(char* destination, const char* text, int start, int length);
/* Every occurrence, left to right, without overlap; NULL for an empty pattern. */
char* QOR_Str_Replace(char* destination, const char* text, const char* pattern, const char* replacement);
/* Parallel NULL-terminated lists, applied in order. */
char* QOR_Str_ReplaceAll(char* destination, const char* text, const char* const* patterns,
                         const char* const* replacements);
char* QOR_Str_Enclose(char* destination, const char* text, const char* quote);
char* QOR_Str_DoubleOccurrences(char* destination, const char* text, const char* pattern);
/* "it's" with "'" gives "'it''s'". */
char* QOR_Str_Quote(char* destination, const char* text, const char* quote);
/* The separator only when all three parts are non-empty; NULL parts count as empty. */
char* QOR_Str_Join(char* destination, const char* first, const char* separator, const char* second);
char* QOR_Str_Reverse(char* destination, const char* text);

/* Splits "key <c> value" (blanks trimmed, one pair of enclosing double quotes removed)
   into the two buffers, each of which must hold the text's length + 1 bytes.
   1 when split, else 0. */
int QOR_Str_SplitKeyValue(char* key, char* value, const char* text, char separator);
/* Copies the line at *cursor (without its CR LF or LF) and moves the cursor past it. */
char* QOR_Str_NextLine(char* destination, const char** cursor);
/* The n-th (from 1) field of text split at each occurrence of separator. */
char* QOR_Str_GetField(char* destination, const char* text, const char* separator, int n);

/* New texts. */
char* QOR_Str_EscapeRegex(const char* text);
char* QOR_Str_EscapeXml(const char* text);
/* Log-safe copy: cut to 76 bytes + "..." from 80 bytes on; bytes outside 32..126,
   "\\" and "|" become "?". */
char* QOR_Str_MakePrintable(const char* text);

/* Backslash escapes: flag 1 "\\XX" (two hex digits) gives the byte and "\\c" gives c;
   flag 2 "\\xXX" gives the byte and leaves everything else. */
#define QOR_UNESCAPE_BACKSLASH 1
#define QOR_UNESCAPE_HEX 2
char* QOR_Str_Unescape(char* destination, const char* text, int flags);

#ifdef __cplusplus
}
#endif

#endif
