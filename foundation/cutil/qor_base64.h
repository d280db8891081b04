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

#ifdef __cplusplus
}
#endif

#endif
