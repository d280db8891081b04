#define _POSIX_C_SOURCE 200809L
#include "foundation/cutil/qor_charset.h"

#include <errno.h>
#include <iconv.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>

#include "foundation/cutil/qor_text.h"
#include "foundation/cutil/qor_unicode.h"
#include "foundation/cutil/qor_utf8.h"

/* Zero bytes kept behind every result: a terminator of any unit width. */
#define QOR_CHARSET_TERMINATOR 4

/* The first output block a test asks for; 0 for the guess below. */
static size_t firstBlockForTests = 0;

void QOR_Charset_SetFirstBlockForTests(size_t size) { firstBlockForTests = size == 0 || size > 8 ? size : 8; }

/* Called through a volatile pointer, so the compiler cannot prove the stores dead. */
static void* (*volatile wipe_memset)(void*, int, size_t) = memset;

void QOR_Charset_Wipe(void* data, size_t size) {
  if (data != NULL && size != 0) wipe_memset(data, 0, size);
}

/* glibc has no converter named "char" and calls the wide one "WCHAR_T". */
const char* QOR_Charset_IconvName(const char* charset) {
  if (charset == NULL) return NULL;
  if (strcasecmp(charset, "char") == 0) return "UTF-8";
  if (strcasecmp(charset, "wchar_t") == 0) return "WCHAR_T";
  return charset;
}

const char* QOR_Charset_ResultText(QOR_CHARSET_RESULT result) {
  switch (result) {
    case QOR_CHARSET_OK:
      return "converted";
    case QOR_CHARSET_NOT_UNICODE:
      return "not Unicode text";
    case QOR_CHARSET_NOT_XML:
      return "a character XML 1.0 does not allow";
    case QOR_CHARSET_UNMAPPABLE:
      return "a character the target character set lacks";
    case QOR_CHARSET_UNAVAILABLE:
      return "no converter between the character sets";
    case QOR_CHARSET_NO_MEMORY:
      return "out of memory";
  }
  return "unknown failure";
}

static int IsUtf8Name(const char* name) {
  return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}
static int IsWideName(const char* name) { return strcasecmp(name, "WCHAR_T") == 0; }

/* A Unicode target takes every character: iconv's EILSEQ then means broken input. */
static int IsUnicodeTarget(const char* name) {
  return strncasecmp(name, "UTF", 3) == 0 || strncasecmp(name, "UCS", 3) == 0 || IsWideName(name);
}

/* The text check of qor_unicode.h for UTF-8 and wide text; other sets pass (checked = 0). */
static QOR_CHARSET_RESULT CheckText(const char* name, const void* text, size_t length, int flags,
                                    int* checked) {
  int unicode = 1;
  int xml = 1;
  *checked = 1;
  if (IsUtf8Name(name)) {
    unicode = QOR_Unicode_CheckUtf8(text, length, QOR_TEXT_UNICODE);
    if (unicode && (flags & QOR_CHARSET_XML)) xml = QOR_Unicode_CheckUtf8(text, length, QOR_TEXT_XML);
  } else if (IsWideName(name)) {
    const size_t count = length / sizeof(wchar_t);
    unicode = length % sizeof(wchar_t) == 0 && QOR_Unicode_CheckWide(text, count, QOR_TEXT_UNICODE);
    if (unicode && (flags & QOR_CHARSET_XML)) xml = QOR_Unicode_CheckWide(text, count, QOR_TEXT_XML);
  } else {
    *checked = 0;
  }
  if (!unicode) return QOR_CHARSET_NOT_UNICODE;
  return xml ? QOR_CHARSET_OK : QOR_CHARSET_NOT_XML;
}

typedef struct Output {
  char* data;
  size_t size; /* bytes allocated, QOR_CHARSET_TERMINATOR of them kept zero behind used */
  size_t used;
  int wipe;
} Output;

static void FreeOutput(Output* o) {
  if (o->wipe) QOR_Charset_Wipe(o->data, o->size);
  free(o->data);
  o->data = NULL;
}

/* Makes room for at least room more bytes. A secret's old block is wiped, so it is moved
   by hand rather than by realloc. */
static int Grow(Output* o, size_t room) {
  size_t size = o->size;
  while (size - o->used - QOR_CHARSET_TERMINATOR < room) {
    if (size > SIZE_MAX / 2) return -1;
    size *= 2;
  }
  if (size == o->size) return 0;
  char* grown = calloc(size, 1);
  if (grown == NULL) return -1;
  memcpy(grown, o->data, o->used);
  FreeOutput(o);
  o->data = grown;
  o->size = size;
  return 0;
}

/* What replaces a character the target lacks: a fixed text or "\\XX" for each byte. */
typedef struct StandIn {
  const char* replacement;
  int escape;
} StandIn;

/* Writes the stand-in for the UTF-8 character at *in and steps over it. */
static QOR_CHARSET_RESULT Replace(Output* o, char** in, size_t* inLeft, const StandIn* standIn) {
  int n = QOR_Utf8_DecodeChar((const unsigned char*)*in, *inLeft > INT_MAX ? INT_MAX : (int)*inLeft, NULL);
  if (n <= 0) return QOR_CHARSET_NOT_UNICODE;
  char escaped[6 * 3 + 1];
  const char* text = standIn->replacement ? standIn->replacement : "";
  if (standIn->escape) {
    for (int i = 0; i < n; ++i) snprintf(escaped + 3 * i, 4, "\\%02X", (unsigned char)(*in)[i]);
    text = escaped;
  }
  size_t length = strlen(text);
  *in += n;
  *inLeft -= (size_t)n;
  if (Grow(o, length) != 0) return QOR_CHARSET_NO_MEMORY;
  memcpy(o->data + o->used, text, length);
  o->used += length;
  return QOR_CHARSET_OK;
}

/* The iconv loop: the whole input, then the flush of a shift state, growing the output. */
static QOR_CHARSET_RESULT Run(iconv_t cd, const char* text, size_t length, const char* toName,
                              const StandIn* standIn, Output* o) {
  char* in = (char*)text; /* iconv never writes through it */
  size_t inLeft = length;
  int flushing = 0;
  for (;;) {
    char* out = o->data + o->used;
    size_t outLeft = o->size - o->used - QOR_CHARSET_TERMINATOR;
    size_t rc = flushing ? iconv(cd, NULL, NULL, &out, &outLeft) : iconv(cd, &in, &inLeft, &out, &outLeft);
    o->used = (size_t)(out - o->data);
    if (rc != (size_t)-1) {
      if (flushing) return QOR_CHARSET_OK;
      flushing = 1;
    } else if (errno == E2BIG) {
      /* A target with wider units than the source (UTF-16, wchar_t) needs more room. */
      if (Grow(o, o->size) != 0) return QOR_CHARSET_NO_MEMORY;
    } else if (errno == EILSEQ && standIn != NULL) {
      QOR_CHARSET_RESULT replaced = Replace(o, &in, &inLeft, standIn);
      if (replaced != QOR_CHARSET_OK) return replaced;
    } else if (errno == EILSEQ && !IsUnicodeTarget(toName)) {
      return QOR_CHARSET_UNMAPPABLE;
    } else {
      return QOR_CHARSET_NOT_UNICODE; /* a broken or cut sequence */
    }
  }
}

static QOR_CHARSET_RESULT ConvertInto(const void* text, size_t length, const char* fromCharset,
                                      const char* toCharset, int flags, const StandIn* standIn, Output* o) {
  const char* from = QOR_Charset_IconvName(fromCharset);
  const char* to = QOR_Charset_IconvName(toCharset);
  if (from == NULL || to == NULL) return QOR_CHARSET_UNAVAILABLE;
  if (text == NULL && length != 0) return QOR_CHARSET_NOT_UNICODE;
  int inputChecked = 0;
  /* With a stand-in, what is no character is replaced instead. */
  if (standIn == NULL) {
    QOR_CHARSET_RESULT checked = CheckText(from, text, length, flags, &inputChecked);
    if (checked != QOR_CHARSET_OK) return checked;
  }
  if (length > SIZE_MAX / 4 - 64) return QOR_CHARSET_NO_MEMORY;
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return errno == ENOMEM ? QOR_CHARSET_NO_MEMORY : QOR_CHARSET_UNAVAILABLE;
  /* Room for the common cases at once: four bytes a byte covers UTF-8 to UTF-32. */
  o->size = firstBlockForTests != 0 ? firstBlockForTests : length * 4 + 64;
  o->used = 0;
  o->wipe = flags & QOR_CHARSET_WIPE;
  o->data = calloc(o->size, 1);
  QOR_CHARSET_RESULT result = o->data != NULL ? Run(cd, text, length, to, standIn, o) : QOR_CHARSET_NO_MEMORY;
  iconv_close(cd);
  if (result == QOR_CHARSET_OK && standIn == NULL) {
    /* Other decoders may let values through that are no characters just as well. */
    int outputChecked = 0;
    result = CheckText(to, o->data, o->used, inputChecked ? flags & ~QOR_CHARSET_XML : flags, &outputChecked);
  }
  if (result != QOR_CHARSET_OK && o->data != NULL) FreeOutput(o);
  if (o->data != NULL) memset(o->data + o->used, 0, QOR_CHARSET_TERMINATOR);
  return result;
}

QOR_CHARSET_RESULT QOR_Charset_Convert(const void* text, size_t length, const char* fromCharset,
                                       const char* toCharset, int flags, char** out, size_t* outLength) {
  Output o = {NULL, 0, 0, 0};
  if (out != NULL) *out = NULL;
  if (outLength != NULL) *outLength = 0;
  if (out == NULL) return QOR_CHARSET_NO_MEMORY;
  QOR_CHARSET_RESULT result = ConvertInto(text, length, fromCharset, toCharset, flags, NULL, &o);
  if (result != QOR_CHARSET_OK) return result;
  *out = o.data;
  if (outLength != NULL) *outLength = o.used;
  return QOR_CHARSET_OK;
}

void QOR_Charset_Release(char* buffer, size_t length, int flags) {
  if (buffer == NULL) return;
  if (flags & QOR_CHARSET_WIPE) QOR_Charset_Wipe(buffer, length + QOR_CHARSET_TERMINATOR);
  free(buffer);
}

char* QOR_Str_ConvertCharset(const char* text, const char* fromCharset, const char* toCharset) {
  if (text == NULL) return NULL;
  char* out = NULL;
  QOR_Charset_Convert(text, strlen(text), fromCharset, toCharset, 0, &out, NULL);
  return out;
}

char* QOR_Str_Utf8ToCharset(char* destination, const char* text, const char* charset, const char* replacement,
                            int escape) {
  if (text == NULL || charset == NULL) return NULL;
  const StandIn standIn = {replacement, escape};
  Output o = {NULL, 0, 0, 0};
  /* The terminator is converted too, so the result ends in the set's own NUL. */
  if (ConvertInto(text, strlen(text) + 1, "UTF-8", charset, 0, replacement || escape ? &standIn : NULL, &o) !=
      QOR_CHARSET_OK)
    return NULL;
  if (destination == NULL) return o.data;
  memcpy(destination, o.data, o.used + 1);
  free(o.data);
  return destination;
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
