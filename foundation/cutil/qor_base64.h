/* Base64 (standard alphabet, "=" padding). Results are allocated with the C allocator
   and freed by the caller with free. */
#ifndef QOR_BASE64_H
#define QOR_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes length bytes. With lineLength > 0 the separator follows every line of
   lineLength characters rounded up to a multiple of 4 (never after the last); with
   lineLength 0 the separator, when given, follows every 4 characters. NULL for no data,
   a length <= 0, or a non-zero line length without a separator. */
char* QOR_Base64_Encode(const void* data, int length, int lineLength, const char* separator);

/* Decodes the alphabet characters of text, skipping every other byte and stopping at
   the first "="; NULL for a NULL or empty text and for a text that ends inside a group.
   The result is NUL-terminated after its *outLength bytes. */
unsigned char* QOR_Base64_Decode(const char* text, int* outLength);

/* The same decoding of textLength characters into out, which must hold at least
   textLength / 4 * 3 + 3 bytes; the number of bytes written, or -1 for a text that ends
   inside a group. Lets a caller decode into storage of its own. */
long long QOR_Base64_DecodeTo(const char* text, size_t textLength, unsigned char* out);

/* The block codec under the calls above, for callers that size their own storage.
   Encodes length bytes into out as one line with "=" padding: (length + 2) / 3 * 4
   characters, no NUL; returns that count. */
size_t QOR_Base64_EncodeBlock(char* out, const void* data, size_t length);

/* Decodes the whole groups of four alphabet characters at the start of text (at most
   length characters), stopping before the first group that holds any other byte ("=",
   white space, ...) and before a group cut by the end: returns the characters taken, a
   multiple of 4, having written three bytes into out for every four. out needs room for
   length / 4 * 3 bytes: the bytes past those returned may be written over too. */
size_t QOR_Base64_DecodeGroups(unsigned char* out, const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
