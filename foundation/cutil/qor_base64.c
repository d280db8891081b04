#include "foundation/cutil/qor_base64.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_internal.h"

char* QOR_Base64_Encode(const void* data, int length, int lineLength, const char* separator) {
  if (!data || length <= 0) return NULL;
  if (lineLength != 0 && !separator) return NULL;
  const unsigned char* in = data;
  size_t groups = ((size_t)length + 2) / 3;
  /* A line holds lineLength rounded up to whole groups, and at least one group. */
  size_t groupsPerLine = lineLength > 0 ? ((size_t)lineLength + 3) / 4 : 1;
  size_t sepLength = separator ? strlen(separator) : 0;
  size_t separators = sepLength ? (groups - 1) / groupsPerLine : 0;
  if (sepLength > (size_t)INT_MAX) return NULL;
  /* Both factors stay below 2^31, so the sum cannot wrap a 64-bit size_t. */
  size_t total = groups * 4 + separators * sepLength;
  if (total > (size_t)INT_MAX) return NULL;

  char* text = qor_xmalloc(total + 1);
  char* out = text;
  if (sepLength == 0) {
    out += QOR_Base64_EncodeBlock(out, in, (size_t)length);
  } else {
    const size_t lineBytes = groupsPerLine * 3;
    for (size_t i = 0; i < (size_t)length; i += lineBytes) {
      const size_t left = (size_t)length - i;
      out += QOR_Base64_EncodeBlock(out, in + i, left < lineBytes ? left : lineBytes);
      if (left > lineBytes) {
        memcpy(out, separator, sepLength);
        out += sepLength;
      }
    }
  }
  *out = '\0';
  return text;
}

/* Value of each byte: 0..63 for the alphabet, -2 for "=", -1 for every other byte. */
static const signed char kDecodeTable[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, -1, -1, -1, -2, -1, -1, -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1, -1, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

long long QOR_Base64_DecodeTo(const char* text, size_t textLength, unsigned char* out) {
  const unsigned char* p = (const unsigned char*)text;
  const unsigned char* end = p + textLength;
  size_t count = 0;
  int state = 0;
  unsigned int bits = 0;
  while (p < end) {
    /* Whole groups of four alphabet characters, three bytes each. */
    if (state == 0) {
      const size_t taken = QOR_Base64_DecodeGroups(out + count, (const char*)p, (size_t)(end - p));
      count += taken / 4 * 3;
      p += taken;
      if (p >= end) break;
    }
    const int value = kDecodeTable[*p++];
    if (value == -2) return (long long)count; /* "=" ends the text */
    if (value < 0) continue;
    bits = (bits << 6) | (unsigned int)value;
    /* Each character after the first of a group completes one more byte. */
    switch (state) {
      case 1:
        out[count++] = (unsigned char)(bits >> 4);
        break;
      case 2:
        out[count++] = (unsigned char)(bits >> 2);
        break;
      case 3:
        out[count++] = (unsigned char)bits;
        break;
      default:
        break;
    }
    state = (state + 1) % 4;
  }
  return state == 0 ? (long long)count : -1;
}

unsigned char* QOR_Base64_Decode(const char* text, int* outLength) {
  if (!text || !*text) return NULL;
  size_t textLength = strlen(text);
  if (textLength / 4 * 3 + 3 > (size_t)INT_MAX) return NULL;
  unsigned char* bytes = qor_xmalloc(textLength / 4 * 3 + 3);
  long long count = QOR_Base64_DecodeTo(text, textLength, bytes);
  if (count < 0) {
    free(bytes);
    return NULL;
  }
  bytes[count] = '\0';
  if (outLength) *outLength = (int)count;
  return bytes;
}
