/*
 * Decides whether UTF-8 or wide text holds well-formed, permitted characters. The UTF-8 check
 * walks the buffer with the decoder and applies the chosen rule to each decoded value, while the
 * wide check applies the rule to each unit directly. Both stop at the first bad character and work
 * by length, so an embedded NUL is judged like any other value.
 */
#include "foundation/cutil/qor_unicode.h"

_Static_assert(sizeof(wchar_t) == 4, "wchar_t holds UTF-32");

int QOR_Unicode_IsScalarValue(uint32_t value) {
  return value <= 0x10FFFFu && (value < 0xD800u || value > 0xDFFFu);
}

int QOR_Unicode_IsXmlChar(uint32_t value) {
  if (value < 0x20u) return value == 0x9u || value == 0xAu || value == 0xDu;
  if (value <= 0xD7FFu) return 1;
  if (value < 0xE000u) return 0;
  if (value <= 0xFFFDu) return 1;
  return value >= 0x10000u && value <= 0x10FFFFu;
}

int QOR_Unicode_DecodeUtf8(const unsigned char* bytes, size_t available, uint32_t* value) {
  if (bytes == NULL || available == 0) return 0;
  const unsigned char first = bytes[0];
  int length;
  uint32_t decoded;
  uint32_t smallest; /* the least value that needs this many bytes */
  if (first < 0x80u) {
    if (value) *value = first;
    return 1;
  } else if ((first & 0xE0u) == 0xC0u) {
    length = 2;
    decoded = first & 0x1Fu;
    smallest = 0x80u;
  } else if ((first & 0xF0u) == 0xE0u) {
    length = 3;
    decoded = first & 0x0Fu;
    smallest = 0x800u;
  } else if ((first & 0xF8u) == 0xF0u) {
    length = 4;
    decoded = first & 0x07u;
    smallest = 0x10000u;
  } else {
    return -1; /* a continuation byte, or a lead byte of the old 5- and 6-byte forms */
  }
  /* Must precede the loop, which reads length bytes. */
  if (available < (size_t)length) return -1;
  for (int i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0u) != 0x80u) return -1;
    /* Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. */
    decoded = (decoded << 6) | (bytes[i] & 0x3Fu);
  }
  /* Stops overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes require. */
  if (decoded < smallest || !QOR_Unicode_IsScalarValue(decoded)) return -1;
  if (value) *value = decoded;
  return length;
}

static int Allowed(uint32_t value, int rule) {
  /* Any rule value other than QOR_TEXT_XML gets the plain scalar check. */
  return rule == QOR_TEXT_XML ? QOR_Unicode_IsXmlChar(value) : QOR_Unicode_IsScalarValue(value);
}

int QOR_Unicode_CheckUtf8(const char* text, size_t length, int rule) {
  if (text == NULL) return length == 0;
  const unsigned char* p = (const unsigned char*)text;
  while (length > 0) {
    uint32_t value = 0;
    const int n = QOR_Unicode_DecodeUtf8(p, length, &value);
    if (n <= 0 || !Allowed(value, rule)) return 0;
    p += n;
    length -= (size_t)n;
  }
  return 1;
}

int QOR_Unicode_CheckWide(const wchar_t* text, size_t length, int rule) {
  if (text == NULL) return length == 0;
  for (size_t i = 0; i < length; ++i) {
    /* wchar_t is a signed 32-bit type here: a negative unit wraps above U+10FFFF. */
    if (!Allowed((uint32_t)text[i], rule)) return 0;
  }
  return 1;
}
