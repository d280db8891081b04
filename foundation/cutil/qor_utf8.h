/* UTF-8 helpers. */
#ifndef QOR_UTF8_H
#define QOR_UTF8_H

#ifdef __cplusplus
extern "C" {
#endif

/* Length (1..6) of the sequence at bytes, 0 when available <= 0, -1 when invalid
   (bad first byte, too few bytes, bad continuation byte). Overlong forms, surrogates
   and values above 0x10FFFF are not rejected. codePoint may be NULL. */
int QOR_Utf8_DecodeChar(const unsigned char* bytes, int available, unsigned int* codePoint);

/* 1 when every sequence of the text decodes (a NULL text too), else 0. */
int QOR_Utf8_IsValid(const char* text);

/* Copies into destination (limit + 1 bytes) the longest prefix of text of at most limit
   bytes that does not split a character. 0 on success; 1 for NULL arguments or an
   invalid sequence (destination then holds what was copied before it). */
int QOR_Utf8_CopyPrefix(char* destination, const char* text, int limit);

#ifdef __cplusplus
}
#endif

#endif
