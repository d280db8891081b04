/* Internal helpers of the C utility library: allocation that ends the process when
   memory runs out, and locale-independent ASCII character classes. */
#ifndef QOR_INTERNAL_H
#define QOR_INTERNAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* qor_xmalloc(size_t size);
void* qor_xcalloc(size_t count, size_t size);
void* qor_xrealloc(void* block, size_t size);
/* Copy of the first length bytes of text, NUL-terminated. */
char* qor_xstrndup(const char* text, size_t length);
char* qor_xstrdup(const char* text);

/* ASCII classes of the "C" locale: the host's setlocale must not change them. */
int qor_ascii_isdigit(int c);
int qor_ascii_isxdigit(int c);
int qor_ascii_isspace(int c);
int qor_ascii_isalpha(int c);
int qor_ascii_tolower(int c);
int qor_ascii_toupper(int c);
/* Value of a hex digit, -1 for any other byte. */
int qor_hex_value(int c);

#ifdef __cplusplus
}
#endif

#endif
