#define _POSIX_C_SOURCE 200809L
#include "foundation/cutil/qor_charset.h"

#include <errno.h>
#include <iconv.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/cutil/qor_internal.h"
#include "foundation/cutil/qor_text.h"
#include "foundation/cutil/qor_unicode.h"
#include "foundation/cutil/qor_utf8.h"

/* glibc has no converter named "char" and calls the wide one "WCHAR_T". */
static const char* IconvName(const char* name) {
  if (strcasecmp(name, "char") == 0) return "UTF-8";
  if (strcasecmp(name, "wchar_t") == 0) return "WCHAR_T";
  return name;
}

static iconv_t OpenConverter(const char* to, const char* from) {
  return iconv_open(IconvName(to), IconvName(from));
}

/* glibc's UTF-8 decoder takes sequences above U+10FFFF: UTF-8 input is checked first. */
static int RefusedUtf8(const char* charset, const char* text, size_t length) {
  const char* name = IconvName(charset);
  if (strcasecmp(name, "UTF-8") != 0 && strcasecmp(name, "UTF8") != 0) return 0;
  return !QOR_Unicode_CheckUtf8(text, length, QOR_TEXT_UNICODE);
}

char* QOR_Str_ConvertCharset(const char* text, const char* fromCharset, const char* toCharset) {
  if (!text || !fromCharset || !toCharset) return NULL;
  if (RefusedUtf8(fromCharset, text, strlen(text))) return NULL;
  iconv_t cd = OpenConverter(toCharset, fromCharset);
  if (cd == (iconv_t)-1) return NULL;
  size_t inLeft = strlen(text);
  if (inLeft > ((size_t)INT_MAX - 4) / 6) {
    iconv_close(cd);
    return NULL;
  }
  size_t room = inLeft * 6;
  char* result = qor_xcalloc(room + 4, 1); /* zero bytes behind the output terminate it */
  char* in = (char*)text;
  char* out = result;
  size_t outLeft = room;
  int ok = iconv(cd, &in, &inLeft, &out, &outLeft) != (size_t)-1 &&
           iconv(cd, NULL, NULL, &out, &outLeft) != (size_t)-1; /* flush a shift state */
  if (iconv_close(cd) != 0) ok = 0;
  if (!ok) {
    free(result);
    return NULL;
  }
  return result;
}

typedef struct Output {
  char* data;
  size_t size;
  size_t used;
} Output;

static void EnsureRoom(Output* o, size_t room) {
  size_t size = o->size;
  while (size - o->used < room) size *= 2;
  if (size != o->size) {
    o->data = qor_xrealloc(o->data, size);
    o->size = size;
  }
}

/* Writes the stand-in for the character at *in and steps over it; -1 when the bytes
   there are no UTF-8 character. */
static int Replace(Output* o, char** in, size_t* inLeft, const char* replacement, int escape) {
  int n = QOR_Utf8_DecodeChar((const unsigned char*)*in, *inLeft > INT_MAX ? INT_MAX : (int)*inLeft, NULL);
  if (n <= 0) return -1;
  char escaped[6 * 3 + 1];
  if (escape) {
    for (int i = 0; i < n; ++i) snprintf(escaped + 3 * i, 4, "\\%02X", (unsigned char)(*in)[i]);
    replacement = escaped;
  }
  size_t length = strlen(replacement);
  *in += n;
  *inLeft -= (size_t)n;
  /* Room for the stand-in, one byte per remaining input byte and the final NUL. */
  EnsureRoom(o, length + *inLeft + 1);
  memcpy(o->data + o->used, replacement, length);
  o->used += length;
  return 0;
}

char* QOR_Str_Utf8ToCharset(char* destination, const char* text, const char* charset, const char* replacement,
                            int escape) {
  if (!text || !charset) return NULL;
  /* With a stand-in, what is no character is replaced below instead. */
  if (!replacement && !escape && RefusedUtf8("UTF-8", text, strlen(text))) return NULL;
  iconv_t cd = OpenConverter(charset, "UTF-8");
  if (cd == (iconv_t)-1) return NULL;

  char* in = (char*)text;
  size_t inLeft = strlen(text) + 1; /* the terminator is converted too */
  Output o = {qor_xmalloc(inLeft + 1), inLeft + 1, 0};
  int ok = 1;
  while (ok && inLeft > 0) {
    char* out = o.data + o.used;
    size_t outLeft = o.size - o.used - 1; /* keep one byte for a final NUL */
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    o.used = (size_t)(out - o.data);
    if (rc != (size_t)-1) break;
    if (errno == E2BIG) {
      /* A target with wider units than UTF-8 (UTF-16, wchar_t) needs more room. */
      EnsureRoom(&o, o.size - o.used + 1);
    } else if (errno == EILSEQ && (replacement || escape)) {
      ok = Replace(&o, &in, &inLeft, replacement ? replacement : "", escape) == 0;
    } else {
      ok = 0;
    }
  }
  if (iconv_close(cd) != 0) ok = 0;
  if (!ok) {
    free(o.data);
    return NULL;
  }
  o.data[o.used] = '\0';
  if (destination) {
    memcpy(destination, o.data, o.used + 1);
    free(o.data);
    return destination;
  }
  if (o.size > o.used + 1) o.data = qor_xrealloc(o.data, o.used + 1);
  return o.data;
}

static char* UnescapeAndConvert(char* destination, const char* text, const char* charset, int flags,
                                const char* replacement, int escape) {
  if (!text || !charset) return NULL;
  char* unescaped = QOR_Str_Unescape(NULL, text, flags);
  char* result = QOR_Str_Utf8ToCharset(destination, unescaped, charset, replacement, escape);
  free(unescaped);
  return result;
}

char* QOR_Str_UnescapeToCharset(char* destination, const char* text, const char* charset) {
  return UnescapeAndConvert(destination, text, charset, QOR_UNESCAPE_BACKSLASH, NULL, 0);
}

char* QOR_Str_UnescapeToCharsetEx(char* destination, const char* text, const char* charset,
                                  const char* replacement, int escape) {
  return UnescapeAndConvert(destination, text, charset, QOR_UNESCAPE_BACKSLASH, replacement, escape);
}

char* QOR_Str_UnescapeHexToCharset(char* destination, const char* text, const char* charset) {
  return UnescapeAndConvert(destination, text, charset, QOR_UNESCAPE_HEX, NULL, 0);
}

char* QOR_Str_UnescapeHexToCharsetEx(char* destination, const char* text, const char* charset,
                                     const char* replacement, int escape) {
  return UnescapeAndConvert(destination, text, charset, QOR_UNESCAPE_HEX, replacement, escape);
}
