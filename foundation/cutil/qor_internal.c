/*
 * Wraps the C allocator so that callers never see NULL, and classifies characters by plain ASCII
 * ranges. The allocators call abort on failure, so code using them needs no error path for memory.
 * The hex test rests on qor_hex_value, whose -1 also covers the NUL at the end of a text.
 */
#include "foundation/cutil/qor_internal.h"

#include <stdlib.h>
#include <string.h>

void* qor_xmalloc(size_t size) {
  /* malloc(0) may return NULL, which would look like exhausted memory here, so one byte is asked
     for. */
  void* block = malloc(size ? size : 1);
  if (!block) abort();
  return block;
}

void* qor_xcalloc(size_t count, size_t size) {
  void* block = calloc(count ? count : 1, size ? size : 1);
  if (!block) abort();
  return block;
}

void* qor_xrealloc(void* block, size_t size) {
  void* grown = realloc(block, size ? size : 1);
  if (!grown) abort();
  return grown;
}

char* qor_xstrndup(const char* text, size_t length) {
  char* copy = qor_xmalloc(length + 1);
  if (length) memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* qor_xstrdup(const char* text) { return qor_xstrndup(text, strlen(text)); }

int qor_ascii_isdigit(int c) { return c >= '0' && c <= '9'; }

int qor_ascii_isxdigit(int c) { return qor_hex_value(c) >= 0; }

int qor_ascii_isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int qor_ascii_isalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int qor_ascii_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int qor_ascii_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

int qor_hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
