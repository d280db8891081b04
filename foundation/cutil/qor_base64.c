#include "foundation/cutil/qor_base64.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_internal.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static int AlphabetValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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
  size_t inLineGroups = 0;
  for (size_t i = 0; i < (size_t)length; i += 3) {
    size_t left = (size_t)length - i;
    unsigned long chunk = (unsigned long)in[i] << 16;
    if (left > 1) chunk |= (unsigned long)in[i + 1] << 8;
    if (left > 2) chunk |= in[i + 2];
    *out++ = kAlphabet[(chunk >> 18) & 0x3F];
    *out++ = kAlphabet[(chunk >> 12) & 0x3F];
    *out++ = left > 1 ? kAlphabet[(chunk >> 6) & 0x3F] : '=';
    *out++ = left > 2 ? kAlphabet[chunk & 0x3F] : '=';
    if (++inLineGroups == groupsPerLine) {
      inLineGroups = 0;
      if (left > 3 && sepLength) {
        memcpy(out, separator, sepLength);
        out += sepLength;
      }
    }
  }
  *out = '\0';
  return text;
}

unsigned char* QOR_Base64_Decode(const char* text, int* outLength) {
  if (!text || !*text) return NULL;
  size_t textLength = strlen(text);
  if (textLength / 4 * 3 + 3 > (size_t)INT_MAX) return NULL;
  unsigned char* bytes = qor_xmalloc(textLength / 4 * 3 + 3);
  size_t count = 0;
  int state = 0;
  unsigned int bits = 0;
  int endedByPad = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '=') {
      endedByPad = 1;
      break;
    }
    int value = AlphabetValue((unsigned char)*p);
    if (value < 0) continue;
    bits = (bits << 6) | (unsigned int)value;
    /* Each character after the first of a group completes one more byte. */
    switch (state) {
      case 1:
        bytes[count++] = (unsigned char)(bits >> 4);
        break;
      case 2:
        bytes[count++] = (unsigned char)(bits >> 2);
        break;
      case 3:
        bytes[count++] = (unsigned char)bits;
        break;
      default:
        break;
    }
    state = (state + 1) % 4;
  }
  if (!endedByPad && state != 0) {
    free(bytes);
    return NULL;
  }
  bytes[count] = '\0';
  if (outLength) *outLength = (int)count;
  return bytes;
}
