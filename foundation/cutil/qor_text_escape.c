/*
 * Parses small pieces out of texts (key and value pairs, lines, fields) and converts texts to and
 * from escaped forms. The parsers mark a range in the source with pointers and copy it only once
 * both ends are known. The escapers write a new text byte by byte, either into a block sized for
 * the worst case or into a growing buffer. Functions with a single destination finish through
 * qor_text_deliver, while the regex, XML and printable ones always return a new block.
 */
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_buffer.h"
#include "foundation/cutil/qor_internal.h"
#include "foundation/cutil/qor_text.h"
#include "foundation/cutil/qor_text_internal.h"

static int IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

/* Both outputs are emptied before the checks, so a return of 0 leaves no stale text in them. The
   line name = " a b " followed by CR LF gives the key name and a value that keeps its inner
   blanks, as trimming happens before the quotes are removed. */
int QOR_Str_SplitKeyValue(char* key, char* value, const char* text, char separator) {
  if (key) *key = '\0';
  if (value) *value = '\0';
  if (!key || !value || !text || separator == '\0') return 0;
  while (IsBlankOrTab(*text)) ++text;
  const char* split = strchr(text, separator);
  /* Leading blanks are already skipped, so a separator in first place means an empty key, which is
     refused. */
  if (!split || split == text) return 0;

  const char* keyEnd = split;
  while (keyEnd > text && IsBlankOrTab(keyEnd[-1])) --keyEnd;

  const char* valueBegin = split + 1;
  while (IsBlankOrTab(*valueBegin)) ++valueBegin;
  const char* valueEnd = valueBegin + strlen(valueBegin);
  while (valueEnd > valueBegin &&
         (IsBlankOrTab(valueEnd[-1]) || valueEnd[-1] == '\r' || valueEnd[-1] == '\n'))
    --valueEnd;
  /* At least two bytes are needed, so that a lone quote is not taken as both the opening and the
     closing one. A value of just two quotes becomes empty. */
  if (valueEnd - valueBegin >= 2 && *valueBegin == '"' && valueEnd[-1] == '"') {
    ++valueBegin;
    --valueEnd;
  }

  /* Copied out first, so key or value may be the text's own buffer. */
  size_t keyLength = (size_t)(keyEnd - text);
  size_t valueLength = (size_t)(valueEnd - valueBegin);
  char* keyCopy = qor_xstrndup(text, keyLength);
  char* valueCopy = qor_xstrndup(valueBegin, valueLength);
  memcpy(key, keyCopy, keyLength + 1);
  memcpy(value, valueCopy, valueLength + 1);
  free(keyCopy);
  free(valueCopy);
  return 1;
}

/* Call repeatedly until it returns NULL, which marks the end of the text. An empty line gives an
   empty text instead, and "a\n" yields "a" and then NULL, with no extra empty line. */
char* QOR_Str_NextLine(char* destination, const char** cursor) {
  if (!cursor || !*cursor || !**cursor) return NULL;
  const char* begin = *cursor;
  const char* feed = strchr(begin, '\n');
  const char* end;
  if (feed) {
    /* The position check keeps a line feed at the very start from reading the byte before it. A
       carriage return elsewhere stays in the line. */
    end = (feed > begin && feed[-1] == '\r') ? feed - 1 : feed;
    *cursor = feed + 1;
  } else {
    end = begin + strlen(begin);
    *cursor = end;
  }
  return qor_text_deliver(destination, qor_xstrndup(begin, (size_t)(end - begin)));
}

char* QOR_Str_GetField(char* destination, const char* text, const char* separator, int n) {
  if (!text || !separator || n < 1) return NULL;
  size_t sepLength = strlen(separator);
  const char* start = text;
  if (sepLength == 0) {
    /* Nothing to split at: the whole text is the only field. */
    if (n > 1) return NULL;
    return qor_text_deliver(destination, qor_xstrdup(text));
  }
  /* Skips n - 1 separators. In "a,,c" field 2 is empty, while field 4 does not exist and gives
     NULL. */
  for (int i = 1; i < n; ++i) {
    const char* hit = strstr(start, separator);
    if (!hit) return NULL;
    start = hit + sepLength;
  }
  const char* end = strstr(start, separator);
  if (!end) end = start + strlen(start);
  return qor_text_deliver(destination, qor_xstrndup(start, (size_t)(end - start)));
}

char* QOR_Str_EscapeRegex(const char* text) {
  if (!text) return NULL;
  /* Room for the worst case, in which every byte gets a backslash. */
  char* result = qor_xmalloc(strlen(text) * 2 + 1);
  char* out = result;
  for (const char* p = text; *p; ++p) {
    if (strchr("\\^$.[]|()?*+{}", *p)) *out++ = '\\';
    *out++ = *p;
  }
  *out = '\0';
  return result;
}

/* Existing entities are not recognised, so "&amp;" becomes "&amp;amp;"; escape a text only once. */
char* QOR_Str_EscapeXml(const char* text) {
  if (!text) return NULL;
  /* No replacement holds a later pattern, so one pass equals replacing in turn. */
  QOR_BUFFER* buffer = QOR_Buffer_New();
  for (const char* p = text; *p; ++p) {
    const char* entity = NULL;
    switch (*p) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      case '/':
        entity = "&#47;";
        break;
      case '\\':
        entity = "&#92;";
        break;
      default:
        break;
    }
    int rc =
        entity ? QOR_Buffer_Append(buffer, entity, -1) : QOR_Buffer_AppendByte(buffer, (unsigned char)*p);
    if (rc < 0) {
      QOR_Buffer_Free(buffer);
      return NULL;
    }
  }
  return QOR_Buffer_Finish(buffer);
}

char* QOR_Str_MakePrintable(const char* text) {
  if (!text) return NULL;
  size_t length = strlen(text);
  char* result;
  if (length >= 80) {
    result = qor_xmalloc(76 + 3 + 1);
    memcpy(result, text, 76);
    /* The four bytes include the terminator. A text of 79 bytes is kept whole and one of 80
       becomes 76 + 3, so the result never exceeds 79. */
    memcpy(result + 76, "...", 4);
  } else {
    result = qor_xstrndup(text, length);
  }
  /* Works on single bytes, so a UTF-8 character of three bytes becomes three question marks. */
  for (unsigned char* p = (unsigned char*)result; *p; ++p)
    if (*p < 32 || *p > 126 || *p == '\\' || *p == '|') *p = '?';
  return result;
}

/* The backslash flag is tested first and handles every backslash, so with both flags set "\x41"
   gives "x41", not "A". */
char* QOR_Str_Unescape(char* destination, const char* text, int flags) {
  if (!text) return NULL;
  /* No escape produces more bytes than it reads, so the source's size is enough. */
  char* result = qor_xmalloc(strlen(text) + 1);
  char* out = result;
  const char* p = text;
  while (*p) {
    if (*p != '\\') {
      *out++ = *p++;
    } else if (flags & QOR_UNESCAPE_BACKSLASH) {
      int high = qor_hex_value((unsigned char)p[1]);
      /* The second digit is read only after the first proved to be one, which keeps the read
         inside the text. Two hex digits win over the single-character form: "\41" gives "A", while
         "\n" gives "n". */
      int low = high >= 0 ? qor_hex_value((unsigned char)p[2]) : -1;
      if (low >= 0) {
        *out++ = (char)(high * 16 + low);
        p += 3;
      } else if (p[1]) {
        /* "\c" gives c; a second backslash is copied, not read as a new escape. */
        *out++ = p[1];
        p += 2;
      } else {
        *out++ = *p++;
      }
    } else if ((flags & QOR_UNESCAPE_HEX) && p[1] == 'x' && qor_hex_value((unsigned char)p[2]) >= 0 &&
               qor_hex_value((unsigned char)p[3]) >= 0) {
      *out++ = (char)(qor_hex_value((unsigned char)p[2]) * 16 + qor_hex_value((unsigned char)p[3]));
      p += 4;
    } else {
      /* Anything else, "\x" without two hex digits included, stays as it is. */
      *out++ = *p++;
    }
  }
  *out = '\0';
  return qor_text_deliver(destination, result);
}
