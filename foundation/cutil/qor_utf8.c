/*
 * Decodes UTF-8 by its bit structure, including the 5- and 6-byte forms, and builds a validity
 * check and a bounded copy on that decoder. Both callers advance by the length it returns and stop
 * at the first result that is not positive.
 */
#include "foundation/cutil/qor_utf8.h"

#include <limits.h>
#include <string.h>

int QOR_Utf8_DecodeChar(const unsigned char* bytes, int available, unsigned int* codePoint) {
  if (!bytes || available <= 0) return 0;
  unsigned char first = bytes[0];
  int length;
  if (first < 0x80)
    length = 1;
  else if ((first & 0xE0) == 0xC0)
    length = 2;
  else if ((first & 0xF0) == 0xE0)
    length = 3;
  else if ((first & 0xF8) == 0xF0)
    length = 4;
  else if ((first & 0xFC) == 0xF8)
    length = 5;
  else if ((first & 0xFE) == 0xFC)
    length = 6;
  else
    return -1;
  if (available < length) return -1;
  /* Keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for length 3. A single byte
     is taken whole, since the formula would strip a bit from it. */
  unsigned int value = length == 1 ? first : first & (0xFFu >> (length + 1));
  for (int i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return -1;
    value = (value << 6) | (bytes[i] & 0x3Fu);
  }
  if (codePoint) *codePoint = value;
  return length;
}

int QOR_Utf8_IsValid(const char* text) {
  if (!text) return 1;
  const unsigned char* p = (const unsigned char*)text;
  size_t left = strlen(text) + 1; /* the terminator is a sequence too */
  while (left > 0) {
    int n = QOR_Utf8_DecodeChar(p, left > INT_MAX ? INT_MAX : (int)left, NULL);
    if (n <= 0) return 0;
    p += n;
    left -= (size_t)n;
  }
  return 1;
}

int QOR_Utf8_CopyPrefix(char* destination, const char* text, int limit) {
  if (!destination || !text || limit < 0) return 1;
  destination[0] = '\0';
  size_t left = strlen(text);
  size_t used = 0;
  while (left > 0) {
    int n =
        QOR_Utf8_DecodeChar((const unsigned char*)text + used, left > INT_MAX ? INT_MAX : (int)left, NULL);
    if (n <= 0) {
      destination[used] = '\0';
      return 1;
    }
    /* With limit 3, "a" followed by a three-byte character stops after "a" and still returns 0.
       Text beyond this point is not validated. */
    if (used + (size_t)n > (size_t)limit) break;
    memcpy(destination + used, text + used, (size_t)n);
    used += (size_t)n;
    left -= (size_t)n;
  }
  destination[used] = '\0';
  return 0;
}
