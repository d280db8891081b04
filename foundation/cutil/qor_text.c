/*
 * Tests texts against byte classes and builds changed copies of them. Each class test runs a small
 * predicate over the text through AllBytes. Each transform first builds its complete result in a
 * separate block and then passes it to qor_text_deliver, which either returns that block or copies
 * it into the caller's destination. Because the source is no longer read by then, the destination
 * may overlap it. Functions that combine several steps pass a NULL destination to the inner ones
 * and free the intermediate texts themselves.
 */
#include "foundation/cutil/qor_text.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_buffer.h"
#include "foundation/cutil/qor_internal.h"
#include "foundation/cutil/qor_text_internal.h"

/* Takes over result: with a destination the block is copied and freed, without one it passes to
   the caller. A NULL result is returned as it is and leaves the destination untouched, so callers
   can pass on a failure unchecked. */
char* qor_text_deliver(char* destination, char* result) {
  if (!result || !destination) return result;
  memmove(destination, result, strlen(result) + 1);
  free(result);
  return destination;
}

/* Character classes. */

typedef int (*ByteTest)(unsigned char c);

/* Walks unsigned bytes so that values from 128 up do not reach the tests as negative numbers. */
static int AllBytes(const char* text, ByteTest test) {
  if (!text) return 1;
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
    if (!test(*p)) return 0;
  return 1;
}

static int IsDigitByte(unsigned char c) { return qor_ascii_isdigit(c); }
static int IsUpperAlnumByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || qor_ascii_isdigit(c); }
static int IsAlnumByte(unsigned char c) { return qor_ascii_isalpha(c) || qor_ascii_isdigit(c); }
/* strchr also finds the string's terminator, so a zero byte has to be excluded explicitly. */
static int IsPrintableStringByte(unsigned char c) {
  /* ASN.1 PrintableString (X.680, 41.4). */
  return IsAlnumByte(c) || (c != '\0' && strchr(" '()+,-./:=?", c) != NULL);
}
/* Control characters pass here, unlike in the printable test below, which starts at the space. */
static int IsAsciiByte(unsigned char c) { return c < 128; }
static int IsPrintableAsciiByte(unsigned char c) { return c >= 32 && c <= 126; }

int QOR_Str_IsNumeric(const char* text) { return AllBytes(text, IsDigitByte); }
int QOR_Str_IsUpperAlnum(const char* text) { return AllBytes(text, IsUpperAlnumByte); }
int QOR_Str_IsAlnum(const char* text) { return AllBytes(text, IsAlnumByte); }
int QOR_Str_IsPrintableString(const char* text) { return AllBytes(text, IsPrintableStringByte); }
int QOR_Str_IsAscii(const char* text) { return AllBytes(text, IsAsciiByte); }
int QOR_Str_IsPrintableAscii(const char* text) { return AllBytes(text, IsPrintableAsciiByte); }

/* Case and trimming. */

static char* MapBytes(char* destination, const char* text, int (*map)(int)) {
  if (!text) return NULL;
  char* result = qor_xstrdup(text);
  /* One byte maps to one byte, so the text keeps its length and can be changed in place. */
  for (char* p = result; *p; ++p) *p = (char)map((unsigned char)*p);
  return qor_text_deliver(destination, result);
}

char* QOR_Str_ToLower(char* destination, const char* text) {
  return MapBytes(destination, text, qor_ascii_tolower);
}

char* QOR_Str_ToUpper(char* destination, const char* text) {
  return MapBytes(destination, text, qor_ascii_toupper);
}

/* A NULL set means white space, whereas an empty set matches nothing and trims nothing. */
static int InTrimSet(unsigned char c, const char* set) {
  if (!set) return qor_ascii_isspace(c);
  return c != '\0' && strchr(set, c) != NULL;
}

/* Narrows a begin/end pair over the source and copies what remains. In "  ab " the left loop stops
   at offset 2 and the right one at 4, leaving "ab". If everything is trimmed, the two meet and the
   result is an empty text. */
static char* TrimRange(char* destination, const char* text, const char* set, int left, int right) {
  if (!text) return NULL;
  const char* begin = text;
  const char* end = text + strlen(text);
  if (left)
    while (begin < end && InTrimSet((unsigned char)*begin, set)) ++begin;
  if (right)
    while (end > begin && InTrimSet((unsigned char)end[-1], set)) --end;
  return qor_text_deliver(destination, qor_xstrndup(begin, (size_t)(end - begin)));
}

char* QOR_Str_TrimLeft(char* destination, const char* text, const char* set) {
  return TrimRange(destination, text, set, 1, 0);
}

char* QOR_Str_TrimRight(char* destination, const char* text, const char* set) {
  return TrimRange(destination, text, set, 0, 1);
}

char* QOR_Str_Trim(char* destination, const char* text, const char* set) {
  return TrimRange(destination, text, set, 1, 1);
}

char* QOR_Str_Substring(char* destination, const char* text, int start, int length) {
  if (!text || start < 0 || length < 0) return NULL;
  size_t textLength = strlen(text);
  /* A start equal to the length is allowed and gives an empty text. For "hello" with start 3 and
     length 10, the count is cut to 2 and the result is "lo". */
  if (textLength < (size_t)start) return NULL;
  size_t count = textLength - (size_t)start;
  if (count > (size_t)length) count = (size_t)length;
  return qor_text_deliver(destination, qor_xstrndup(text + start, count));
}

/* Replacing. */

static int AppendRange(QOR_BUFFER* buffer, const char* begin, const char* end) {
  /* The buffer takes an int length, so a longer range is refused before the cast could change its
     value. */
  if ((size_t)(end - begin) > (size_t)INT_MAX) return -1;
  return QOR_Buffer_Append(buffer, begin, (int)(end - begin));
}

/* The search always continues in the source behind the last match, so replacement text is never
   searched again: "aaa" with "aa" to "b" gives "ba", and a replacement may contain the pattern. */
char* QOR_Str_Replace(char* destination, const char* text, const char* pattern, const char* replacement) {
  if (!text || !pattern || !replacement || !*pattern) return NULL;
  size_t patternLength = strlen(pattern);
  QOR_BUFFER* buffer = QOR_Buffer_New();
  const char* p = text;
  for (const char* hit; (hit = strstr(p, pattern)) != NULL; p = hit + patternLength) {
    if (AppendRange(buffer, p, hit) < 0 || QOR_Buffer_Append(buffer, replacement, -1) < 0) {
      QOR_Buffer_Free(buffer);
      return NULL;
    }
  }
  /* Adds the rest after the last match, which is the whole text when nothing matched. */
  if (QOR_Buffer_Append(buffer, p, -1) < 0) {
    QOR_Buffer_Free(buffer);
    return NULL;
  }
  return qor_text_deliver(destination, QOR_Buffer_Finish(buffer));
}

/* Each round works on the previous round's output, so order matters: "a" with a to b and then b to
   c gives "c". The pattern list alone ends the loop. A NULL replacement or an empty list of
   patterns gives NULL. */
char* QOR_Str_ReplaceAll(char* destination, const char* text, const char* const* patterns,
                         const char* const* replacements) {
  if (!text || !patterns || !replacements || !patterns[0]) return NULL;
  char* current = qor_xstrdup(text);
  for (size_t i = 0; patterns[i]; ++i) {
    char* next = QOR_Str_Replace(NULL, current, patterns[i], replacements[i]);
    /* Freed before the check so that the failure path does not leak it. */
    free(current);
    if (!next) return NULL;
    current = next;
  }
  return qor_text_deliver(destination, current);
}

/* None of the parts may be NULL. The last copy takes c's terminator along. */
static char* Concat3(const char* a, const char* b, const char* c) {
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  char* result = qor_xmalloc(la + lb + lc + 1);
  memcpy(result, a, la);
  memcpy(result + la, b, lb);
  memcpy(result + la + lb, c, lc + 1);
  return result;
}

char* QOR_Str_Enclose(char* destination, const char* text, const char* quote) {
  if (!text || !quote) return NULL;
  return qor_text_deliver(destination, Concat3(quote, text, quote));
}

char* QOR_Str_DoubleOccurrences(char* destination, const char* text, const char* pattern) {
  if (!text || !pattern) return NULL;
  /* QOR_Str_Replace refuses an empty pattern, so this case returns a plain copy instead. */
  if (!*pattern) return qor_text_deliver(destination, qor_xstrdup(text));
  char* doubled = Concat3(pattern, pattern, "");
  char* result = QOR_Str_Replace(NULL, text, pattern, doubled);
  free(doubled);
  return qor_text_deliver(destination, result);
}

char* QOR_Str_Quote(char* destination, const char* text, const char* quote) {
  if (!text || !quote) return NULL;
  /* Doubling has to come before enclosing, otherwise the outer quotes would be doubled too. */
  char* doubled = QOR_Str_DoubleOccurrences(NULL, text, quote);
  if (!doubled) return NULL;
  char* result = QOR_Str_Enclose(NULL, doubled, quote);
  free(doubled);
  return qor_text_deliver(destination, result);
}

char* QOR_Str_Join(char* destination, const char* first, const char* separator, const char* second) {
  if (!first) first = "";
  if (!separator) separator = "";
  if (!second) second = "";
  /* With an empty side there is nothing to separate: "" and "b" joined by "," give "b", not ",b". */
  if (!*first || !*second) separator = "";
  return qor_text_deliver(destination, Concat3(first, separator, second));
}

/* Reverses bytes, not characters, so a multi-byte UTF-8 sequence comes out in reverse byte order. */
char* QOR_Str_Reverse(char* destination, const char* text) {
  if (!text) return NULL;
  size_t length = strlen(text);
  char* result = qor_xmalloc(length + 1);
  for (size_t i = 0; i < length; ++i) result[i] = text[length - 1 - i];
  result[length] = '\0';
  return qor_text_deliver(destination, result);
}
