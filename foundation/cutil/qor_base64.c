#include "foundation/cutil/qor_base64.h"

#include <limits.h>
#include <stddef.h>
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
